# Checks that every dynamic symbol that the platform library defines is a
# call of its interface: a name that begins with Fv, demangled. Run with
# -DNM=... -DLIBRARY=...
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/dynamic_symbols.cmake)
fv_dynamic_symbols(${LIBRARY} symbols lines --demangle --format=posix)
set(strangers)
set(calls 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^Fv")
    math(EXPR calls "${calls} + 1")
  else()
    list(APPEND strangers "${line}")
  endif()
endforeach()
if(strangers)
  string(REPLACE ";" "\n" strangers "${strangers}")
  message(FATAL_ERROR "symbols outside the platform's interface:\n${strangers}")
endif()
# The interface itself is there (a version script that hid everything
# would pass the check above).
foreach(call FvThreadCreate FvRegOpenKey FvActivateService FvSocketOpen FvInstallLibDir)
  if(NOT symbols MATCHES "(^|\n)${call}[ (\\[]")
    message(FATAL_ERROR "the interface call ${call} is not exported:\n${symbols}")
  endif()
endforeach()
message(STATUS "${calls} interface symbols, nothing else")
