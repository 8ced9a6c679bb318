# SPDX-License-Identifier: ISC
# Installs the build into a scratch prefix and checks that every file is in its place, holds
# what the source tree holds, and that the installed program runs.
# Arguments: BUILD_DIR, SOURCE_DIR, PREFIX, VERSION.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

# Installed path, then the source file it must equal.
set(copies
    share/man/man1/quillmar.1 doc/quillmar.1
    share/doc/quillmar/README.md README.md
    share/doc/quillmar/examples/sample.cfg examples/sample.cfg
    share/doc/quillmar/examples/board/callers.log examples/board/callers.log
    share/doc/quillmar/examples/crontab examples/crontab
    share/doc/quillmar/examples/systemd/quillmar.path examples/systemd/quillmar.path
    share/doc/quillmar/examples/systemd/quillmar.service examples/systemd/quillmar.service)
set(problems "")
while(copies)
  list(POP_FRONT copies installed source)
  if(NOT EXISTS "${PREFIX}/${installed}")
    string(APPEND problems "missing: ${installed}\n")
    continue()
  endif()
  file(SHA256 "${PREFIX}/${installed}" installed_hash)
  file(SHA256 "${SOURCE_DIR}/${source}" source_hash)
  if(NOT installed_hash STREQUAL source_hash)
    string(APPEND problems "differs from ${source}: ${installed}\n")
  endif()
endwhile()

execute_process(COMMAND "${PREFIX}/bin/quillmar" --version
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "quillmar ${VERSION}\n")
  string(APPEND problems "bin/quillmar --version gave status ${status} and output '${output}'\n")
endif()

if(problems)
  message(FATAL_ERROR "installed tree in ${PREFIX}:\n${problems}")
endif()
