# cmake -DBUILD_DIR=<build> -DOUT_DIR=<dir> [-DSOURCES=ON] -P cmake/package.cmake
#
# Makes one deken package per library of a configured and built build
# directory, named by deken's rules, "<library>[v<version>](<platform>).dek"
# (a zip of the library folder as `cmake --install` lays it out: objects,
# help patches, meta file, LICENSE, README), each with its .dek.sha256.
# With SOURCES=ON it also makes "<library>[v<version>](Sources).dek": the
# same folder without the objects, plus what builds them.

foreach(var BUILD_DIR OUT_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "usage: cmake -DBUILD_DIR=<build> -DOUT_DIR=<dir> [-DSOURCES=ON] -P package.cmake")
  endif()
endforeach()
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
get_filename_component(OUT_DIR "${OUT_DIR}" ABSOLUTE)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${BUILD_DIR}/ombrel-package-info.cmake")

# Archives of the same files are the same bytes: fixed order, fixed times.
function(make_dek stage library platform)
  set(dek "${OUT_DIR}/${library}[v${OMBREL_VERSION}](${platform}).dek")
  file(GLOB_RECURSE files RELATIVE "${stage}" "${stage}/${library}/*")
  list(SORT files)
  file(WRITE "${stage}/files.txt" "")
  foreach(f IN LISTS files)
    file(APPEND "${stage}/files.txt" "${f}\n")
  endforeach()
  file(REMOVE "${dek}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${dek}" --format=zip
                          "--mtime=2026-01-01 00:00:00 UTC" --files-from=files.txt
                  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not write ${dek}")
  endif()
  file(SHA256 "${dek}" hash)
  file(WRITE "${dek}.sha256" "${hash}\n")
  get_filename_component(name "${dek}" NAME)
  message(STATUS "${name}")
endfunction()

set(stage "${OUT_DIR}/stage-${OMBREL_DEKEN_PLATFORM}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed")
endif()
file(GLOB libraries RELATIVE "${stage}" "${stage}/ombrel-*")
foreach(library IN LISTS libraries)
  make_dek("${stage}" ${library} ${OMBREL_DEKEN_PLATFORM})
endforeach()

if(SOURCES)
  set(src_stage "${OUT_DIR}/stage-Sources")
  file(REMOVE_RECURSE "${src_stage}")
  foreach(library IN LISTS libraries)
    set(dir "${src_stage}/${library}")
    # the installed folder without its objects
    file(GLOB docs "${stage}/${library}/*")
    list(FILTER docs EXCLUDE REGEX "${OMBREL_EXTENSION}$")
    file(COPY ${docs} DESTINATION "${dir}")
    # and what builds them: `cmake -S . -B build` inside the folder
    file(COPY "${source_dir}/CMakeLists.txt" "${source_dir}/CHANGELOG.md"
              "${source_dir}/cmake" DESTINATION "${dir}")
    file(COPY "${source_dir}/src/common" DESTINATION "${dir}/src")
    file(COPY "${source_dir}/src/lib/${library}" DESTINATION "${dir}/src/lib")
    make_dek("${src_stage}" ${library} Sources)
  endforeach()
endif()
