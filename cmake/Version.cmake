# The version a build reports (manual page, package): the project's version
# at its release tag, and after it the commits since and the commit, so that
# a build of main never passes for the release:
#   0.1.0              the commit tagged v0.1.0, or a source archive (no .git)
#   0.1.0+12.g1a2b3c4  12 commits after v0.1.0 (counted from the first commit
#                      while the tag is missing), .dirty with uncommitted changes
# SemVer reads the part after + as build metadata; Debian sorts 0.1.0+12.g...
# after 0.1.0 and after 0.1.0+11.g..., so a later build of main upgrades an
# earlier one. Read at configure time; the configure runs again when HEAD moves.
set(version ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_commit
                  ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
                  OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --git-common-dir
                  OUTPUT_VARIABLE common_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  get_filename_component(common_dir ${common_dir} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  if(NOT no_commit)
    set(tag v${PROJECT_VERSION})
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-list --count ${tag}..HEAD
                    OUTPUT_VARIABLE since OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_tag
                    ERROR_QUIET)
    if(no_tag)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-list --count HEAD
                      OUTPUT_VARIABLE since OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} status --porcelain
                            --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(no_tag OR since GREATER 0 OR changes)
      set(version ${PROJECT_VERSION}+${since}.g${commit})
    endif()
    if(changes)
      string(APPEND version .dirty)
    endif()
    # A commit or a checkout moves HEAD or its log; a tag lands in refs/tags.
    foreach(moved ${git_dir}/HEAD ${git_dir}/logs/HEAD ${common_dir}/packed-refs
                  ${common_dir}/refs/tags)
      if(EXISTS ${moved})
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${moved})
      endif()
    endforeach()
  endif()
endif()
set(PRIMESEARCH_VERSION ${version} CACHE INTERNAL "The version this tree reports")
message(STATUS "primesearch version ${PRIMESEARCH_VERSION}")
