# vmx_des_library_beside(<target>...): puts the DES library beside programs
# of the current folder that cipher with it. The benefit layer loads it from
# its program's own folder and nowhere else, so a test program needs its copy
# there, as the terminal launcher has the library beside itself.
function(vmx_des_library_beside)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/libstm4xw32.so)
  string(MD5 folder_key "${CMAKE_CURRENT_BINARY_DIR}")
  set(copy_target vmx_des_library_${folder_key})
  if(NOT TARGET ${copy_target})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:stm4xw32> ${copy}
      DEPENDS stm4xw32
      COMMENT "The DES library beside the programs of ${CMAKE_CURRENT_BINARY_DIR}")
    add_custom_target(${copy_target} DEPENDS ${copy})
  endif()
  foreach(target IN LISTS ARGN)
    add_dependencies(${target} ${copy_target})
  endforeach()
endfunction()
