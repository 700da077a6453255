# The Windows build (preset "windows", toolchain mingw-w64-x86_64.cmake): native 64-bit
# programs, tested under Wine.

# Each .exe runs alone on a Windows machine with nothing installed: the C++ runtime, libgcc
# and the threads library (winpthread) are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# The wide-character functions of Windows 10 and later; nothing outside src/platform/win32
# (and the tests' own win32 folders) includes windows.h.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Wine runs every test binary (ctest --preset windows) in a prefix of this build's own,
# made once before the first program runs (about 15 s), with Wine's diagnostics off.
set(QEL_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader (package wine64)")
set(QEL_WINE_SERVER /usr/lib/wine/wineserver CACHE FILEPATH "Wine's server (package wine64)")
set(QEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(QEL_WINE_ENV WINEPREFIX=${QEL_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${QEL_WINE_ENV} sh
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${QEL_WINE_LOADER} ${QEL_WINE_SERVER})

# Wine shows the host's dot files as hidden; Windows does not, so the prefix does not either.
add_custom_command(
  OUTPUT ${QEL_WINE_PREFIX}/system.reg
  COMMAND ${CMAKE_COMMAND} -E env ${QEL_WINE_ENV} ${QEL_WINE_LOADER} wineboot --init
  COMMAND ${CMAKE_COMMAND} -E env ${QEL_WINE_ENV} ${QEL_WINE_LOADER} reg add
          "HKEY_CURRENT_USER\\Software\\Wine" /v ShowDotFiles /d Y /f
  COMMAND ${CMAKE_COMMAND} -E env ${QEL_WINE_ENV} ${QEL_WINE_SERVER} --wait
  COMMENT "Making the Wine prefix of the Windows tests (${QEL_WINE_PREFIX})"
  VERBATIM)
add_custom_target(wine_prefix DEPENDS ${QEL_WINE_PREFIX}/system.reg)

# GoogleTest for the target, built from Debian's sources (package googletest) without the
# project's warning options; it names its targets GTest::gtest and GTest::gmock itself.
if(QEL_BUILD_TESTS)
  set(QEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# nlohmann_json (the tool's JSON) is headers only: Debian's package (nlohmann-json3-dev) serves
# the Windows build too. Its headers are copied into the build, so that the host's other
# headers (/usr/include) never come into a Windows compile, and a package configuration of the
# build's own names them.
set(QEL_HOST_NLOHMANN_JSON /usr/include/nlohmann CACHE PATH "nlohmann_json's headers (host)")
set(QEL_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(COPY ${QEL_HOST_NLOHMANN_JSON} DESTINATION ${QEL_WINDOWS_HEADERS})
set(QEL_NLOHMANN_JSON_CONFIG ${CMAKE_BINARY_DIR}/cmake/nlohmann_json)
file(WRITE ${QEL_NLOHMANN_JSON_CONFIG}/nlohmann_jsonConfig.cmake
     "if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES \"${QEL_WINDOWS_HEADERS}\")
endif()
")
file(WRITE ${QEL_NLOHMANN_JSON_CONFIG}/nlohmann_jsonConfigVersion.cmake
     "set(PACKAGE_VERSION 3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
")
set(nlohmann_json_DIR ${QEL_NLOHMANN_JSON_CONFIG} CACHE PATH "nlohmann_json for the Windows build"
    FORCE)
