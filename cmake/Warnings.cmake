# Warnings for every target of the project; PRIMESEARCH_WERROR makes them fatal (CI).
option(PRIMESEARCH_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic)
if(PRIMESEARCH_WERROR)
  add_compile_options(-Werror)
endif()
