# The version set in CMakeLists.txt is the one CITATION.cff and CHANGELOG.md
# give, which cannot take it from the build.
#   cmake -DSOURCE_DIR=... -DVERSION=... -P release_version.cmake
file(STRINGS ${SOURCE_DIR}/CITATION.cff cited REGEX "^version:")
if(NOT cited STREQUAL "version: \"${VERSION}\"")
  message(FATAL_ERROR "CITATION.cff says '${cited}', CMakeLists.txt version ${VERSION}")
endif()
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md logged REGEX "^## \\[${VERSION}\\] - ")
if(NOT logged)
  message(FATAL_ERROR "CHANGELOG.md has no section '## [${VERSION}] - DATE'")
endif()
