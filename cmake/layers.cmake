# The layers of the code, top to bottom: each folder, then the folders it
# builds on. A folder's code may include, and its targets link, what it builds
# on and whatever that builds on in turn; nothing else, so nothing points up
# or sideways. Qt and curses belong to the folder that names them and to no
# folder above it. tests/ and bench/ stand outside: they may use anything.
# Checked on every build (check_layers.cmake) and at configure time
# (tarvik_check_layer_links).
set(TARVIK_LAYERS
  "app:                    panel virtual_codec platform/window/qt platform/window/curses"
  "panel:                  settings"
  "settings:               handles lock resources platform/profile"
  "handles:                platform/window"
  "resources:              platform/window"
  "lock:                   codec platform/process"
  "tools:                  codec virtual_codec platform/window"
  "portd:                  codec virtual_codec"
  "codec:                  platform/ports"
  "virtual_codec:          platform/ports"
  "platform/ports:         platform/process"
  "platform/window/qt:     platform/window/core platform/process Qt"
  "platform/window/curses: platform/window/core platform/process curses"
  "platform/window/core:   platform/window platform/process"
  "platform/window:        platform"
  "platform/process:       platform/profile"
  "platform/profile:       platform/text"
  "platform/text:          platform"
  "platform:"
)
set(TARVIK_TOOLKITS Qt curses)

# TARVIK_LAYER_FOLDERS, and TARVIK_USES_<folder> for each row.
set(TARVIK_LAYER_FOLDERS "")
foreach(row ${TARVIK_LAYERS})
  string(REGEX MATCH "^([^:]+):(.*)$" _ "${row}")
  set(folder ${CMAKE_MATCH_1})
  separate_arguments(uses UNIX_COMMAND "${CMAKE_MATCH_2}")
  list(APPEND TARVIK_LAYER_FOLDERS ${folder})
  set(TARVIK_USES_${folder} ${uses})
endforeach()
foreach(folder ${TARVIK_LAYER_FOLDERS})
  foreach(used ${TARVIK_USES_${folder}})
    if(NOT used IN_LIST TARVIK_LAYER_FOLDERS AND NOT used IN_LIST TARVIK_TOOLKITS)
      message(FATAL_ERROR "layer table: ${folder} builds on ${used}, which has no row")
    endif()
  endforeach()
endforeach()

# Sets out to the table folder a path (relative to the source root) lies in:
# the longest row that is a prefix; "" for none.
function(tarvik_layer_of path out)
  set(found "")
  foreach(folder ${TARVIK_LAYER_FOLDERS})
    string(LENGTH "${folder}" length)
    string(LENGTH "${found}" longest)
    if(path MATCHES "^${folder}/" AND length GREATER longest)
      set(found ${folder})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Sets out to what folder may use: itself, its rows' folders and theirs in
# turn, and the toolkits its own row names.
function(tarvik_layer_reach folder out)
  set(reached ${folder})
  foreach(used ${TARVIK_USES_${folder}})
    if(used IN_LIST TARVIK_TOOLKITS)
      list(APPEND reached ${used})
    endif()
  endforeach()
  set(todo ${TARVIK_USES_${folder}})
  while(todo)
    list(POP_FRONT todo current)
    if(current IN_LIST reached OR current IN_LIST TARVIK_TOOLKITS)
      continue()
    endif()
    list(APPEND reached ${current})
    list(APPEND todo ${TARVIK_USES_${current}})
  endwhile()
  set(${out} ${reached} PARENT_SCOPE)
endfunction()

# The layers stack: no folder builds, through others, on itself.
foreach(folder ${TARVIK_LAYER_FOLDERS})
  foreach(used ${TARVIK_USES_${folder}})
    if(NOT used IN_LIST TARVIK_TOOLKITS)
      tarvik_layer_reach(${used} below)
      if(folder IN_LIST below)
        message(FATAL_ERROR "layer table: ${folder} builds on ${used}, which builds on ${folder}")
      endif()
    endif()
  endforeach()
endforeach()

# Every target of a table folder links only what the folder may use: our
# libraries by the folder that defines them, Qt and curses libraries by name.
function(tarvik_check_layer_links)
  set(directories ${PROJECT_SOURCE_DIR})
  set(offenders "")
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${directory})
    if(relative MATCHES "^(tests|bench|docs)(/|$)")
      continue()
    endif()
    get_property(all DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    set(targets "")
    foreach(target ${all})
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "UTILITY")
        list(APPEND targets ${target})
      endif()
    endforeach()
    if(NOT targets)
      continue()
    endif()
    tarvik_layer_of("${relative}/" folder)
    if(NOT folder)
      message(FATAL_ERROR "${relative}/ defines targets but has no row in the layer table (cmake/layers.cmake)")
    endif()
    tarvik_layer_reach(${folder} reach)
    foreach(target ${targets})
      get_target_property(direct ${target} LINK_LIBRARIES)
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      set(items ${direct} ${interface})
      list(TRANSFORM items REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
      list(REMOVE_DUPLICATES items)
      foreach(item ${items})
        set(used "")
        if(item MATCHES "^Qt6?::")
          set(used Qt)
        elseif(TARGET ${item})
          get_target_property(imported ${item} IMPORTED)
          if(NOT imported)
            get_target_property(source ${item} SOURCE_DIR)
            file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
            tarvik_layer_of("${source}/" used)
          endif()
        elseif(item MATCHES "curses")
          set(used curses)
        endif()
        if(used AND NOT used IN_LIST reach)
          list(APPEND offenders "${target} (${folder}) links ${item} (${used})")
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(offenders)
    list(JOIN offenders "\n  " text)
    message(FATAL_ERROR "links that reach up or sideways (see the layer table in cmake/layers.cmake):\n  ${text}")
  endif()
endfunction()
