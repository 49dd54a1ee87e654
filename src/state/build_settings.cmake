# The terminal's build settings: the built-in values that a deployment
# chooses, kept here and nowhere else. Each is a cache variable, so
#   cmake -DVMX_DEFAULT_SERVER=10.1.2.3 ...
# changes it; build_settings.h.in turns them into the header that the
# terminal reads. Their lengths and forms are checked where they are used
# (static_assert in state/settings.cpp and terminal/settings_menu.cpp).
set(VMX_DEFAULT_SERVER "127.0.0.1" CACHE STRING
  "Dotted IPv4 address both host addresses of the settings default to")
set(VMX_APN_TIM "tim.br" CACHE STRING "Access point name of profile 0 (TIM)")
set(VMX_APN_TIM_CREDENTIAL "tim" CACHE STRING
  "User name and password of profile 0 (TIM), at most 9 characters")
set(VMX_APN_CLARO_1 "claro.com.br" CACHE STRING "Access point name of profile 1 (CLARO)")
set(VMX_APN_CLARO_2 "generica.claro.com.br" CACHE STRING
  "Access point name of profile 2 (CLARO), the settings' default")
set(VMX_APN_CLARO_CREDENTIAL "claro" CACHE STRING
  "User name and password of profiles 1 and 2 (CLARO), at most 9 characters")
set(VMX_DEFAULT_PIN "1234" CACHE STRING "Mobile-data PIN the settings start with, four digits")
# The secrets ship with sample values, good for the emulators and the tests
# and for nothing else: everyone who has these sources knows them.
set(VMX_SAMPLE_SERVICE_ENTRY_CODE "9753")
set(VMX_SAMPLE_SERVICE_PASSWORD_SECRET "velmorandix-service")
set(VMX_SAMPLE_BENEFIT_ACCESS_CODE "27182818")
set(VMX_SAMPLE_BENEFIT_MASTER_KEYS
  "0123456789ABCDEFFEDCBA9876543210A1B2C3D4E5F60718293A4B5C6D7E8F9013579BDF02468ACE0F1E2D3C4B5A6978")

set(VMX_SERVICE_ENTRY_CODE "${VMX_SAMPLE_SERVICE_ENTRY_CODE}" CACHE STRING
  "The four keys that open the guarded settings entry")
set(VMX_SERVICE_PASSWORD_SECRET "${VMX_SAMPLE_SERVICE_PASSWORD_SECRET}" CACHE STRING
  "Secret mixed into the daily password of the guarded settings entry")

set(VMX_BENEFIT_ACCESS_CODE "${VMX_SAMPLE_BENEFIT_ACCESS_CODE}" CACHE STRING
  "The benefit cards' access code (VERIFY), eight decimal digits")
set(VMX_BENEFIT_MASTER_KEYS "${VMX_SAMPLE_BENEFIT_MASTER_KEYS}"
  CACHE STRING "The benefit scheme's master keys 0, 1 and 2: 96 hexadecimal digits")

# The secrets that still hold their sample values. A build meant for
# deployment refuses to be configured while there is any: a terminal in the
# field must never carry keys and codes that anyone with the sources can read
# (VMX_RELEASE, in cmake/options.cmake). Any other build may, and its
# packages say so (cmake/package.cmake).
set(vmx_sample_secrets)
foreach(name VMX_BENEFIT_MASTER_KEYS VMX_BENEFIT_ACCESS_CODE VMX_SERVICE_ENTRY_CODE
        VMX_SERVICE_PASSWORD_SECRET)
  string(REGEX REPLACE "^VMX_" "VMX_SAMPLE_" sample ${name})
  if("${${name}}" STREQUAL "${${sample}}")
    list(APPEND vmx_sample_secrets ${name})
  endif()
endforeach()
set(VMX_SAMPLE_SECRETS_IN_USE "${vmx_sample_secrets}" CACHE INTERNAL
  "The secrets of this build that hold their sample values")
if(VMX_RELEASE AND vmx_sample_secrets)
  list(JOIN vmx_sample_secrets ", " vmx_sample_list)
  message(FATAL_ERROR "VMX_RELEASE is on, and these secrets still hold their sample values: "
    "${vmx_sample_list}. Give each its release value, for example from a cache script "
    "kept apart from the sources (cmake -C /secure/velmorandix-release.cmake ...), "
    "as docs/deploying.md's \"A build for deployment\" shows.")
endif()

set(VMX_BUILD_SETTING_NAMES
  VMX_DEFAULT_SERVER VMX_APN_TIM VMX_APN_TIM_CREDENTIAL VMX_APN_CLARO_1 VMX_APN_CLARO_2
  VMX_APN_CLARO_CREDENTIAL VMX_DEFAULT_PIN VMX_SERVICE_ENTRY_CODE VMX_SERVICE_PASSWORD_SECRET
  VMX_BENEFIT_ACCESS_CODE VMX_BENEFIT_MASTER_KEYS
  CACHE INTERNAL "The terminal's build settings, handed on to the Windows build")

# Each value becomes a C++ string literal and travels in a CMake list: no
# quote, backslash, semicolon or control character.
foreach(name IN LISTS VMX_BUILD_SETTING_NAMES)
  if(NOT "${${name}}" MATCHES "^[A-Za-z0-9 !#%&()*+,./:<=>?@^_{|}~-]*$")
    message(FATAL_ERROR "${name} holds a character that a build setting cannot: \"${${name}}\"")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/state/build_settings.h @ONLY)
