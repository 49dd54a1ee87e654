// The DES library binding, loaded on first use: one 8-byte block at a time.

#include "benefit/des_library.h"

#include "benefit/des/stm4xw32.h"

#include <cstring>

namespace {

void *libraryHandle = nullptr;
StmCipherEntry singleEntry = nullptr;
StmCipherEntry tripleEntry = nullptr;
uint8_t libraryLoaded = 0;
const char *libraryName = nullptr;

constexpr int desBlockSize = 8;

StmCipherEntry entryAt(void *module, const char *entryName)
{
    StmCipherEntry entry = nullptr;
    void *address = findDesEntry(module, entryName);
    // Object pointer to function pointer: copied, as the loaders hand it out.
    static_assert(sizeof entry == sizeof address, "entry point size");
    std::memcpy(&entry, &address, sizeof entry);
    return entry;
}

void forgetLibrary()
{
    if (libraryHandle) {
        closeDesModule(libraryHandle);
    }
    libraryHandle = nullptr;
    singleEntry = nullptr;
    tripleEntry = nullptr;
    libraryLoaded = 0;
}

int32_t cipherBlock(int32_t direction, uint32_t useTriple, uint32_t chain, const uint8_t *key,
                    const uint8_t *input, uint8_t *output)
{
    if (!output) {
        return desLibraryUnavailable;
    }
    if (!key || !input || (!libraryLoaded && !loadDesLibrary())) {
        std::memset(output, 0, desBlockSize);
        return desLibraryUnavailable;
    }
    // Nine bytes each: a block and the terminating zero the library expects.
    uint8_t workingInput[desBlockSize + 1] = {};
    const uint8_t zeroChaining[desBlockSize + 1] = {};
    for (int i = 0; i < desBlockSize; ++i) {
        workingInput[i] = chain ? static_cast<uint8_t>(input[i] ^ output[i]) : input[i];
    }
    int32_t outputWord = 0;
    StmCipherEntry entry = useTriple ? tripleEntry : singleEntry;
    int32_t result =
        entry(direction, 1, 0, key, zeroChaining, desBlockSize, workingInput, &outputWord, output);
    std::memset(workingInput, 0, sizeof workingInput);
    if (result != 0) {
        std::memset(output, 0, desBlockSize);
    }
    return result;
}

// The library named fileName in the program's folder; null when the folder
// is unknown, the path too long, or fileName more than a file's name.
void *openBesideProgram(const char *fileName)
{
    char path[1024];
    const size_t folderLength = programFolder(path, sizeof path);
    const size_t nameLength = std::strlen(fileName);
    if (folderLength == 0 || nameLength == 0 || folderLength + nameLength >= sizeof path ||
        std::strpbrk(fileName, "/\\:") != nullptr) {
        return nullptr;
    }
    std::memcpy(path + folderLength, fileName, nameLength + 1);
    return openDesModule(path);
}

}  // namespace

uint8_t loadDesLibrary()
{
    if (libraryLoaded) {
        return 1;
    }
    void *module = openBesideProgram(libraryName ? libraryName : desLibraryDefaultName);
    if (!module) {
        return 0;
    }
    libraryHandle = module;
    singleEntry = entryAt(module, "STM_SingleDES");
    tripleEntry = entryAt(module, "STM_TripleDES");
    if (!singleEntry || !tripleEntry) {
        // Closed again so that the retry at the next block opens it afresh.
        forgetLibrary();
        return 0;
    }
    libraryLoaded = 1;
    return 1;
}

int32_t desEncryptBlock(uint32_t useTriple, uint32_t chain, const uint8_t *key, const uint8_t *input,
                        uint8_t *output)
{
    return cipherBlock(0, useTriple, chain, key, input, output);
}

int32_t desDecryptBlock(uint32_t useTriple, uint32_t chain, const uint8_t *key, const uint8_t *input,
                        uint8_t *output)
{
    return cipherBlock(1, useTriple, chain, key, input, output);
}

void selectDesLibraryForTests(const char *fileName)
{
    forgetLibrary();
    libraryName = fileName;
}
