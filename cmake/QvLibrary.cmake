# What a target may include from src/ is what its include path shows: not
# src/ itself but a view, a folder in the build tree holding links to the
# source folders (or single headers) the target may use, so that
# "platform/X.h" keeps its spelling and a folder that is not in the view does
# not resolve. A library's view links only its own folder; it gives it as a
# PUBLIC include path, so a target sees the folders of the libraries it links,
# those below them, and no others.
set(QV_INCLUDE_VIEWS ${PROJECT_BINARY_DIR}/include-views)

# qv_include_view(<view> <entry>...): makes ${QV_INCLUDE_VIEWS}/<view> anew
# with a link for each entry, a folder of src ("drives") or one header
# ("controller/module_api.h", in a folder of its own so that the spelling holds).
function(qv_include_view view)
  set(dir ${QV_INCLUDE_VIEWS}/${view})
  # Removes the links, never what they point to.
  file(REMOVE_RECURSE ${dir})
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${entry})
      message(FATAL_ERROR "qv_include_view(${view}): src/${entry} does not exist")
    endif()
    get_filename_component(parent ${dir}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${entry} ${dir}/${entry} SYMBOLIC)
  endforeach()
endfunction()

# One static library per source folder: every .cpp in the folder (not in its
# sub-folders) is part of it, so adding a class means adding its two files.
# Its include path is the view of its own folder; DEPS bring theirs along.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  qv_include_view(${name} ${folder})
  if(NOT srcs AND NOT ARG_SOURCES)
    # A folder that has no sources yet still gives its dependents the right links.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${QV_INCLUDE_VIEWS}/${name})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${QV_INCLUDE_VIEWS}/${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One test program per folder of tests/: every .cpp in the folder.
function(qv_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} qv_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE QV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  qv_version_note(${target})
  set(labels ${folder})
  if(ARG_LABELS)
    list(APPEND labels ${ARG_LABELS})
  endif()
  qv_discover_tests(${target} "${labels}")
endfunction()

# The stamped version note's source (cmake/QvVersion.cmake) sees its one header.
qv_include_view(version-note platform/version_note.h)
# An update module is built from the one C header of the module interface and
# the message records it includes; nothing else of the program.
qv_include_view(module-api controller/module_api.h framework/MsgRecords.h)
