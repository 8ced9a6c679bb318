# SPDX-License-Identifier: ISC
# check_install.cmake -- installs into a scratch prefix and checks every file
# Installs the build into a scratch prefix and checks that every file is in its place, holds
# what the source tree holds, and that the installed program runs.
# Arguments: BUILD_DIR, SOURCE_DIR, PREFIX, VERSION, and EMULATOR (the words that run a target
# program here; empty in a native build).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

# Installed path, then the source file it must equal. The service and the crontab line are
# configured at installation, with the program's installed path in place of @QUILLMAR_BINDIR@.
set(QUILLMAR_BINDIR "${PREFIX}/bin")
set(expected "${PREFIX}/expected")
configure_file("${SOURCE_DIR}/examples/crontab.in" "${expected}/crontab" @ONLY)
configure_file("${SOURCE_DIR}/examples/systemd/quillmar@.service.in" "${expected}/quillmar@.service" @ONLY)
set(copies
    share/man/man1/quillmar.1 doc/quillmar.1
    share/doc/quillmar/README.md README.md
    share/doc/quillmar/LICENSE LICENSE
    share/doc/quillmar/examples/sample.cfg examples/sample.cfg
    share/doc/quillmar/examples/board/callers.log examples/board/callers.log
    share/doc/quillmar/examples/crontab "${expected}/crontab"
    lib/systemd/system/quillmar@.path examples/systemd/quillmar@.path
    lib/systemd/system/quillmar@.service "${expected}/quillmar@.service"
    share/doc/quillmar/examples/systemd/callers-log.conf examples/systemd/callers-log.conf
    share/doc/quillmar/examples/systemd/board.conf examples/systemd/board.conf)
set(problems "")
while(copies)
  list(POP_FRONT copies installed source)
  if(NOT EXISTS "${PREFIX}/${installed}")
    string(APPEND problems "missing: ${installed}\n")
    continue()
  endif()
  file(SHA256 "${PREFIX}/${installed}" installed_hash)
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${SOURCE_DIR}")
  file(SHA256 "${source}" source_hash)
  if(NOT installed_hash STREQUAL source_hash)
    string(APPEND problems "differs from ${source}: ${installed}\n")
  endif()
endwhile()
file(STRINGS "${PREFIX}/lib/systemd/system/quillmar@.service" exec_start REGEX "^ExecStart=")
if(NOT exec_start STREQUAL "ExecStart=${PREFIX}/bin/quillmar %f")
  string(APPEND problems "the service does not start the installed program: ${exec_start}\n")
endif()

execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/quillmar" --version
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
# The copyright line is LICENSE's first.
file(STRINGS "${SOURCE_DIR}/LICENSE" copyright LIMIT_COUNT 1)
string(CONCAT version_text "quillmar ${VERSION}\n" "${copyright}\n"
              "ISC licence: free to use, copy, modify and distribute, without warranty.\n")
if(NOT status EQUAL 0 OR NOT output STREQUAL version_text)
  string(APPEND problems "bin/quillmar --version gave status ${status} and output '${output}'\n")
endif()

if(problems)
  message(FATAL_ERROR "installed tree in ${PREFIX}:\n${problems}")
endif()
