cmake_minimum_required(VERSION 3.25)
# The version read from a changelog's newest entry: the whole of it for
# --version, its numeric part for project(), whatever suffix Debian gives it.
# usage: cmake -DWORK=DIR -P changelog_version_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/changelog_version.cmake)

set(trailer " -- A Maintainer <a@example.org>  Sun, 3 Jan 2027 09:00:00 +0000")
set(failed 0)
# version as the changelog has it; its numeric part
foreach(case "1.0;1.0" "1.0-1;1.0" "1.0+nmu1;1.0" "1.0~bpo12+1;1.0" "1.0+b2;1.0" "1.0-1+b1;1.0"
             "2:1.2.3-4;1.2.3" "1.0~rc1;1.0")
  list(GET case 0 given)
  list(GET case 1 wanted)
  file(WRITE ${WORK}/changelog "tarvik (${given}) unstable; urgency=medium\n\n  * A release.\n\n${trailer}\n")
  tarvik_changelog_version(${WORK}/changelog version numeric date)
  if(version STREQUAL given AND numeric STREQUAL wanted AND date STREQUAL "2027-01-03")
    message(STATUS "PASS ${given}")
  else()
    message(STATUS "FAIL ${given}: '${version}', '${numeric}', '${date}'")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "a version was read wrongly")
endif()
