# Checks that the service library defines exactly its five entry points as
# dynamic symbols. Run with -DNM=... -DLIBRARY=...
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(STRIP "${symbols}" symbols)
string(REPLACE "\n" ";" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected FVO_Close FVO_Deinit FVO_IOControl FVO_Init FVO_Open)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "expected the dynamic symbols ${expected}, found:\n${symbols}")
endif()
