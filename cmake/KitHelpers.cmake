# Adds each listed folder that carries a CMakeLists.txt, so a subsystem joins
# the build by existing.
function(kit_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every immediate sub-folder that carries a CMakeLists.txt, in name order.
function(kit_add_all_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# kit_add_gtest(NAME SOURCES... LIBS ...): a GoogleTest binary whose cases
# CTest runs one by one, each in its own scratch directory so that log files
# never land in the source tree.
function(kit_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kit_test_support GTest::gtest GTest::gmock Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(workdir ${CMAKE_BINARY_DIR}/test-scratch/${name})
  file(MAKE_DIRECTORY ${workdir})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${workdir}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# kit_add_x11_test(NAME TARGET [SCREEN WxHxD] [ARGS...]): registers a test
# program that needs an X server. It runs on an X server of its own
# (tests/support/with_xvfb.sh) where Xvfb is there; elsewhere it runs bare
# and skips itself for want of a display.
function(kit_add_x11_test name)
  cmake_parse_arguments(ARG "" "TARGET;SCREEN" "ARGS" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 640x480x24)
  endif()
  find_program(XVFB Xvfb)
  set(command $<TARGET_FILE:${ARG_TARGET}> ${ARG_ARGS})
  if(XVFB)
    set(command ${PROJECT_SOURCE_DIR}/tests/support/with_xvfb.sh ${ARG_SCREEN} ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 120 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/test-scratch)
endfunction()
