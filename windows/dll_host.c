/*
 * vmx-dll-host: a Windows host program that loads velmorandix.dll the way
 * point-of-sale software does (LoadLibrary, then GetProcAddress for each of
 * the eight exports) and drives it as its standard input says:
 *
 *   vmx-dll-host.exe PARAMS [DLL] <commands
 *
 *   PARAMS  the initApplication parameter string, e.g. "0;0;0;1:9600,8,0,0"
 *   DLL     the library to load (default: velmorandix.dll beside this program)
 *
 * It first reports the export table and the converters, then takes one
 * command a line until "close" or the end of its input:
 *
 *   init          initApplication(PARAMS)
 *   has-card      hasCard
 *   read          readCardSPTrans
 *   write TEXT    writeCardSPTrans with the recharge text, for the serial of
 *                 the last has-card or read
 *   close         closeApplication, and the end
 *
 * It prints one line per step, "step status key value ...", each on a line of
 * its own (the library's operator messages come in between):
 *
 *   loaded PATH
 *   exports N name,name,...        names in the DLL's export table
 *   version TEXT                   getVersionInfo
 *   hex TEXT COUNT                 hexaToAsc of 00 AB FF
 *   bytes HEX COUNT                ascToHexa of "0AB" and of "ab"
 *   has-card-null STATUS           hasCard(NULL)
 *   ready                          waiting for the commands
 *   init STATUS
 *   has-card STATUS serial N
 *   read STATUS serial N value1 N value2 N
 *   image HEX                      the image of a read that succeeded
 *   write STATUS value1 N value2 N
 *   close STATUS
 *   unknown-command TEXT
 *
 * Exit status: 0 when the library loaded and every export resolved (the
 * statuses are for the caller to judge), 1 when it did not load, 2 when an
 * export is missing, 3 for bad arguments.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "velmorandix.h"

/* A recharge text holds at most 2000 hexadecimal digits; the line buffer
 * leaves room for a longer one, to pass it on for the library to refuse. */
enum { kRechargeLineSize = 4096 };

static __typeof__(&initApplication) vmxInitApplication;
static __typeof__(&closeApplication) vmxCloseApplication;
static __typeof__(&hasCard) vmxHasCard;
static __typeof__(&readCardSPTrans) vmxReadCardSPTrans;
static __typeof__(&writeCardSPTrans) vmxWriteCardSPTrans;
static __typeof__(&getVersionInfo) vmxGetVersionInfo;
static __typeof__(&hexaToAsc) vmxHexaToAsc;
static __typeof__(&ascToHexa) vmxAscToHexa;

/* Each report stands on a line of its own: the library's messages begin with
 * a line break and do not end with one. */
static void report(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fputc('\n', stdout);
    vfprintf(stdout, format, arguments);
    fputc('\n', stdout);
    va_end(arguments);
    fflush(stdout);
}

static int resolve(HMODULE module, const char *name, FARPROC *entry)
{
    *entry = GetProcAddress(module, name);
    if (*entry == NULL) {
        report("missing-export %s", name);
        return 0;
    }
    return 1;
}

static int resolveAll(HMODULE module)
{
    int ok = 1;
    ok &= resolve(module, "initApplication", (FARPROC *)&vmxInitApplication);
    ok &= resolve(module, "closeApplication", (FARPROC *)&vmxCloseApplication);
    ok &= resolve(module, "hasCard", (FARPROC *)&vmxHasCard);
    ok &= resolve(module, "readCardSPTrans", (FARPROC *)&vmxReadCardSPTrans);
    ok &= resolve(module, "writeCardSPTrans", (FARPROC *)&vmxWriteCardSPTrans);
    ok &= resolve(module, "getVersionInfo", (FARPROC *)&vmxGetVersionInfo);
    ok &= resolve(module, "hexaToAsc", (FARPROC *)&vmxHexaToAsc);
    ok &= resolve(module, "ascToHexa", (FARPROC *)&vmxAscToHexa);
    return ok;
}

/* Lists the names of the loaded module's export table, as the loader sees
 * them, so that a stray or decorated export shows. */
