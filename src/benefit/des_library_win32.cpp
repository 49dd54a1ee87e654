// The DES library on Windows: stm4xw32.dll by name, through the ordinary DLL
// search (the program's own folder first).
#include "benefit/des_library.h"

#include <cstring>
#include <windows.h>

const char* const desLibraryDefaultName = "stm4xw32.dll";

void* openDesModule(const char* libraryName)
{
    return LoadLibraryA(libraryName);
}

void* findDesEntry(void* module, const char* entryName)
{
    FARPROC entry = GetProcAddress(static_cast<HMODULE>(module), entryName);
    void* address = nullptr;
    static_assert(sizeof entry == sizeof address, "entry point size");
    std::memcpy(&address, &entry, sizeof address);
    return address;
}

void closeDesModule(void* module)
{
    FreeLibrary(static_cast<HMODULE>(module));
}
