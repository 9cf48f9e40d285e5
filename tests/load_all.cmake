# ombrel_load_all(<patch dir> <library folder>...): writes <patch dir>/load-all.pd,
# which creates every class found in the folders (one object file and one help
# patch each), and opens it in the real host with those folders as the only
# path, together with every help patch and meta file of the folders (so that
# none names an object from outside its library; the multichannel examples
# only on a host of 0.54 or later, which has [snake~]). Fails on a class that
# does not load or is refused, or on any console error. Needs PD, EXTENSION
# and (in a sanitized build) PRELOAD.
function(ombrel_load_all patch_dir)
  separate_arguments(pd_command UNIX_COMMAND "${PD}")
  execute_process(COMMAND ${pd_command} -version OUTPUT_VARIABLE version
                  ERROR_VARIABLE version TIMEOUT 300)
  set(multichannel OFF)
  if(version MATCHES "Pd-([0-9]+)\\.([0-9]+)" AND
     (CMAKE_MATCH_1 GREATER 0 OR CMAKE_MATCH_2 GREATER_EQUAL 54))
    set(multichannel ON)
  endif()
  set(patch "#N canvas 0 0 400 400 12;\n")
  set(paths "")
  set(count 0)
  set(opens "")
  foreach(folder IN LISTS ARGN)
    get_filename_component(library "${folder}" NAME)
    file(GLOB objects "${folder}/*${EXTENSION}")
    file(GLOB helps "${folder}/*-help.pd")
    list(LENGTH objects n_objects)
    list(LENGTH helps n_helps)
    if(n_objects EQUAL 0 OR NOT n_objects EQUAL n_helps)
      message(FATAL_ERROR "${library}: ${n_objects} objects but ${n_helps} help patches")
    endif()
    list(APPEND paths -path "${folder}")
    file(GLOB docs "${folder}/*.pd")
    foreach(doc IN LISTS docs)
      if(multichannel OR NOT doc MATCHES "-multichannel\\.pd$")
        list(APPEND opens -open "${doc}")
      endif()
    endforeach()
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
  file(WRITE "${patch_dir}/load-all.pd" "${patch}")

  # In a sanitized build the runtimes are preloaded into the host, as the
  # harness does.
  set(launcher "")
  if(PRELOAD)
    set(launcher "${CMAKE_COMMAND}" -E env "LD_PRELOAD=${PRELOAD}" ASAN_OPTIONS=detect_leaks=0)
  endif()
  # PD: the host command, words separated by blanks (an emulator, then pd)
  separate_arguments(pd_command UNIX_COMMAND "${PD}")
  execute_process(COMMAND ${launcher} ${pd_command} -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath -r 44100
                          ${paths} ${opens} -open "${patch_dir}/load-all.pd"
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 300)
  # (a slow emulator on a loaded machine can take minutes to open every help
  # patch: the limit only keeps a hung host from holding the suite)
  if(NOT rc EQUAL 0 OR out MATCHES "couldn't create|error:")
    message(FATAL_ERROR "the objects of ${ARGN} do not all load (${rc}):\n${out}")
  endif()
  message(STATUS "${count} classes load from ${ARGN}:\n${out}")
endfunction()
