# ctest unicode_tables: runs tools/unicode/generate.mjs into OUT and fails
# unless OUT and src/pycompat/unicode_tables.cpp are the same bytes.
#   cmake -DNODE=node -DSOURCE=<tree> -DOUT=<file> -P unicode_tables_check.cmake
execute_process(COMMAND ${NODE} ${SOURCE}/tools/unicode/generate.mjs ${OUT}
                RESULT_VARIABLE generated OUTPUT_QUIET)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "tools/unicode/generate.mjs failed (${generated}); run scripts/setup.sh for its npm package")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SOURCE}/src/pycompat/unicode_tables.cpp
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "src/pycompat/unicode_tables.cpp is not the generator's output ${OUT}; "
                      "regenerate it with `npm run generate` in tools/unicode and do not reformat it")
endif()
message(STATUS "src/pycompat/unicode_tables.cpp is the generator's output")
