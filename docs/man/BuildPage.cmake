# cmake -DSCDOC=... -DGZIP=... -DIN=page.1.scd -DOUT=page.1.gz -P BuildPage.cmake
# scdoc text -> roff -> gzip (-n: no name or time stamp, so builds repeat).
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${IN}" OUTPUT_FILE "${OUT}.roff" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE "${OUT}.roff")
  message(FATAL_ERROR "scdoc failed on ${IN}")
endif()
execute_process(COMMAND "${GZIP}" -9n -c INPUT_FILE "${OUT}.roff" OUTPUT_FILE "${OUT}" RESULT_VARIABLE _rc)
file(REMOVE "${OUT}.roff")
if(NOT _rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip failed on ${OUT}")
endif()
