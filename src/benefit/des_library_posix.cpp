// The DES library on POSIX: libstm4xw32.so from the program's own folder,
// opened by its full path, so the loader searches nowhere else for it.
#include "benefit/des_library.h"

#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

const char *const desLibraryDefaultName = "libstm4xw32.so";

size_t programFolder(char *folder, size_t capacity)
{
    if (capacity < 2) {
        return 0;
    }
    const ssize_t length = readlink("/proc/self/exe", folder, capacity - 1);
    if (length <= 0 || static_cast<size_t>(length) >= capacity - 1) {
        return 0;  // unknown, or perhaps cut short
    }
    folder[length] = '\0';
    char *slash = std::strrchr(folder, '/');
    if (slash == nullptr) {
        return 0;
    }
    slash[1] = '\0';
    return static_cast<size_t>(slash + 1 - folder);
}

void *openDesModule(const char *path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *findDesEntry(void *module, const char *entryName)
{
    return dlsym(module, entryName);
}

void closeDesModule(void *module)
{
    dlclose(module);
}
