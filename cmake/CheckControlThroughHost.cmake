# cmake -DROOT=<folder> -DPROGRAMS="tools;python;gateway" -DHEADERS=<folder> -P CheckControlThroughHost.cmake
# Fails when a source under one of the PROGRAMS folders of ROOT includes a
# header of HEADERS (the control's public headers) itself: the programs
# reach the control only through the host library, host/, whose headers
# bring in what they need of it.
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT OR NOT PROGRAMS OR NOT HEADERS)
  message(FATAL_ERROR "CheckControlThroughHost: ROOT, PROGRAMS and HEADERS are required")
endif()

file(GLOB headers RELATIVE ${HEADERS} ${HEADERS}/*.h)
if(NOT headers)
  message(FATAL_ERROR "CheckControlThroughHost: no headers in ${HEADERS}")
endif()

set(failures "")
foreach(folder IN LISTS PROGRAMS)
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.cpp
       ${ROOT}/${folder}/*.cc ${ROOT}/${folder}/*.c)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      # The included file's own name, whatever folder is written before it.
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" included
                           "${line}")
      get_filename_component(name "${included}" NAME)
      if(name IN_LIST headers)
        file(RELATIVE_PATH shown ${ROOT} ${source})
        list(APPEND failures "${shown} includes ${included}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR
          "The programs reach the control only through host/ (include host/...h instead):\n"
          "  ${text}")
endif()
list(JOIN PROGRAMS ", " shown)
message(STATUS "${shown} include the control's headers only through host/")
