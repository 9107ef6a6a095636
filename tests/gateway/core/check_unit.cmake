# Installs the build into a fresh prefix, as `cmake --install build --prefix
# P` does, and checks what a service manager sees: the unit names P's vsgate
# and the configuration beside P's example, the installed vsgate looks for
# that same file by default, and `systemd-analyze verify` finds nothing to
# say about the unit, also with a credential added as the README shows.
# A staged install for /usr (DESTDIR) puts the configuration in /etc.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... [-DPRELOAD=...] -P check_unit.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../../packaging/run_checked.cmake)

set(launch "")
if(PRELOAD)
  set(launch env LD_PRELOAD=${PRELOAD})
endif()

function(expect_unit unit_file executable config)
  file(READ ${unit_file} unit)
  foreach(line "ExecStartPre=${executable} --check-config ${config}"
               "ExecStart=${executable} --config ${config}")
    string(FIND "${unit}" "\n${line}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${unit_file} lacks the line\n${line}\n--- it says:\n${unit}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(unit ${prefix}/lib/systemd/system/vsgate.service)
set(config ${prefix}/etc/vsgate/vsgate.yaml)
expect_unit(${unit} ${prefix}/bin/vsgate ${config})
if(NOT EXISTS ${config}.example)
  message(FATAL_ERROR "the example is not beside the configuration: ${config}.example")
endif()
run(${launch} ${prefix}/bin/vsgate --help)
string(FIND "${last_output}" "(default ${config})" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed vsgate does not default to ${config}:\n${last_output}")
endif()

# The unit as installed, then with a password handed over as a credential.
set(dropin ${prefix}/lib/systemd/system/vsgate.service.d)
foreach(step installed credential)
  if(step STREQUAL credential)
    file(WRITE ${dropin}/credential.conf
         "[Service]\nLoadCredential=door.secret:${prefix}/etc/vsgate/door.secret\n")
  endif()
  execute_process(COMMAND systemd-analyze verify ${unit}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify (${step}) says (${rc}):\n${out}${err}")
  endif()
endforeach()

set(ENV{DESTDIR} ${WORK_DIR}/stage)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr)
expect_unit(${WORK_DIR}/stage/usr/lib/systemd/system/vsgate.service /usr/bin/vsgate
            /etc/vsgate/vsgate.yaml)
if(NOT EXISTS ${WORK_DIR}/stage/etc/vsgate/vsgate.yaml.example)
  message(FATAL_ERROR "a /usr install keeps its example outside /etc/vsgate")
endif()
