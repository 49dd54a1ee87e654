# Every switch of the build, in one place. The terminal's build settings
# (addresses, access point names, secrets) are values, not switches: they
# live in src/state/build_settings.cmake.

option(VMX_TESTS "Build the tests" ON)

# Warnings as errors: on in scripts/test (and so in CI), for the Linux build
# and the DLL's cross build alike, so that no warning lands.
option(VMX_WERROR "Treat compiler warnings as errors" OFF)

option(VMX_SANITIZE "Build everything with address and undefined-behaviour sanitizers" OFF)

# One libFuzzer executable per parser of outside bytes (clang). Fuzzing runs
# under the sanitizers, so a fuzz build has them on; it does so in this run
# only, without writing the cache, so that turning VMX_FUZZ off again leaves
# VMX_SANITIZE as it was chosen.
option(VMX_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
if(VMX_FUZZ)
  set(VMX_SANITIZE ON)
endif()

# The DLL's cross build with mingw-w64 and its runs under Wine are skipped
# when the tools are missing, unless this is on (CI): then a DLL that cannot
# be built or run fails the build or the tests. The same holds for the
# bindings' example programs and their compilers (Mono, Free Pascal): with
# this on, every tool a test needs must be there.
option(VMX_REQUIRE_WINE "Fail instead of skipping when the DLL cannot be built or run under Wine, or a binding's compiler is missing" OFF)

# A build meant for deployment: it refuses to be configured while any secret
# still holds its sample value (see src/state/build_settings.cmake).
option(VMX_RELEASE "A build for deployment: every secret must be given its release value" OFF)
