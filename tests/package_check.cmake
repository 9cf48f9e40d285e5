# Packages the build (cmake/package.cmake), then for each package of this
# platform: checks its .sha256, unpacks it into an empty folder and creates
# every class of it in the real host with that folder as the only path. Each
# Sources package must hold the help patches, meta file and licence, and
# build its objects on its own (tests off), which then load the same way.
include("${CMAKE_CURRENT_LIST_DIR}/load_all.cmake")
include("${BUILD_DIR}/ombrel-package-info.cmake")
# WORK_DIR: the test build's own folder (several hosts may test one build at once)
set(work "${WORK_DIR}/package-check")
file(REMOVE_RECURSE "${work}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DBUILD_DIR=${BUILD_DIR} -DOUT_DIR=${work}/dist -DSOURCES=ON
                        -P "${CMAKE_CURRENT_LIST_DIR}/../cmake/package.cmake"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packaging failed")
endif()

function(unpack dek into)
  file(READ "${dek}.sha256" expected)
  string(STRIP "${expected}" expected)
  file(SHA256 "${dek}" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${dek}: sha256 ${actual}, its .sha256 says ${expected}")
  endif()
  file(MAKE_DIRECTORY "${into}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${dek}" WORKING_DIRECTORY "${into}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${dek}")
  endif()
endfunction()

foreach(library ombrel-audio ombrel-utils)
  set(dek "${work}/dist/${library}[v${OMBREL_VERSION}](${OMBREL_DEKEN_PLATFORM}).dek")
  set(dir "${work}/${library}-${OMBREL_DEKEN_PLATFORM}")
  unpack("${dek}" "${dir}")
  foreach(f ${library}-meta.pd LICENSE README.md)
    if(NOT EXISTS "${dir}/${library}/${f}")
      message(FATAL_ERROR "${dek} lacks ${library}/${f}")
    endif()
  endforeach()
  ombrel_load_all("${dir}" "${dir}/${library}")

  set(dek "${work}/dist/${library}[v${OMBREL_VERSION}](Sources).dek")
  set(dir "${work}/${library}-Sources")
  unpack("${dek}" "${dir}")
  file(GLOB objects "${dir}/${library}/*${EXTENSION}")
  file(GLOB helps "${dir}/${library}/*-help.pd")
  if(objects OR NOT helps OR NOT EXISTS "${dir}/${library}/${library}-meta.pd"
     OR NOT EXISTS "${dir}/${library}/LICENSE")
    message(FATAL_ERROR "${dek}: no objects, and the help patches, meta file and LICENSE, expected")
  endif()
  # built as this build was, for its platform (TOOLCHAIN: its toolchain file)
  # (and for its float size, against its m_pd.h)
  set(toolchain "")
  if(TOOLCHAIN)
    set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${dir}/${library}" -B "${dir}/build" -DBUILD_TESTING=OFF ${toolchain}
                          -DOMBREL_FLOATSIZE=${OMBREL_FLOATSIZE} "-DPD_INCLUDE_DIR=${OMBREL_PD_INCLUDE_DIR}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${dir}/build" -j 2
                    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${dek} does not build:\n${out}")
  endif()
  ombrel_load_all("${dir}/build" "${dir}/build/${library}")
endforeach()
