# Which folders of ours a library's code may include from. The folders are
# layers: each knows only those below it, and a wrong include fails the
# build here rather than growing a tie nobody meant.
function(kestro_may_include target)
  get_target_property(folder ${target} SOURCE_DIR)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*.h" "${folder}/*.cc")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked")
  string(REPLACE ";" "|" fileList "${files}")
  string(REPLACE ";" "|" allowed "${ARGN}")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DFILES=${fileList}" "-DALLOWED=${allowed}"
            -P "${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake"
    COMMENT "Checking what ${target} includes"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_includes)
endfunction()
