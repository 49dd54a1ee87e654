# What `cmake --install` puts where, for both editions; the packages of
# cmake/package.cmake are made from it. The emulators, tests and benches stay
# in the build tree.
#
# Linux, under the prefix (GNUInstallDirs):
#   lib/libvelmorandix.so.1.0.2, .so.1 (its SONAME) and .so
#   include/velmorandix.h
#   lib/pkgconfig/velmorandix.pc
#   lib/cmake/velmorandix/: find_package(velmorandix) gives velmorandix::velmorandix
#   bin/velmorandix                   the command-line tool
#   bin/velmorandix-terminal-conf     writes a terminal's settings file
#   lib/velmorandix/velmorandix-terminal and lib/velmorandix/libstm4xw32.so:
#       the terminal loads the DES library from its own executable's folder
#       and from nowhere else, so the two share a private folder, and
#   bin/velmorandix-terminal          a relative link to that launcher; the
#       launcher finds its folder through /proc/self/exe, which the link
#       resolves to the private folder
#   share/doc/velmorandix/            README.md, CHANGELOG.md, docs/ (the guides
#                                     the README links to), bindings/
#   share/man/man1/                   the three programs' manual pages, gzipped
#       (man/: made from their --help)
#
# Windows (the cross build), flat, as the zip unpacks: the DLL, its import
# libraries (velmorandix.dll.a for mingw-w64, velmorandix.def for Microsoft's
# lib /def), the terminal and stm4xw32.dll side by side, the Pascal example
# built (velmorandix-example.exe, when there is Free Pascal for Windows),
# include/, bindings/, README.txt and CHANGELOG.md.

# What a build with any secret at its sample value says of itself, at the
# top of the zip's README.txt, of the .deb's description, and when it is
# packaged (cmake/package.cmake).
set(VMX_SAMPLE_SECRETS_WARNING)
set(VMX_SAMPLE_SECRETS_NOTICE)
if(VMX_SAMPLE_SECRETS_IN_USE)
  list(JOIN VMX_SAMPLE_SECRETS_IN_USE ", " vmx_sample_list)
  set(VMX_SAMPLE_SECRETS_WARNING "WARNING: SAMPLE SECRETS. This build holds the sample values of
secrets that anyone with the sources knows: ${vmx_sample_list}.
It is for the emulators and for tests: never put it in the field. A build
for deployment gives every secret its own value (-DVMX_RELEASE=ON).")
  # README.txt is a Windows text file: its lines end in CR LF.
  string(REPLACE "\n" "\r\n" VMX_SAMPLE_SECRETS_NOTICE "${VMX_SAMPLE_SECRETS_WARNING}\n\n")
endif()

# The bindings' files are for an integrator to copy into a project: what
# is there when the tree is installed, each folder as it stands.
function(vmx_install_bindings destination)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/ DESTINATION ${destination} OPTIONAL
    FILES_MATCHING PATTERN "*.cs" PATTERN "*.pas" PATTERN "*.dpr")
endfunction()

if(WIN32)
  install(TARGETS velmorandix RUNTIME DESTINATION . ARCHIVE DESTINATION .)
  # Files, not targets: the DES library's own import library stays out.
  install(PROGRAMS $<TARGET_FILE:velmorandix-terminal> $<TARGET_FILE:stm4xw32> DESTINATION .)
  # The Pascal example, built, beside the DLL it loads (windows/CMakeLists.txt).
  if(VMX_WINDOWS_EXAMPLE)
    install(PROGRAMS ${VMX_WINDOWS_EXAMPLE} DESTINATION .)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/windows/velmorandix.def DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/include/velmorandix.h DESTINATION include)
  vmx_install_bindings(bindings)
  # The first page an integrator reads, with the warning of a build that
  # carries the sample secrets at its top.
  configure_file(${PROJECT_SOURCE_DIR}/windows/README.txt.in
    ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . OPTIONAL)
  return()
endif()

set(vmx_private_dir ${CMAKE_INSTALL_LIBDIR}/velmorandix)
set(vmx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velmorandix)

# The tool finds the library in the prefix's own lib folder wherever the
# prefix is moved; nothing of the build tree is left in any program.
file(RELATIVE_PATH vmx_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(velmorandix-cli PROPERTIES INSTALL_RPATH "$ORIGIN/${vmx_bin_to_lib}")

install(TARGETS velmorandix EXPORT velmorandix-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/velmorandix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS velmorandix-cli velmorandix-terminal-conf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velmorandix-terminal RUNTIME DESTINATION ${vmx_private_dir})
install(TARGETS stm4xw32 LIBRARY DESTINATION ${vmx_private_dir} NAMELINK_SKIP)

# bin/velmorandix-terminal -> ../lib/velmorandix/velmorandix-terminal, made
# in the build tree and installed as the link it is.
file(RELATIVE_PATH vmx_bin_to_private /prefix/${CMAKE_INSTALL_BINDIR}
  /prefix/${vmx_private_dir}/velmorandix-terminal)
set(vmx_terminal_link ${PROJECT_BINARY_DIR}/install-links/velmorandix-terminal)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-links)
file(CREATE_LINK ${vmx_bin_to_private} ${vmx_terminal_link} SYMBOLIC)
install(FILES ${vmx_terminal_link} DESTINATION ${CMAKE_INSTALL_BINDIR})

# pkg-config: velmorandix.pc, its paths relative to where it lies, so that
# a prefix moved or unpacked elsewhere still holds.
file(RELATIVE_PATH VMX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmorandix.pc.in
  ${PROJECT_BINARY_DIR}/velmorandix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velmorandix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The CMake package: velmorandix-config.cmake, its version file (any 1.x
# asks satisfied by 1.0.2, none of 2.x) and the exported target.
include(CMakePackageConfigHelpers)
install(EXPORT velmorandix-targets NAMESPACE velmorandix:: DESTINATION ${vmx_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmorandix-config.cmake.in
  ${PROJECT_BINARY_DIR}/velmorandix-config.cmake INSTALL_DESTINATION ${vmx_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmorandix-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmorandix-config.cmake
  ${PROJECT_BINARY_DIR}/velmorandix-config-version.cmake DESTINATION ${vmx_cmake_dir})

install(FILES ${VMX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
vmx_install_bindings(${CMAKE_INSTALL_DOCDIR}/bindings)
