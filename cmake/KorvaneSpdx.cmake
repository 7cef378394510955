# korvane_spdx(TARGET): after every link of TARGET, writes <program>.spdx.json beside it
# (tools/spdx/make_spdx.py): the libraries the program links or carries, as this build
# found them, with their versions, Debian source packages and licences.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KORVANE_PUBLISHER "Korvane developers" CACHE STRING
    "Publisher's name: the Company field of korvane.exe's version resource and the supplier in its SPDX file")

function(korvane_spdx target)
  # One file of the library as the build used it: its Debian package (or the Windows
  # cache's stamp) names where it came from.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                  OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                  OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_target_property(_curl_include CURL::libcurl INTERFACE_INCLUDE_DIRECTORIES)
  list(GET _curl_include 0 _curl_include)
  find_file(_curl_version_header curl/curlver.h PATHS ${_curl_include} NO_DEFAULT_PATH NO_CACHE REQUIRED)
  find_file(_freetype_header freetype/freetype.h PATHS ${FREETYPE_INCLUDE_DIR_freetype2}
            NO_DEFAULT_PATH NO_CACHE REQUIRED)

  macro(_linked how_var library)
    if("${library}" MATCHES "\\.a$")
      set(${how_var} STATIC_LINK)
    else()
      set(${how_var} DYNAMIC_LINK)
    endif()
  endmacro()
  _linked(_sodium_how "${KORVANE_SODIUM_LIBRARY}")
  _linked(_zstd_how "${KORVANE_ZSTD_LIBRARY}")

  set(_components
    "libcurl|CONTAINS|${_curl_version_header}|${KORVANE_EMBEDDED_CURL}")
  if(WIN32)
    # libcurl.dll carries the static zlib of Debian's libz-mingw-w64-dev
    # (scripts/build_windows_deps.sh); FreeType is linked in.
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libz.a
                    OUTPUT_VARIABLE _zlib OUTPUT_STRIP_TRAILING_WHITESPACE)
    cmake_path(GET _zlib PARENT_PATH _zlib_lib)
    cmake_path(GET _zlib_lib PARENT_PATH _zlib_root)
    list(APPEND _components
      "zlib|STATIC_LINK@libcurl|${_zlib_root}/include/zlib.h|${_zlib}"
      "FreeType|STATIC_LINK|${_freetype_header}|${_freetype_header}")
  else()
    # The text code binds libfreetype.so.6 on first use (src/window/gui_libraries_linux.txt).
    list(APPEND _components "FreeType|DYNAMIC_LINK|${_freetype_header}|${_freetype_header}")
  endif()
  list(APPEND _components
    "libsodium|${_sodium_how}|${KORVANE_SODIUM_INCLUDE_DIR}/sodium/version.h|${KORVANE_SODIUM_LIBRARY}"
    "zstd|${_zstd_how}|${KORVANE_ZSTD_INCLUDE_DIR}/zstd.h|${KORVANE_ZSTD_LIBRARY}")
  if(WIN32 OR NOT KORVANE_SANITIZE)
    # Both builds link the C++ and compiler runtimes statically (KorvanePlatform.cmake and
    # src/updater/CMakeLists.txt); the sanitizer builds leave them shared and ship nothing.
    list(APPEND _components
      "libstdc++|STATIC_LINK|package|${_libstdcxx}"
      "libgcc|STATIC_LINK|package|${_libgcc}")
  endif()
  if(WIN32)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libwinpthread.a
                    OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=crt2.o
                    OUTPUT_VARIABLE _crt OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND _components
      "winpthreads|STATIC_LINK|package|${_winpthread}"
      "mingw-w64 runtime|STATIC_LINK|package|${_crt}")
    set(_platform windows)
  else()
    set(_platform linux)
  endif()

  set(_arguments "")
  foreach(_component IN LISTS _components)
    list(APPEND _arguments "--component=${_component}")
  endforeach()
  list(GET KORVANE_UPDATE_URL 0 _site)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/spdx/make_spdx.py
            --out $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.spdx.json
            --program $<TARGET_FILE_NAME:${target}> --version ${KORVANE_VERSION_TEXT}
            --commit ${KORVANE_BUILD_COMMIT} --epoch ${KORVANE_BUILD_EPOCH}
            --platform ${_platform} --publisher "${KORVANE_PUBLISHER}"
            --namespace "${_site}/spdx"
            ${_arguments}
    COMMENT "SPDX file of ${target}"
    VERBATIM)
endfunction()
