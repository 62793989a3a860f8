# Checks that every dynamic symbol that the platform library defines is a
# call of its interface: a name that begins with Fv, demangled. Run with
# -DNM=... -DLIBRARY=...
execute_process(COMMAND ${NM} -D --defined-only --demangle --format=posix ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(STRIP "${symbols}" symbols)
string(REPLACE "\n" ";" lines "${symbols}")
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
