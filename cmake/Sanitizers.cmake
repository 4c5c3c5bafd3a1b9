# PRIMESEARCH_SANITIZE=address;undefined or thread: instrument every target.
if(PRIMESEARCH_SANITIZE)
  foreach(san IN LISTS PRIMESEARCH_SANITIZE)
    add_compile_options(-fsanitize=${san})
    add_link_options(-fsanitize=${san})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -g)
  # GCC 12 instrumented code warns about std::function inside std::regex
  # (maybe-uninitialized) where nothing is uninitialised.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if("undefined" IN_LIST PRIMESEARCH_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
