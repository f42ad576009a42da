# include(resourceslast) in the Windows build: writes ${CMAKE_BINARY_DIR}/resources-last.ld, the
# linker's own default script for a program with its resource section (.rsrc) moved behind the
# relocations (.reloc), and sets MIRVO_RESOURCES_LAST_SCRIPT to it. A build then gives each
# installer the publisher's resources by rebuilding that last section, growing or shrinking the
# image at its end without moving any other section (app/core/peresources.h).
execute_process(COMMAND ${CMAKE_LINKER} --verbose OUTPUT_VARIABLE linker_output RESULT_VARIABLE linker_status)
if(NOT linker_status EQUAL 0)
  message(FATAL_ERROR "${CMAKE_LINKER} --verbose failed: cannot read the linker's default script")
endif()
# The script stands between two lines of "=" signs.
string(REGEX MATCH "\n=+\n(.*)\n=+\n" script_match "${linker_output}")
set(script "${CMAKE_MATCH_1}")
string(REGEX MATCH "  \\.rsrc [^\n]*\n  {[^}]*}\n" resources "${script}")
string(REGEX MATCH "  \\.reloc [^\n]*\n  {[^}]*}\n" relocations "${script}")
if(resources STREQUAL "" OR relocations STREQUAL "")
  message(FATAL_ERROR "The linker's default script has no .rsrc or .reloc section where expected")
endif()
string(REPLACE "${resources}" "" script "${script}")
string(REPLACE "${relocations}" "${relocations}${resources}" script "${script}")
set(MIRVO_RESOURCES_LAST_SCRIPT "${CMAKE_BINARY_DIR}/resources-last.ld")
file(WRITE "${MIRVO_RESOURCES_LAST_SCRIPT}" "${script}")
