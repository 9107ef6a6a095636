# cmake -DROOT=<folder> -DPARTS="a;b|c|d;e" [-DINTERFACES="x.h;y.h"] -P CheckLayers.cmake
# PARTS lists the layers in order; a layer of several folders names them
# with '|' (parts side by side). Fails when a source of a layer includes a
# header of a layer after it (which would make the layers depend on each
# other both ways), when a folder includes another folder of its own layer
# (parts side by side reach each other only through a layer below), when a
# folder includes a header at ROOT's top that INTERFACES does not list, or
# when a folder of ROOT is no part at all (its sources would be built by
# nobody).
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT OR NOT PARTS)
  message(FATAL_ERROR "CheckLayers: ROOT and PARTS are required")
endif()

# Each folder's layer index.
set(folders "")
set(layer 0)
foreach(level IN LISTS PARTS)
  string(REPLACE "|" ";" members "${level}")
  foreach(member IN LISTS members)
    list(APPEND folders ${member})
    set(layer_of_${member} ${layer})
  endforeach()
  math(EXPR layer "${layer} + 1")
endforeach()

set(failures "")
file(GLOB children RELATIVE ${ROOT} ${ROOT}/*)
foreach(child IN LISTS children)
  if(IS_DIRECTORY ${ROOT}/${child} AND NOT child STREQUAL "include" AND NOT child IN_LIST folders)
    list(APPEND failures "${child}/ is a folder of no part")
  endif()
endforeach()

foreach(folder IN LISTS folders)
  set(index ${layer_of_${folder}})
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown ${ROOT} ${source})
    file(STRINGS ${source} includes REGEX "^#include \"[a-z_0-9]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_0-9]+)/.*" "\\1" target "${line}")
      if(NOT DEFINED layer_of_${target} OR target STREQUAL folder)
        continue()
      endif()
      set(target_index ${layer_of_${target}})
      if(target_index GREATER index)
        list(APPEND failures "${shown}: ${folder} includes ${target} (${line}), which comes after it")
      elseif(target_index EQUAL index)
        list(APPEND failures
             "${shown}: ${folder} includes ${target} (${line}), a part beside it: reach it through a layer below")
      endif()
    endforeach()
    file(STRINGS ${source} top_includes REGEX "^#include \"[A-Za-z_0-9.]+\"")
    foreach(line IN LISTS top_includes)
      string(REGEX REPLACE "^#include \"([A-Za-z_0-9.]+)\".*" "\\1" header "${line}")
      if(EXISTS ${ROOT}/${header} AND NOT header IN_LIST INTERFACES)
        list(APPEND failures "${shown}: ${folder} includes ${header} of the program above it")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The parts of ${ROOT} must include only the layers below them:\n  ${text}")
endif()
message(STATUS "Layers in order: ${PARTS}")
