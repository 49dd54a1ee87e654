// The DES library on POSIX: libstm4xw32.so by its bare name, found through
// the program's rpath ($ORIGIN: beside the program) or the system's search.
#include "benefit/des_library.h"

#include <dlfcn.h>

const char* const desLibraryDefaultName = "libstm4xw32.so";

void* openDesModule(const char* libraryName)
{
    return dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
}

void* findDesEntry(void* module, const char* entryName)
{
    return dlsym(module, entryName);
}

void closeDesModule(void* module)
{
    dlclose(module);
}
