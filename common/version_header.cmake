# Writes the build's version header: the release and the commit it was built
# from ("git describe --always --dirty", or "unknown" outside a git checkout).
# The file is rewritten only when its text changes, so that a build after a
# new commit recompiles the programs and one without does not.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DRELEASE=... -P version_header.cmake
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty
                OUTPUT_VARIABLE commit RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR commit STREQUAL "")
  set(commit "unknown")
endif()
set(text "// Generated at build time; not to be edited.\n#pragma once\n\n#define FV_RELEASE \"${RELEASE}\"\n#define FV_COMMIT \"${commit}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
