# For the export checks (run with cmake -P): the dynamic symbols that a
# library defines, as nm prints them with the options given, as one text and
# as a list of lines. Needs -DNM=...
function(fv_dynamic_symbols library out_text out_lines)
  execute_process(COMMAND ${NM} -D --defined-only ${ARGN} ${library}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${library}")
  endif()
  string(STRIP "${symbols}" symbols)
  string(REPLACE "\n" ";" lines "${symbols}")
  set(${out_text} "${symbols}" PARENT_SCOPE)
  set(${out_lines} "${lines}" PARENT_SCOPE)
endfunction()
