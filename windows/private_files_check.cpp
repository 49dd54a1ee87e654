// vmx-private-files-check.exe: makes, in the current folder, the files that
// hold secrets as the terminal makes them: the settings (the PIN and the
// access point password) and a trace file; and beside them, for contrast, a
// file created with the default access. Exit status 0 when all three were
// made. Whoever runs it then looks at who may read them: under Wine, which
// keeps a new file's access list as its Unix mode, the two secret files give
// others nothing and the contrast file lets others read it
// (private_files_wine_test.sh).
#include "reader/trace.h"
#include "state/settings.h"

#include <cstdio>
#include <cstdlib>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main()
{
    TerminalSettings settings{};
    setDefaultSettings(settings);
    if (saveSettings(settings) != 0) {
        std::printf("FAIL the settings could not be saved\n");
        return 1;
    }
    _putenv("VELMORANDIX_TRACE=private.trace");
    traceReconfigure();
    tracePort("COM1 opened");
    traceClose();
    HANDLE contrast = CreateFileA("default-access.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (contrast == INVALID_HANDLE_VALUE) {
        std::printf("FAIL the contrast file could not be made\n");
        return 1;
    }
    CloseHandle(contrast);
    if (GetFileAttributesA("private.trace") == INVALID_FILE_ATTRIBUTES) {
        std::printf("FAIL no trace file\n");
        return 1;
    }
    std::printf("ok %s, private.trace and default-access.txt made\n", kSettingsFileName);
    return 0;
}
