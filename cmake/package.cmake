# The packages, made by CPack from the install rules (cmake/install.cmake):
# the Linux build makes velmorandix_1.0.2_amd64.deb, the Windows cross build
# velmorandix-1.0.2-win32.zip. scripts/package makes both from the built
# trees, into one folder.
#
# A build whose secrets hold any sample value (src/state/build_settings.cmake)
# still packages, for the emulators and tests, but says so wherever one looks:
# the file names end in -SAMPLE-SECRETS, the .deb's description and the zip's
# README.txt begin with the warning, and cpack prints it.

set(CPACK_PACKAGE_NAME velmorandix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR velmorandix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Reads and recharges SPTrans transit cards on a serial card reader")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The programs and libraries shipped without their debugging sections.
set(CPACK_STRIP_FILES ON)

set(vmx_package_marker)
if(VMX_SAMPLE_SECRETS_IN_USE)
  set(vmx_package_marker -SAMPLE-SECRETS)
  # Read by cpack when it runs, so that every package made is announced.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-warning.cmake)
  string(REPLACE "\n" " " vmx_warning_line "${VMX_SAMPLE_SECRETS_WARNING}")
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "message(WARNING [[${vmx_warning_line}]])\n")
else()
  file(REMOVE ${PROJECT_BINARY_DIR}/package-warning.cmake)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velmorandix-${PROJECT_VERSION}-win32${vmx_package_marker})
  # The zip unpacks into one folder of its name.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE vmx_deb_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(vmx_deb_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${vmx_deb_arch})
  endif()
  set(CPACK_DEBIAN_FILE_NAME
    velmorandix_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}${vmx_package_marker}.deb)
  set(VMX_PACKAGE_MAINTAINER "velmorandix developers" CACHE STRING
    "The .deb's Maintainer field: who answers for the package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VMX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The description: its summary line and the text below it, both led by
  # the warning.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The library libvelmorandix.so with its header, pkg-config file and
CMake package; the command-line tool velmorandix; the recharge terminal
velmorandix-terminal with its DES library, and velmorandix-terminal-conf,
which writes its settings; their manual pages.")
  if(VMX_SAMPLE_SECRETS_IN_USE)
    string(PREPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY "SAMPLE SECRETS, not for the field: ")
    string(PREPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "${VMX_SAMPLE_SECRETS_WARNING}\n\n")
  endif()
  # What the programs and libraries load, found by dpkg-shlibdeps where it
  # can run: the C library, and Nettle for the DES library (the C++ code
  # takes nothing from libstdc++ at run time).
  find_program(VMX_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(VMX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libnettle8")
  endif()
  # CPack adds the postinst and postrm that run ldconfig, for the library
  # in /usr/lib.
endif()

include(CPack)
