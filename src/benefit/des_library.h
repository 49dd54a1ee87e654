// The binding to the DES library stm4xw32, loaded at run time on first use:
// one 8-byte block ciphered with single or two-key triple DES, with an
// optional chaining XOR that makes a run of encrypt calls a CBC chain.
#pragma once

#include <cstddef>
#include <cstdint>

// Returned by a block operation when the library or one of its entry points
// is missing; the entry points themselves return 0 on success.
constexpr int32_t desLibraryUnavailable = -1;

// 1 once the library is loaded with both entry points, else 0. Loads at most
// once; a failed load leaves nothing open and is tried again next time.
uint8_t loadDesLibrary();

// useTriple: 16-byte key, else 8. chain: the input is XORed with what the
// output holds (the previous cipher block) before ciphering. On any failure
// the output is cleared, so no earlier block is ever taken for a result.
int32_t desEncryptBlock(uint32_t useTriple, uint32_t chain, const uint8_t *key, const uint8_t *input,
                        uint8_t *output);
int32_t desDecryptBlock(uint32_t useTriple, uint32_t chain, const uint8_t *key, const uint8_t *input,
                        uint8_t *output);

// Tests: the file name the next load looks for beside the program (null for
// the product's own), the loaded library closed first. The product never
// calls it.
void selectDesLibraryForTests(const char *fileName);

// The library is loaded from the running program's own folder, and from
// nowhere else: a library of that name planted on the search path (the
// current folder, PATH, LD_LIBRARY_PATH) would be handed every card key.

// The platform's loader, in des_library_posix.cpp / des_library_win32.cpp.
extern const char *const desLibraryDefaultName;
// The folder of the program's executable, its separator at the end, into
// folder (capacity bytes, terminated): its length, or 0 when it cannot be
// found or does not fit.
size_t programFolder(char *folder, size_t capacity);
// Opens the library at path, a full path; its own dependencies are looked
// for in its folder and the system's.
void *openDesModule(const char *path);
void *findDesEntry(void *module, const char *entryName);
void closeDesModule(void *module);
