# A build of vsgate with every part left out (VSGATE_<PART>=OFF): the tree
# configures, no part's library is in the build, and the program's own
# sources (parts.cpp lists only the parts built, main.cpp) compile. Linking
# needs nothing more: GatewayLayers keeps the layers below the parts from
# including any part. Configure and two objects only, to stay cheap.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... "-DPARTS=h264;rtsp;..." -P check_build_options.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../../packaging/run_checked.cmake)

set(off "")
foreach(part IN LISTS PARTS)
  string(TOUPPER ${part} upper)
  list(APPEND off -DVSGATE_${upper}=OFF)
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja -DKIT_WERROR=ON -DKIT_BUILD_TESTS=OFF
    -DKIT_BUILD_BENCH=OFF ${off})
string(FIND "${last_output}" "-- vsgate parts: \n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "a build with ${off} still has parts:\n${last_output}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR} -t gateway/CMakeFiles/vsgate.dir/parts.cpp.o
    gateway/CMakeFiles/vsgate.dir/main.cpp.o)
run(${CMAKE_COMMAND} --build ${WORK_DIR} -t help)
foreach(part IN LISTS PARTS)
  string(REGEX MATCH "kit_gateway_${part}[_a-z]*:" built "${last_output}")
  if(built)
    message(FATAL_ERROR "VSGATE_${part}=OFF still builds ${built}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
