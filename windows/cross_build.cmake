# The Windows edition beside the Linux build: velmorandix.dll and
# velmorandix-terminal.exe (with the programs that prove them under Wine),
# cross-built with mingw-w64 into windows-dll/ of this build, which
# scripts/package makes the zip from. Included by the top-level
# CMakeLists.txt whether or not the tests are built.
#
# Without mingw-w64 there is no Windows edition, unless VMX_REQUIRE_WINE is on
# (CI): then configuring fails. A sanitized build makes none: the cross build
# ignores the sanitizer, so it would only repeat the plain build's.
#
# For the Wine and package tests this sets VMX_CROSS_BIN (the cross build's
# bin/ folder), VMX_CROSS_FPC (the Free Pascal for Windows folder) and
# VMX_CROSS_EXAMPLE (the Pascal example the zip carries), each empty when it
# is not made.
set(VMX_CROSS_BIN)
set(VMX_CROSS_FPC)
set(VMX_CROSS_EXAMPLE)
if(VMX_SANITIZE)
  return()
endif()

find_program(VMX_MINGW_CXX i686-w64-mingw32-g++)

# Free Pascal for 32-bit Windows: built once into the build tree from
# Debian's Free Pascal sources (bindings/delphi/fpc-win32.sh, some 25
# seconds), then reused. The cross build below compiles the Pascal example
# with it (velmorandix-example.exe, which the zip carries), and the Wine
# tests a program of the remaining calls.
find_program(VMX_FPC fpc)
set(fpc_missing "")
if(NOT VMX_FPC)
  set(fpc_missing "fpc not found (fp-compiler)")
else()
  execute_process(COMMAND ${VMX_FPC} -iV OUTPUT_VARIABLE fpc_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE fpc_result)
  if(NOT fpc_result EQUAL 0 OR NOT EXISTS /usr/share/fpcsrc/${fpc_version}/rtl/win32/system.pp)
    set(fpc_missing "no Free Pascal ${fpc_version} sources in /usr/share/fpcsrc (fpc-source)")
  endif()
endif()
if(fpc_missing AND VMX_REQUIRE_WINE)
  message(FATAL_ERROR "${fpc_missing}, and VMX_REQUIRE_WINE is on: "
                      "install fp-compiler and fpc-source (scripts/install-deps --all)")
endif()
if(fpc_missing)
  message(STATUS "${fpc_missing}: the Pascal programs for Windows are not built, the zip has "
                 "no velmorandix-example.exe and the Pascal Wine test is skipped")
elseif(VMX_MINGW_CXX)
  set(VMX_CROSS_FPC ${CMAKE_BINARY_DIR}/fpc-win32)
  set(fpc_win32_script ${PROJECT_SOURCE_DIR}/bindings/delphi/fpc-win32.sh)
  add_custom_command(OUTPUT ${VMX_CROSS_FPC}/built.stamp
    COMMAND bash ${fpc_win32_script} ${VMX_CROSS_FPC}
    COMMAND ${CMAKE_COMMAND} -E touch ${VMX_CROSS_FPC}/built.stamp
    DEPENDS ${fpc_win32_script}
    COMMENT "Free Pascal for i386-win32 in ${VMX_CROSS_FPC}"
    VERBATIM)
  add_custom_target(fpc_win32 ALL DEPENDS ${VMX_CROSS_FPC}/built.stamp)
endif()

if(NOT VMX_MINGW_CXX)
  if(VMX_REQUIRE_WINE)
    message(FATAL_ERROR "i686-w64-mingw32-g++ not found, and VMX_REQUIRE_WINE is on: "
                        "install g++-mingw-w64-i686 (scripts/install-deps --all)")
  endif()
  message(STATUS "i686-w64-mingw32-g++ not found: velmorandix.dll is not built and its Wine tests are skipped")
  return()
endif()

include(ExternalProject)
set(cross_build ${CMAKE_BINARY_DIR}/windows-dll)
set(VMX_CROSS_BIN ${cross_build}/bin)
# The terminal's build settings hold for both editions.
set(build_setting_args)
foreach(name IN LISTS VMX_BUILD_SETTING_NAMES)
  list(APPEND build_setting_args "-D${name}=${${name}}")
endforeach()
# The Pascal example for the zip, when there is a compiler for it: built by
# the cross build, after the compiler.
set(example_args -DVMX_FPC_WIN32=)
set(example_depends)
if(VMX_CROSS_FPC)
  set(example_args -DVMX_FPC_WIN32=${VMX_CROSS_FPC}/bin/fpc-win32)
  set(example_depends DEPENDS fpc_win32)
  set(VMX_CROSS_EXAMPLE ${VMX_CROSS_BIN}/velmorandix-example.exe)
endif()
ExternalProject_Add(velmorandix_dll
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${cross_build}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
    -DCMAKE_BUILD_TYPE=Release
    ${build_setting_args}
    -DVMX_RELEASE=${VMX_RELEASE}
    -DVMX_WERROR=${VMX_WERROR}
    ${example_args}
  ${example_depends}
  INSTALL_COMMAND ""
  # The sources are this tree's, and only the cross build's own ninja knows
  # which of them each file depends on: every build runs it, and it rebuilds
  # what a change touches and nothing when nothing changed (a fraction of a
  # second). No list of sources is kept twice for a stamp.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${VMX_CROSS_BIN}/velmorandix.dll ${VMX_CROSS_BIN}/vmx-dll-host.exe
    ${VMX_CROSS_BIN}/velmorandix-terminal.exe ${VMX_CROSS_BIN}/vmx-private-files-check.exe
    ${VMX_CROSS_EXAMPLE})
