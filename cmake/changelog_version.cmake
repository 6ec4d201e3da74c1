# The version is debian/changelog's newest entry, so that the packages, every
# program's --version and the AppStream release agree. Sets
# TARVIK_CHANGELOG_VERSION (e.g. 1.0) and TARVIK_RELEASE_DATE (YYYY-MM-DD).
function(read_changelog_version)
  set(changelog ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../debian/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(STRINGS ${changelog} lines)

  list(GET lines 0 heading)
  if(NOT heading MATCHES "^tarvik \\(([0-9]+(\\.[0-9]+)*)\\) ")
    message(FATAL_ERROR "debian/changelog: the first line gives no version of the form 1.2.3: ${heading}")
  endif()
  set(TARVIK_CHANGELOG_VERSION ${CMAKE_MATCH_1} PARENT_SCOPE)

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
      set(TARVIK_RELEASE_DATE ${year}-${month}-${day} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "debian/changelog: the first entry has no trailer line with an RFC 2822 date")
endfunction()
read_changelog_version()
