# Checks that a program or library does not load the terminal library
# (ncurses, tinfo), not even through the libraries it links: only the
# settings program draws on a terminal. Run with -DBINARY=...
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE loaded RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
if(NOT loaded MATCHES "libc\\.so")
  message(FATAL_ERROR "ldd shows no libraries for ${BINARY}:\n${loaded}")
endif()
if(loaded MATCHES "ncurses|tinfo")
  message(FATAL_ERROR "${BINARY} loads the terminal library:\n${loaded}")
endif()
