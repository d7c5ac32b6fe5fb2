# Stamps a version into an executable or shared module: a note section that
# the program reads from the file without loading it (platform/version_note.h).
# Every executable and module target of this project calls it:
#
#   qv_version_note(<target> [VERSION a.b.c.d])
#
# The version defaults to the project's; missing parts count as 0. The
# target's own sources see the stamped text as QV_STAMPED_VERSION ("a.b.c.d").
function(qv_version_note target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  set(version "${ARG_VERSION}")
  if(NOT version)
    set(version "${PROJECT_VERSION}")
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  if(count GREATER 4)
    message(FATAL_ERROR "qv_version_note(${target}): version ${version} has more than four parts")
  endif()
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  set(numbers "")
  foreach(part IN LISTS parts)
    if(NOT part MATCHES "^[0-9]+$" OR part GREATER 65535)
      message(FATAL_ERROR "qv_version_note(${target}): version part '${part}' is not a number from 0 to 65535")
    endif()
    # "08" would be read as an octal number in C.
    math(EXPR part "${part} + 0")
    list(APPEND numbers ${part})
  endforeach()
  list(JOIN numbers ", " QV_VERSION_PARTS)
  list(JOIN numbers "." stamped)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c")
  file(CONFIGURE OUTPUT "${out}" CONTENT "#include \"platform/version_note.h\"\nQV_VERSION_NOTE(@QV_VERSION_PARTS@)\n" @ONLY)
  target_sources(${target} PRIVATE "${out}")
  # The note's source sees the one header it needs; the target's own sources
  # see no more than before.
  set_source_files_properties("${out}" TARGET_DIRECTORY ${target} PROPERTIES INCLUDE_DIRECTORIES
                              "${QV_INCLUDE_VIEWS}/version-note")
  target_compile_definitions(${target} PRIVATE QV_STAMPED_VERSION="${stamped}")
endfunction()
