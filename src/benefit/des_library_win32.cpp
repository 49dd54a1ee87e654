// The DES library on Windows: stm4xw32.dll from the program's own folder,
// opened by its full path. Its dependencies are looked for in that folder
// and in the system's, never in the current folder or on PATH.
#include "benefit/des_library.h"

#include <cstring>
#include <windows.h>

const char *const desLibraryDefaultName = "stm4xw32.dll";

size_t programFolder(char *folder, size_t capacity)
{
    if (capacity < 2 || capacity > MAXDWORD) {
        return 0;
    }
    const DWORD length = GetModuleFileNameA(nullptr, folder, static_cast<DWORD>(capacity));
    if (length == 0 || length >= capacity) {
        return 0;  // unknown, or cut short
    }
    char *separator = nullptr;
    for (char *at = folder; *at != '\0'; ++at) {
        if (*at == '\\' || *at == '/') {
            separator = at;
        }
    }
    if (separator == nullptr) {
        return 0;
    }
    separator[1] = '\0';
    return static_cast<size_t>(separator + 1 - folder);
}

void *openDesModule(const char *path)
{
    HMODULE module =
        LoadLibraryExA(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system that predates those flags: the full path, and the
        // library's folder first for what it loads in turn.
        module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return module;
}

void *findDesEntry(void *module, const char *entryName)
{
    FARPROC entry = GetProcAddress(static_cast<HMODULE>(module), entryName);
    void *address = nullptr;
    static_assert(sizeof entry == sizeof address, "entry point size");
    std::memcpy(&address, &entry, sizeof address);
    return address;
}

void closeDesModule(void *module)
{
    FreeLibrary(static_cast<HMODULE>(module));
}
