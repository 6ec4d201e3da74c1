# The version is debian/changelog's newest entry, so that the packages, every
# program's --version and the AppStream release agree. Sets TARVIK_VERSION,
# the entry's whole version as Debian gives it (1.0, 1.0-1, 1.0~bpo12+1),
# TARVIK_CHANGELOG_VERSION, its numeric part for project() (1.0), and
# TARVIK_RELEASE_DATE (YYYY-MM-DD). TARVIK_CHANGELOG names another changelog.

# The versions and the date of the changelog's newest entry, into the
# variables named.
function(tarvik_changelog_version changelog version numeric date)
  file(STRINGS ${changelog} lines)
  list(GET lines 0 heading)
  # [epoch:]upstream[-revision]: the upstream part starts with its numbers;
  # what follows them (~bpo12, +nmu1, +b1, -1) is kept for --version only.
  if(NOT heading MATCHES "^tarvik \\((([0-9]+:)?([0-9]+(\\.[0-9]+)*)[^) ]*)\\) ")
    message(FATAL_ERROR "${changelog}: the first line gives no version that starts 1.2.3: ${heading}")
  endif()
  set(${version} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${numeric} ${CMAKE_MATCH_3} PARENT_SCOPE)

  # The entry's trailer: " -- Name <mail>  Sun, 20 Dec 2026 11:20:00 +0000".
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  foreach(line ${lines})
    if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
      set(day ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_3})
      list(FIND months ${CMAKE_MATCH_2} month)
      if(month LESS 0)
        break()
      endif()
      math(EXPR month "${month} + 1")
      string(REGEX REPLACE "^([0-9])$" "0\\1" day ${day})
      string(REGEX REPLACE "^([0-9])$" "0\\1" month ${month})
      set(${date} ${year}-${month}-${day} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${changelog}: the first entry has no trailer line with an RFC 2822 date")
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(TARVIK_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog CACHE FILEPATH "the changelog that gives the version")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVIK_CHANGELOG})
  tarvik_changelog_version(${TARVIK_CHANGELOG} TARVIK_VERSION TARVIK_CHANGELOG_VERSION TARVIK_RELEASE_DATE)
endif()
