# Warnings for every target of the project; PRIMESEARCH_WERROR makes them fatal (CI).
add_compile_options(-Wall -Wextra -Wpedantic)
if(PRIMESEARCH_WERROR)
  add_compile_options(-Werror)
endif()
