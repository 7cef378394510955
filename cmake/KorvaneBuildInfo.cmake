# What a build says about itself (version, commit, the commit's time) and the flags that
# make its output depend on the sources alone: the same commit gives the same bytes in any
# folder, at any time (scripts/check_reproducible.sh builds twice and compares).

# --- the commit and its time ---

# Both come from git when the tree is a checkout; an exported tree (git archive) passes
# them in: -DKORVANE_COMMIT=... and SOURCE_DATE_EPOCH in the environment.
set(KORVANE_COMMIT "" CACHE STRING "Commit the build is made from (default: git rev-parse HEAD)")
set(KORVANE_BUILD_COMMIT "${KORVANE_COMMIT}")
set(KORVANE_BUILD_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
find_package(Git QUIET)
if(GIT_FOUND AND (NOT KORVANE_BUILD_COMMIT OR NOT KORVANE_BUILD_EPOCH))
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _head
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _git_result ERROR_QUIET)
  if(_git_result EQUAL 0)
    if(NOT KORVANE_BUILD_COMMIT)
      set(KORVANE_BUILD_COMMIT "${_head}")
    endif()
    if(NOT KORVANE_BUILD_EPOCH)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE KORVANE_BUILD_EPOCH
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    # A new commit must reach the version resource and the SPDX file: configure again when
    # HEAD or the branch it names moves.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _head_file
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _branch
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_watched "${_head_file}")
    if(_branch)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path "${_branch}"
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _branch_file
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND _watched "${_branch_file}")
    endif()
    foreach(_file IN LISTS _watched)
      cmake_path(ABSOLUTE_PATH _file BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
      if(EXISTS "${_file}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
      endif()
    endforeach()
  endif()
endif()
if(NOT KORVANE_BUILD_COMMIT)
  set(KORVANE_BUILD_COMMIT "unknown")
endif()
if(NOT KORVANE_BUILD_EPOCH MATCHES "^[0-9]+$")
  set(KORVANE_BUILD_EPOCH 0)
endif()
string(SUBSTRING "${KORVANE_BUILD_COMMIT}" 0 12 KORVANE_BUILD_COMMIT_SHORT)
# "1.0.0+3f2a9c41d07b": the version a player or support reads in the file's properties.
set(KORVANE_VERSION_TEXT "${PROJECT_VERSION}+${KORVANE_BUILD_COMMIT_SHORT}")
message(STATUS "Korvane ${KORVANE_VERSION_TEXT}, commit time ${KORVANE_BUILD_EPOCH}")

# --- reproducible output ---

# No absolute folder reaches the objects: file names in debug information, in
# std::source_location and __FILE__ (assertion messages), and the compile folder are
# written relative to the source tree, and the build folder gets one fixed name. GCC takes
# the last matching map, so the build folder (often inside the source tree) comes second.
add_compile_options(
  $<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
  $<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>)
# The date and time of the compile would differ on every build: none may be used.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Werror=date-time>)
# Archives without member times, owners or modes (binutils' D modifier).
foreach(_lang C CXX ASM)
  set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
if(WIN32)
  # The PE header's link time stamp would differ on every link.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
