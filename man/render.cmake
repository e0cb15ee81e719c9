# Renders one manual page with scdoc, beside the old page and renamed into
# place, so that a failed rendering leaves no half page behind.
#   cmake -DSCDOC=scdoc -DSOURCE=man/tarnex.1.scd -DPAGE=build/man/tarnex.1 -P render.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}.new
                RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE}.new)
  message(FATAL_ERROR "${SOURCE}: scdoc failed: ${error}")
endif()
file(RENAME ${PAGE}.new ${PAGE})
