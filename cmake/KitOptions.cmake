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
