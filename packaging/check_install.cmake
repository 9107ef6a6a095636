# Installs the build into a fresh prefix and builds the example consumer
# against it twice: through find_package and through pkg-config; then runs
# what was built.
#   cmake -DBUILD_DIR=... -DEXAMPLE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check_install.cmake
# PRELOAD (sanitizer builds): the runtime the consumer's programs load first.
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

set(launch "")
set(launch_python "")
if(PRELOAD)
  set(launch env LD_PRELOAD=${PRELOAD})
  # The interpreter is not ours; its memory at exit is not checked.
  set(launch_python env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE libdirs LIST_DIRECTORIES false ${prefix}/libvistrel.so.1)
list(GET libdirs 0 vistrel_so)
get_filename_component(libdir ${vistrel_so} DIRECTORY)
foreach(item bin/vsctl bin/vsview bin/vsemu include/stravo.h include/vistrel.h include/nuvadec.h)
  if(NOT EXISTS ${prefix}/${item})
    message(FATAL_ERROR "not installed: ${item}")
  endif()
endforeach()
# The installed tools find the installed libraries by themselves (RPATH).
foreach(tool vsctl vsview typelib-dump vsemu)
  run(${launch} ${prefix}/bin/${tool} --version)
endforeach()
foreach(lib stravo nuvadec vistrel)
  if(NOT EXISTS ${libdir}/lib${lib}.so.1 OR NOT EXISTS ${libdir}/pkgconfig/${lib}.pc)
    message(FATAL_ERROR "lib${lib}.so.1 or ${lib}.pc not installed")
  endif()
endforeach()

# The control host needs the class factory of the installed module.
run(nm -D --defined-only ${vistrel_so})
set(with_host OFF)
if(last_output MATCHES "DllGetClassObject")
  set(with_host ON)
endif()

# 1. find_package, from a project whose own standard is older than the
# headers': the imported target raises it, or the C++17 warnings fail the build.
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE_HOST=${with_host}
    -DCMAKE_CXX_STANDARD=14 -DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON "-DCMAKE_CXX_FLAGS=-Werror=c++17-extensions")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${launch} ${WORK_DIR}/cmake-build/stream_info)
message(STATUS "${last_output}")
if(with_host)
  run(${launch} ${WORK_DIR}/cmake-build/control_host)
  message(STATUS "${last_output}")
endif()

# 2. pkg-config
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --cflags --libs stravo)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc -o ${WORK_DIR}/stream_info_pc ${EXAMPLE_DIR}/stream_info.c ${flags} -Wl,-rpath,${libdir})
run(${launch} ${WORK_DIR}/stream_info_pc)
if(with_host)
  run(pkg-config --cflags --libs vistrel)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(c++ -std=c++17 -o ${WORK_DIR}/control_host_pc ${EXAMPLE_DIR}/control_host.cpp ${flags} -Wl,-rpath,${libdir})
  run(${launch} ${WORK_DIR}/control_host_pc)
endif()
# 3. The Python module, imported from the installation.
if(PYTHON)
  file(GLOB module ${prefix}/${PYTHON_SITE}/vistrel*.so)
  if(NOT module)
    message(FATAL_ERROR "the Python module is not installed")
  endif()
  set(ENV{PYTHONPATH} ${prefix}/${PYTHON_SITE})
  run(${launch_python} ${PYTHON} -c "import vistrel\nprint('python ok: TimeOut', vistrel.Control().TimeOut)")
  message(STATUS "${last_output}")
endif()
message(STATUS "installed kit and example consumer: ok (control host: ${with_host})")