static void reportExports(HMODULE module)
{
    const BYTE *base = (const BYTE *)module;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY *directory = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory->VirtualAddress == 0) {
        report("exports 0");
        return;
    }
    const IMAGE_EXPORT_DIRECTORY *exports =
        (const IMAGE_EXPORT_DIRECTORY *)(base + directory->VirtualAddress);
    const DWORD *names = (const DWORD *)(base + exports->AddressOfNames);

    char list[1024];
    size_t used = 0;
    list[0] = '\0';
    for (DWORD i = 0; i < exports->NumberOfNames; i++) {
        const char *name = (const char *)(base + names[i]);
        int written = snprintf(list + used, sizeof list - used, "%s%s", i ? "," : "", name);
        if (written < 0 || (size_t)written >= sizeof list - used) {
            break;
        }
        used += (size_t)written;
    }
    report("exports %lu %s", (unsigned long)exports->NumberOfNames, list);
}

static void reportBytes(const char *label, const uint8_t *bytes, uint16_t count)
{
    char text[64] = "";
    for (uint16_t i = 0; i < count && i < 16; i++) {
        snprintf(text + 2 * i, sizeof text - 2 * i, "%02X", bytes[i]);
    }
    report("%s %s %u", label, text, (unsigned)count);
}

static void runConverters(void)
{
    char version[64];
    memset(version, 0, sizeof version);
    vmxGetVersionInfo(version, (uint8_t)(sizeof version - 1));
    report("version %s", version);

    static const uint8_t sample[3] = {0x00, 0xAB, 0xFF};
    char text[8];
    uint16_t converted = vmxHexaToAsc(sample, 3, text);
    report("hex %s %u", text, (unsigned)converted);

    uint8_t decoded[4] = {0};
    reportBytes("bytes", decoded, vmxAscToHexa("0AB", decoded));
    reportBytes("bytes", decoded, vmxAscToHexa("ab", decoded));
}

/* The serial the next write is for: the last one hasCard or a read gave. */
static uint32_t cardSerial;

static void readCard(void)
{
    int32_t value1 = 0;
    int32_t value2 = 0;
    char image[VMX_IMAGE_BUFFER_SIZE];
    memset(image, 0, sizeof image);
    uint8_t status = vmxReadCardSPTrans(&cardSerial, &value1, &value2, image);
    report("read %u serial %lu value1 %ld value2 %ld", (unsigned)status, (unsigned long)cardSerial,
           (long)value1, (long)value2);
    if (status == VMX_STATUS_OK) {
        report("image %s", image);
    }
}

static void writeCard(const char *recharge)
{
    int32_t value1 = 0;
    int32_t value2 = 0;
    uint32_t serial = cardSerial;
    uint8_t status = vmxWriteCardSPTrans(&serial, recharge, 0, &value1, &value2);
    report("write %u value1 %ld value2 %ld", (unsigned)status, (long)value1, (long)value2);
}

/* One line from standard input without its line end; 0 at end of input. */
static int readLine(char *line, size_t size)
{
    if (fgets(line, (int)size, stdin) == NULL) {
        return 0;
    }
    line[strcspn(line, "\r\n")] = '\0';
    return 1;
}

static void runSession(const char *params)
{
    report("has-card-null %u", (unsigned)vmxHasCard(NULL));
    report("ready");

    static char line[kRechargeLineSize];
    while (readLine(line, sizeof line)) {
        if (strcmp(line, "init") == 0) {
            report("init %u", (unsigned)vmxInitApplication(params));
        } else if (strcmp(line, "has-card") == 0) {
            uint8_t status = vmxHasCard(&cardSerial);
            report("has-card %u serial %lu", (unsigned)status, (unsigned long)cardSerial);
        } else if (strcmp(line, "read") == 0) {
            readCard();
        } else if (strncmp(line, "write ", 6) == 0) {
            writeCard(line + 6);
        } else if (strcmp(line, "close") == 0) {
            report("close %u", (unsigned)vmxCloseApplication());
            return;
        } else if (line[0] != '\0') {
            report("unknown-command %s", line);
        }
    }
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: vmx-dll-host PARAMS [DLL]\n");
        return 3;
    }
    /* Plain line feeds on a pipe, as the library writes them. */
    _setmode(_fileno(stdout), _O_BINARY);

    const char *path = argc == 3 ? argv[2] : "velmorandix.dll";
    HMODULE module = LoadLibraryA(path);
    if (module == NULL) {
        report("load-failed %s error %lu", path, (unsigned long)GetLastError());
        return 1;
    }
    report("loaded %s", path);
    reportExports(module);
    if (!resolveAll(module)) {
        return 2;
    }

    runConverters();
    runSession(argv[1]);
    FreeLibrary(module);
    return 0;
}
