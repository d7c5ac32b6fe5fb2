# Which tests run under ThreadSanitizer, and with which options: this is the
# one place that says it. In a build with QV_SANITIZE=thread (the tsan preset)
# the chosen tests carry the label "tsan" and the options, `ctest --preset tsan`
# runs that label, and the default build leaves out every other test program.
#
# Each entry is a test program, or a program and the GoogleTest filter that
# picks the suites of it that run ("program=Suite*:Other*").
set(QV_TSAN_TESTS
    # The framework's queue, engine, timers and waits (not its file and text tests).
    "framework_tests=StateMach*:Watchdog*:TimerAlarm*:MsgQueue*:Sync*:Semaphore*:Event*:MultiLock*:Timer*"
    # The controller with the update module's thread, the session on its own
    # thread and over a pipe, the console front end's whole runs.
    controller_tests
    session_tests
    app_tests
    # The JSON protocol the session's threads speak, over its saved inputs.
    json_command_fuzz_replay)
set(QV_TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1")

if(QV_SANITIZE MATCHES "thread")
  set(QV_TSAN_BUILD ON)
else()
  set(QV_TSAN_BUILD OFF)
endif()

# Sets <selected> to whether <target>'s tests run under ThreadSanitizer and
# <filter> to the GoogleTest filter for them (empty: all of them).
function(qv_tsan_selection target selected filter)
  set(${selected} OFF PARENT_SCOPE)
  set(${filter} "" PARENT_SCOPE)
  foreach(entry IN LISTS QV_TSAN_TESTS)
    if(entry MATCHES "^([^=]+)(=(.*))?$" AND CMAKE_MATCH_1 STREQUAL target)
      set(${selected} ON PARENT_SCOPE)
      set(${filter} "${CMAKE_MATCH_3}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# gtest_discover_tests for <target> with <labels>; in a thread-sanitized build
# only its chosen tests are listed, and they get the label "tsan" and the
# options. (A list of labels given through gtest_discover_tests loses all but
# its first, so they are set by a file that ctest reads after the list.)
function(qv_discover_tests target labels)
  set(filter_args)
  set(chosen OFF)
  if(QV_TSAN_BUILD)
    qv_tsan_selection(${target} chosen filter)
    if(chosen AND filter)
      set(filter_args TEST_FILTER "${filter}")
    endif()
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${filter_args} PROPERTIES LABELS "${labels}" ${ARGN})
  if(chosen)
    set(marks ${CMAKE_CURRENT_BINARY_DIR}/${target}_tsan.cmake)
    file(WRITE ${marks}
         "if(DEFINED ${target}_TESTS)\n"
         "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels};tsan\"\n"
         "                       ENVIRONMENT \"TSAN_OPTIONS=${QV_TSAN_OPTIONS}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${marks})
  endif()
endfunction()

# The same for a test added with add_test: <test> runs the program <target>.
function(qv_tsan_mark_test test target)
  if(QV_TSAN_BUILD)
    qv_tsan_selection(${target} selected filter)
    if(selected)
      set_property(TEST ${test} APPEND PROPERTY LABELS tsan)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TSAN_OPTIONS=${QV_TSAN_OPTIONS}")
    endif()
  endif()
endfunction()

# In a thread-sanitized build, leaves every target that <dir> (a folder of
# tests) and its sub-folders define out of the default build, except the
# chosen test programs (what those need is built as their dependencies).
function(qv_tsan_build_only_chosen dir)
  if(NOT QV_TSAN_BUILD)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    qv_tsan_selection(${target} selected filter)
    if(NOT selected)
      set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qv_tsan_build_only_chosen(${subdir})
  endforeach()
endfunction()
