# Checks that the service library defines exactly its five entry points as
# dynamic symbols. Run with -DNM=... -DLIBRARY=...
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/dynamic_symbols.cmake)
fv_dynamic_symbols(${LIBRARY} symbols lines --format=posix)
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
