# SPDX-License-Identifier: ISC
# readme_packages.cmake -- every package that the README installs is on the list that CI installs
# The README's apt-get install lines name the packages each of its paths needs; .ci/run's
# requirements list, which CI installs from, must hold every one of them, so that a package the
# README names and CI does not is caught here. Argument: SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)
# The list runs from "requirements=(" to the first line that is ")" alone.
file(READ "${SOURCE_DIR}/.ci/run" ci)
string(FIND "${ci}" "\nrequirements=(\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR ".ci/run has no requirements=( ... ) list")
endif()
string(SUBSTRING "${ci}" ${start} -1 ci)
string(FIND "${ci}" "\n)\n" end)
string(SUBSTRING "${ci}" 0 ${end} block)
# Each requirement is "WHAT PACKAGE", in double quotes.
string(REGEX MATCHALL "\"[^\" \n]+ [^\" \n]+\"" pairs "${block}")
set(ci_packages "")
foreach(pair IN LISTS pairs)
  string(REGEX REPLACE "^\"[^ ]+ ([^\"]+)\"$" "\\1" package "${pair}")
  list(APPEND ci_packages "${package}")
endforeach()

# The words after "apt-get install" up to the end of the command, less options and local files.
file(STRINGS "${SOURCE_DIR}/README.md" lines REGEX "apt-get install ")
set(missing "")
set(named 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*apt-get install " "" words "${line}")
  string(REGEX REPLACE "( &&| ;|[`#)]).*" "" words "${words}")
  separate_arguments(words UNIX_COMMAND "${words}")
  foreach(word IN LISTS words)
    if(word MATCHES "^-" OR word MATCHES "/")
      continue()
    endif()
    math(EXPR named "${named} + 1")
    if(NOT word IN_LIST ci_packages)
      list(APPEND missing "${word}")
    endif()
  endforeach()
endforeach()
if(named EQUAL 0)
  message(FATAL_ERROR "README.md names no package to install")
endif()
if(missing)
  list(REMOVE_DUPLICATES missing)
  message(FATAL_ERROR "README.md installs packages that .ci/run's requirements do not list: ${missing}")
endif()
message("the ${named} package names of the README's apt-get install lines are all in .ci/run's requirements")
