# Renders one manual page with scdoc, and with GZIP also its compressed
# form PAGE.gz (the one installed), each beside the old file and renamed
# into place, so that a failed rendering leaves no half page behind.
#   cmake -DSCDOC=scdoc -DGZIP=gzip -DSOURCE=man/tarnex.1.scd -DPAGE=build/man/tarnex.1 -P render.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}.new
                RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE}.new)
  message(FATAL_ERROR "${SOURCE}: scdoc failed: ${error}")
endif()
file(RENAME ${PAGE}.new ${PAGE})
if(GZIP)
  # -n: no name and no time in the header, so that a page gives the same
  # bytes in every build.
  execute_process(COMMAND ${GZIP} -9n -c ${PAGE} OUTPUT_FILE ${PAGE}.gz.new
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    file(REMOVE ${PAGE}.gz.new)
    message(FATAL_ERROR "${PAGE}: gzip failed: ${error}")
  endif()
  file(RENAME ${PAGE}.gz.new ${PAGE}.gz)
endif()
