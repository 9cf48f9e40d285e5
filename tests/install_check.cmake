# Installs the build into a scratch Pd externals directory, then creates every
# installed class in the real host from there (installed folders only, no
# build tree on the path): each must load and none may be refused.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(patch "#N canvas 0 0 400 400 12;\n")
set(paths "")
set(count 0)
foreach(library ombrel-audio ombrel-utils)
  file(GLOB objects "${prefix}/${library}/*${EXTENSION}")
  file(GLOB helps "${prefix}/${library}/*-help.pd")
  list(LENGTH objects n_objects)
  list(LENGTH helps n_helps)
  if(NOT n_objects EQUAL n_helps)
    message(FATAL_ERROR "${library}: ${n_objects} objects but ${n_helps} help patches installed")
  endif()
  list(APPEND paths -path "${prefix}/${library}")
  foreach(object IN LISTS objects)
    get_filename_component(class "${object}" NAME_WE)
    # memgrid needs its dimensions; every other class takes no argument
    set(args "")
    if(class STREQUAL "memgrid")
      set(args " 2 2")
    endif()
    string(APPEND patch "#X obj 10 ${count}0 ${class}${args};\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
math(EXPR quit "${count} + 1")
string(APPEND patch "#X obj 200 10 loadbang;\n#X msg 200 40 \\; pd quit;\n#X connect ${count} 0 ${quit} 0;\n")
file(WRITE "${prefix}/load-all.pd" "${patch}")

# In a sanitized build the runtimes are preloaded into the host, as the
# harness does.
set(launcher "")
if(PRELOAD)
  set(launcher "${CMAKE_COMMAND}" -E env "LD_PRELOAD=${PRELOAD}" ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${launcher} "${PD}" -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath
                        ${paths} -open "${prefix}/load-all.pd"
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0 OR out MATCHES "couldn't create|error:")
  message(FATAL_ERROR "installed objects do not all load:\n${out}")
endif()
message(STATUS "${count} installed classes load:\n${out}")
