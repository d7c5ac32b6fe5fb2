# The translation file and the culture folders (help and licence pages) that
# a program finds in Ref/Locale beside itself. A program target of this
# project that shows texts to the user calls
#
#   qv_locale_beside(<target>)
#
# and gets a copy of resources/Ref/Locale in its build folder, refreshed
# whenever a file there changes.
set(QV_LOCALE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/resources/Ref/Locale CACHE INTERNAL "The shipped Ref/Locale folder")

function(qv_locale_beside target)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${QV_LOCALE_SOURCE_DIR}/*)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}-locale.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/Ref/Locale
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_LOCALE_SOURCE_DIR} ${dir}/Ref/Locale
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files}
    COMMENT "Copying Ref/Locale beside ${target}")
  add_custom_target(${target}-locale DEPENDS ${stamp})
  add_dependencies(${target} ${target}-locale)
endfunction()
