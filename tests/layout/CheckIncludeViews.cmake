# Each library's include path shows its own folder and those of the libraries
# below it, and no other: a header from a folder above does not compile.
#
#   cmake -DCXX=<compiler> -DPATHS=<include-paths.cmake> -DWORK=<scratch folder>
#         -DSOURCE_DIR=<source tree> -DIMPLICIT=<compiler's own include folders>
#         -P CheckIncludeViews.cmake
#
# PATHS (written at generate time, tests/CMakeLists.txt) sets
# include_path_<target> to the include path each target is compiled with.
# The layering below is written out here rather than read from the build, so
# that a library seeing too much (an upward include compiles) or too little
# (a library it uses is out of its reach) both fail.
#
# For every target, one file including a header of each folder it may use
# must compile, and a file including a header of any other folder must fail
# because that header is not found.

cmake_minimum_required(VERSION 3.25)

foreach(var CXX PATHS WORK SOURCE_DIR IMPLICIT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
include(${PATHS})

# One light header from each folder.
set(header_platform platform/UniqueFd.h)
set(header_framework framework/StringTokenizer.h)
set(header_xml xml/XmlAttribute.h)
set(header_strings strings/FontDescription.h)
set(header_tables tables/TableKey.h)
set(header_drives drives/SenseRecord.h)
set(header_controller controller/ResultCodes.h)
set(header_session session/Session.h)
set(header_app app/ConsolePanels.h)
set(header_ui ui/DialogUnits.h)
set(folders platform framework xml strings tables drives controller session app ui)

# What each target may use: its own folder and every folder below it.
set(uses_qv_platform platform)
set(uses_qv_framework framework platform)
set(uses_qv_xml xml framework platform)
set(uses_qv_strings strings xml framework platform)
set(uses_qv_tables tables xml framework platform)
set(uses_qv_drives drives framework platform)
set(uses_qv_controller controller drives tables strings xml framework platform)
set(uses_qv_session session controller drives tables strings xml framework platform)
set(uses_qv_console app session controller drives tables strings xml framework platform)
set(uses_qv_ui ui session controller drives tables strings xml framework platform)
# An update module sees the one header of the module interface (and the
# records it includes), not the rest of the controller's folder.
set(uses_module "")
set(extra_module controller/module_api.h framework/MsgRecords.h)
set(targets qv_platform qv_framework qv_xml qv_strings qv_tables qv_drives qv_controller qv_session qv_console qv_ui
            module)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")
set(checked 0)

function(compile target file result output)
  set(flags -std=c++20 -fPIC -fsyntax-only)
  foreach(dir IN LISTS include_path_${target})
    # The build leaves the compiler's own folders off its command line too
    # (given with -I they would come before the C++ library's wrappers).
    if(NOT dir IN_LIST IMPLICIT)
      list(APPEND flags -I${dir})
    endif()
  endforeach()
  execute_process(COMMAND ${CXX} ${flags} ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

foreach(target IN LISTS targets)
  if(NOT DEFINED include_path_${target})
    # Not built in this configuration (the window without Qt).
    continue()
  endif()
  set(allowed ${extra_${target}})
  foreach(folder IN LISTS uses_${target})
    list(APPEND allowed ${header_${folder}})
  endforeach()

  # What it may use compiles, all in one file.
  set(text "")
  foreach(header IN LISTS allowed)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  set(file ${WORK}/${target}-uses.cpp)
  file(WRITE ${file} "${text}int main() { return 0; }\n")
  compile(${target} ${file} rc out)
  math(EXPR checked "${checked} + 1")
  if(NOT rc EQUAL 0)
    list(APPEND failures "${target}: its own and lower headers do not compile:\n${out}")
  endif()

  # A header of any other folder is not found.
  foreach(folder IN LISTS folders)
    set(header ${header_${folder}})
    if(header IN_LIST allowed)
      continue()
    endif()
    string(REPLACE "/" "_" name "${header}")
    set(file ${WORK}/${target}-${name}.cpp)
    file(WRITE ${file} "#include \"${header}\"\nint main() { return 0; }\n")
    compile(${target} ${file} rc out)
    math(EXPR checked "${checked} + 1")
    string(REPLACE "." "\\." pattern "${header}")
    if(rc EQUAL 0)
      list(APPEND failures "${target}: ${header} compiles, but ${folder} is not below it")
    elseif(NOT out MATCHES "${pattern}.*(No such file|not found)")
      list(APPEND failures "${target}: ${header} failed for another reason than not being found:\n${out}")
    endif()
  endforeach()
endforeach()

# A relative include would step around the views.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.c)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  if(lines)
    list(APPEND failures "${source}: includes through \"..\": ${lines}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${checked} include checks passed")
