# Compiler warnings and sanitizer switches shared by every target.
add_compile_options(-Wall -Wextra)
if(KIT_WERROR)
  add_compile_options(-Werror)
endif()

set(KIT_SANITIZE "" CACHE STRING "Comma-separated sanitizers (address,undefined or thread)")
if(KIT_SANITIZE)
  add_compile_options(-fsanitize=${KIT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KIT_SANITIZE})
endif()

# Programs the build does not link (the Python interpreter, an installed
# consumer built without the sanitizer) load a sanitizer's runtime first only
# through LD_PRELOAD, libstdc++ with it so that its interceptors find the
# functions they wrap: KIT_SANITIZER_PRELOAD, empty in plain builds.
set(KIT_SANITIZER_PRELOAD "")
set(kit_sanitizer_runtime "")
if(KIT_SANITIZE MATCHES "address")
  set(kit_sanitizer_runtime libasan.so)
elseif(KIT_SANITIZE MATCHES "thread")
  set(kit_sanitizer_runtime libtsan.so)
endif()
if(kit_sanitizer_runtime AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(library ${kit_sanitizer_runtime} libstdc++.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND KIT_SANITIZER_PRELOAD ${path})
  endforeach()
  string(REPLACE ";" ":" KIT_SANITIZER_PRELOAD "${KIT_SANITIZER_PRELOAD}")
endif()
