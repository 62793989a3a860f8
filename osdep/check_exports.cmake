# Checks that the library defines exactly one dynamic symbol: the data symbol
# FVOSDEP_Ordinals, an array of 21 addresses, initialised data (not .bss, which
# would mean a constructor fills it). Run with -DNM=... -DLIBRARY=...
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/dynamic_symbols.cmake)
fv_dynamic_symbols(${LIBRARY} symbols lines -S)
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one dynamic symbol, found ${count}:\n${symbols}")
endif()
math(EXPR table_size "21 * 8" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" table_size "${table_size}")
if(NOT symbols MATCHES "^[0-9a-f]+ 0*${table_size} [DdRr] FVOSDEP_Ordinals$")
  message(FATAL_ERROR "expected the data symbol FVOSDEP_Ordinals of 21 entries, found:\n${symbols}")
endif()
