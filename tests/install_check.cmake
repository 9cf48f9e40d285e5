# Installs the build into a scratch Pd externals directory, then creates every
# installed class in the real host from there (installed folders only, no
# build tree on the path): each must load and none may be refused.
include("${CMAKE_CURRENT_LIST_DIR}/load_all.cmake")
# WORK_DIR: the test build's own folder (several hosts may test one build at once)
set(prefix "${WORK_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
ombrel_load_all("${prefix}" "${prefix}/ombrel-audio" "${prefix}/ombrel-utils")
