# The hardening a Debian package's program is built with: the flags that
# dpkg-buildflags gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all on
# Debian 12 (fortified libc calls, stack protector, format checks, read-only
# relocations bound at start-up), without its -O2 -g, since the build type
# sets those. Only package builds (PRIMESEARCH_PACKAGE) take them; lintian
# holds the package to them.
if(NOT PRIMESEARCH_PACKAGE)
  return()
endif()
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=3>)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(-Wl,-z,relro -Wl,-z,now)
