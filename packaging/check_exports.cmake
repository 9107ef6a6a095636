# Installs the build into a fresh prefix and holds each library's dynamic
# symbols against the functions that the installed headers declare for it,
# both ways: every declared function is exported (a host that calls it
# links and loads), and nothing else is exported. Each library also carries
# a versioned SONAME.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

# The export macro of each library's public functions.
set(macro_stravo OXC_API)
set(macro_nuvadec NVD_API)
set(macro_vistrel VISTREL_API)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB headers ${prefix}/include/*.h)
if(NOT headers)
  message(FATAL_ERROR "no headers installed in ${prefix}/include")
endif()

set(problems "")
foreach(library stravo nuvadec vistrel)
  # Declared: the name before the parameter list of each line that starts
  # with the macro (after an optional extern "C"); the macro's own
  # definition is not a declaration.
  set(declared "")
  foreach(header IN LISTS headers)
    file(STRINGS ${header} lines REGEX "^[ \t]*(extern \"C\"[ \t]+)?${macro_${library}}[ \t]")
    foreach(line IN LISTS lines)
      if(line MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
        list(APPEND declared ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  if(NOT declared)
    message(FATAL_ERROR "no ${macro_${library}} declarations found in ${headers}")
  endif()

  file(GLOB so ${prefix}/lib*/lib${library}.so.[0-9] ${prefix}/lib*/*/lib${library}.so.[0-9])
  if(NOT so)
    message(FATAL_ERROR "lib${library}.so.N not installed under ${prefix}")
  endif()
  list(GET so 0 so)
  # Exported: defined dynamic symbols, demangled, without the version and,
  # for C++ functions, without namespace and parameters. Version nodes are
  # absolute symbols ("A") and no functions.
  run(nm -D --defined-only -C ${so})
  string(REGEX MATCHALL "[^\n]+" lines "${last_output}")
  set(exported "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.*)$")
      continue()
    endif()
    set(kind ${CMAKE_MATCH_1})
    set(name "${CMAKE_MATCH_2}")
    if(kind STREQUAL "A")
      continue()
    endif()
    string(REGEX REPLACE "@.*" "" name "${name}")
    string(REGEX REPLACE "\\(.*" "" name "${name}")
    string(REGEX REPLACE "\\[abi:[a-z0-9]+\\]$" "" name "${name}")
    string(REGEX REPLACE "^.*::" "" name "${name}")
    list(APPEND exported ${name})
  endforeach()

  list(REMOVE_DUPLICATES declared)
  list(REMOVE_DUPLICATES exported)
  set(missing ${declared})
  list(REMOVE_ITEM missing ${exported})
  set(extra ${exported})
  list(REMOVE_ITEM extra ${declared})
  if(missing)
    string(APPEND problems "lib${library}: declared with ${macro_${library}} but not exported: ${missing}\n")
  endif()
  if(extra)
    string(APPEND problems "lib${library}: exported but declared in no installed header: ${extra}\n")
  endif()

  run(objdump -p ${so})
  if(NOT last_output MATCHES "SONAME +lib${library}\\.so\\.[0-9]+")
    string(APPEND problems "lib${library}: no versioned SONAME\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
