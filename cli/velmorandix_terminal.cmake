# The recharge terminal, velmorandix-terminal (velmorandix-terminal.exe in
# the Windows build): the terminal application on the library's own code, one
# definition for both editions. The shared library keeps exactly its eight
# exports; each edition adds only its platform edge (threads, Winsock, the
# runtime linked in) where it includes this file.
add_executable(velmorandix-terminal ${CMAKE_CURRENT_LIST_DIR}/terminal_main.cpp)
target_link_libraries(velmorandix-terminal PRIVATE velmorandix_core velmorandix_terminal)
# The DES library is loaded from beside the launcher, and from nowhere else.
add_dependencies(velmorandix-terminal stm4xw32)
