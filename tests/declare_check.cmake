# The demo patches, opened with no search path at all, find the objects of the
# build in ../build by their own [declare -path ...] (as in the Pd GUI).
file(GLOB patches "${SOURCE_DIR}/demo/*.pd")
set(opens "")
foreach(patch IN LISTS patches)
  list(APPEND opens -open "${patch}")
endforeach()
file(WRITE "${BUILD_DIR}/declare-check-quit.pd"
     "#N canvas 0 0 300 200 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n#X connect 0 0 1 0;\n")
execute_process(COMMAND "${PD}" -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath ${opens}
                        -open "${BUILD_DIR}/declare-check-quit.pd"
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 300)
if(NOT rc EQUAL 0 OR out MATCHES "couldn't create|error:")
  message(FATAL_ERROR "the demo patches do not find the objects by their [declare]:\n${out}")
endif()
