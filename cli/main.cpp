// velmorandix: reads and recharges a transit card from the command line,
// through the library's eight exports, as a point-of-sale program would.
//
//   velmorandix version
//   velmorandix [options] has-card
//   velmorandix [options] read [--json]
//   velmorandix [options] write HEX [--serial N] [--json]
//
// Options choose the reader: --params "a;b;c;port:baud,bits,parity,stop"
// (the library's own parameter string), or --port N and --baud N;
// --device PATH points COM port N at a device (sets VELMORANDIX_COM<N>).

#include "status_text.h"

#include <velmorandix.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Parses the arguments into one Options value, then runs a single command against the library.
// main refuses bad commands, missing recharge text and clashing options before the first reader
// call, and answers version without opening a reader. runCardCommand brackets the card calls with
// initApplication and closeApplication, and turns a failing status into an exit code through
// reportFailure. With --json, standard output has to be redirected before initApplication, because
// the library prints its messages there; from then on results go through jsonOut.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Counts characters of the HEX argument, not bytes: 2000 pass and 2001 are a usage error. Only the
// length is checked in this program, not whether the characters are hex digits.
constexpr size_t kMaxRechargeDigits = 2000;

// The text fields point into argv and are not copied, so they stay valid for the whole run and are
// never freed.
struct Options {
    const char *command = nullptr;
    // When set, this replaces the string built from port and baud, and those two are then ignored.
    const char *params = nullptr;
    unsigned long port = 1;
    unsigned long baud = 9600;
    const char *device = nullptr;
    const char *hex = nullptr;
    bool json = false;
    // Tells --serial 0 apart from no --serial at all, since 0 is also the default of serial.
    bool haveSerial = false;
    uint32_t serial = 0;
};

void printUsage(FILE *out)
{
    std::fputs("Reads and recharges SPTrans transit cards on a serial card reader.\n"
               "usage: velmorandix version\n"
               "       velmorandix [options] has-card\n"
               "       velmorandix [options] read [--json]\n"
               "       velmorandix [options] write HEX [--serial N] [--json]\n"
               "options:\n"
               "  --params TEXT   the library's parameter string, e.g. \"0;0;0;1:9600,8,0,0\"\n"
               "  --port N        COM port number (default 1)\n"
               "  --baud N        baud rate (default 9600; 8 data bits, no parity, one stop bit)\n"
               "  --device PATH   use PATH as COM port N (sets VELMORANDIX_COM<N>)\n"
               "  --serial N      write: the serial of the card read before (default: read it now)\n"
               "  --json          one JSON object on standard output; the library's messages go\n"
               "                  to standard error\n",
               out);
}

// Accepts a whole string as a number from 0 to max and leaves *value untouched on failure. A
// leading minus is refused first because strtoul accepts one and returns the negated value as a
// large unsigned number.
bool parseUnsigned(const char *text, unsigned long max, unsigned long *value)
{
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "31" and "0x1F" both give 31, while "010" is octal
    // and gives 8.
    unsigned long parsed = std::strtoul(text, &end, 0);
    // errno reports a value too large for unsigned long, which is why it is cleared before the
    // call. A character left at end rejects text such as "9600x".
    if (errno != 0 || *end != '\0' || parsed > max) return false;
    *value = parsed;
    return true;
}

// Returns 0 when the arguments make sense, else prints why and returns the
// usage exit code.
int parseArguments(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // An option that needs a value but stands last matches none of the value branches, and so
        // ends in the "unknown or incomplete" branch below.
        const bool hasValue = i + 1 < argc;
        unsigned long number = 0;
        if (std::strcmp(arg, "--json") == 0) {
            options->json = true;
        } else if (std::strcmp(arg, "--params") == 0 && hasValue) {
            options->params = argv[++i];
        } else if (std::strcmp(arg, "--port") == 0 && hasValue) {
            // parseUnsigned has no lower limit, so zero is ruled out here.
            if (!parseUnsigned(argv[++i], 255, &number) || number == 0) {
                std::fprintf(stderr, "velmorandix: --port takes a number from 1 to 255\n");
                return kExitUsage;
            }
            options->port = number;
        } else if (std::strcmp(arg, "--baud") == 0 && hasValue) {
            if (!parseUnsigned(argv[++i], 4000000, &number) || number == 0) {
                std::fprintf(stderr, "velmorandix: --baud takes a baud rate such as 9600\n");
                return kExitUsage;
            }
            options->baud = number;
        } else if (std::strcmp(arg, "--device") == 0 && hasValue) {
            options->device = argv[++i];
        } else if (std::strcmp(arg, "--serial") == 0 && hasValue) {
            // The upper limit makes the cast to uint32_t below lossless. Zero is accepted as a
            // serial.
            if (!parseUnsigned(argv[++i], UINT32_MAX, &number)) {
                std::fprintf(stderr, "velmorandix: --serial takes a card serial (decimal or 0x...)\n");
                return kExitUsage;
            }
            options->serial = static_cast<uint32_t>(number);
            options->haveSerial = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(stdout);
            std::exit(0);
        } else if (arg[0] == '-' && arg[1] == '-') {
            std::fprintf(stderr, "velmorandix: unknown or incomplete option %s\n", arg);
            return kExitUsage;
        } else if (options->command == nullptr) {
            // The first bare word becomes the command unchecked; main compares it with the known
            // names later.
            options->command = arg;
        } else if (std::strcmp(options->command, "write") == 0 && options->hex == nullptr) {
            // Only write takes a second bare word, so "read 00" ends in the error below. Options
            // may stand before, between or after the two words.
            options->hex = arg;
        } else {
            std::fprintf(stderr, "velmorandix: unexpected argument %s\n", arg);
            return kExitUsage;
        }
    }
    if (options->command == nullptr) {
        printUsage(stderr);
        return kExitUsage;
    }
    return 0;
}

// In --json mode standard output carries only the JSON object: the library's
// operator messages, which it prints on standard output, are moved to
// standard error, and the result is written to the original standard output.
FILE *jsonOut = stdout;

bool separateJsonFromMessages()
{
    // Text still buffered in stdout has to leave before descriptor 1 changes, or it would come out
    // on standard error.
    std::fflush(stdout);
    int original = dup(STDOUT_FILENO);
    if (original < 0) return false;
    FILE *out = fdopen(original, "w");
    if (out == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // Once fdopen succeeds the stream owns the duplicated descriptor, so fclose releases both;
        // before that the bare descriptor has to be closed.
        if (out != nullptr)
            std::fclose(out);
        else
            close(original);
        return false;
    }
    // Set only after both steps succeeded, so a failure leaves jsonOut pointing at stdout.
    jsonOut = out;
    return true;
}

// Centavos as reais, "%lu,%02lu" with a sign for a negative sum.
void formatMoney(int32_t centavos, char *text, size_t size)
{
    const bool negative = centavos < 0;
    // Widening to 64 bits before negating keeps the smallest value correct: -2147483648 has no
    // positive counterpart in int32_t.
    const unsigned long magnitude = negative ? static_cast<unsigned long>(-static_cast<int64_t>(centavos))
                                             : static_cast<unsigned long>(centavos);
    // For example, -1234 gives "-R$ 12,34" and 5 gives "R$ 0,05". The longest result, "-R$
    // 21474836,48", has 15 characters and fits the callers' 32-byte buffers.
    std::snprintf(text, size, "%sR$ %lu,%02lu", negative ? "-" : "", magnitude / 100, magnitude % 100);
}

// Returns the exit code so that a caller can report and record a failure in one statement. Both
// texts go into the JSON unescaped, so what must hold no double quote or backslash. The plain line
// goes to standard error in either mode.
int reportFailure(const Options &options, const char *what, uint8_t status)
{
    if (options.json) {
        std::fprintf(jsonOut, "{\"ok\":false,\"step\":\"%s\",\"status\":%u,\"message\":\"%s\"}\n", what,
                     static_cast<unsigned>(status), statusText(status));
    }
    std::fprintf(stderr, "velmorandix: %s failed: status %u (%s)\n", what, static_cast<unsigned>(status),
                 statusText(status));
    return kExitFailure;
}

// JSON keeps the purse values as whole centavos for programs to read; only the plain output is
// formatted as money.
void printCard(const Options &options, uint32_t serial, int32_t value1, int32_t value2, const char *image)
{
    if (options.json) {
        std::fprintf(jsonOut,
                     "{\"ok\":true,\"serial\":%" PRIu32 ",\"value1\":%" PRId32 ",\"value2\":%" PRId32
                     ",\"image\":\"%s\"}\n",
                     serial, value1, value2, image);
        return;
    }
    char money1[32];
    char money2[32];
    formatMoney(value1, money1, sizeof money1);
    formatMoney(value2, money2, sizeof money2);
    std::printf("\nserial:  %" PRIu32 " (0x%08" PRIX32 ")\n", serial, serial);
    std::printf("purse 1: %s\n", money1);
    std::printf("purse 2: %s\n", money2);
    std::printf("image:   %s\n", image);
}

int runCardCommand(const Options &options)
{
    char params[96];
    if (options.params != nullptr) {
        std::snprintf(params, sizeof params, "%s", options.params);
    } else {
        // With the defaults this gives "0;0;0;1:9600,8,0,0".
        std::snprintf(params, sizeof params, "0;0;0;%lu:%lu,8,0,0", options.port, options.baud);
    }
    uint8_t status = initApplication(params);
    // closeApplication is not called on this path; it is paired only with a successful
    // initApplication.
    if (status != VMX_STATUS_OK) return reportFailure(options, "initApplication", status);

    // Failures after this point are recorded here instead of returned, so that every branch
    // reaches closeApplication.
    int exitCode = 0;
    uint32_t serial = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
    char image[VMX_IMAGE_BUFFER_SIZE] = {};
    if (std::strcmp(options.command, "has-card") == 0) {
        status = hasCard(&serial);
        if (status != VMX_STATUS_OK) {
            exitCode = reportFailure(options, "hasCard", status);
        } else if (options.json) {
            std::fprintf(jsonOut, "{\"ok\":true,\"serial\":%" PRIu32 "}\n", serial);
        } else {
            std::printf("\ncard %" PRIu32 " (0x%08" PRIX32 ") in the field\n", serial, serial);
        }
    } else if (std::strcmp(options.command, "read") == 0) {
        status = readCardSPTrans(&serial, &value1, &value2, image);
        if (status != VMX_STATUS_OK) {
            exitCode = reportFailure(options, "readCardSPTrans", status);
        } else {
            printCard(options, serial, value1, value2, image);
        }
    } else {  // write
        // main lets only three commands through, so what remains here is write.
        serial = options.serial;
        if (!options.haveSerial) {
            // A recharge belongs to the card read before it: read it now.
            status = readCardSPTrans(&serial, &value1, &value2, image);
            // A failed read makes exitCode non-zero, which skips the write below.
            if (status != VMX_STATUS_OK) exitCode = reportFailure(options, "readCardSPTrans", status);
        }
        if (exitCode == 0) {
            status = writeCardSPTrans(&serial, options.hex, 0, &value1, &value2);
            if (status != VMX_STATUS_OK) {
                exitCode = reportFailure(options, "writeCardSPTrans", status);
            } else if (options.json) {
                std::fprintf(jsonOut,
                             "{\"ok\":true,\"serial\":%" PRIu32 ",\"value1\":%" PRId32 ",\"value2\":%" PRId32
                             "}\n",
                             serial, value1, value2);
            } else {
                char money1[32];
                char money2[32];
                formatMoney(value1, money1, sizeof money1);
                formatMoney(value2, money2, sizeof money2);
                std::printf("\nrecharged card %" PRIu32 ": purse 1 %s, purse 2 %s\n", serial, money1, money2);
            }
        }
    }
    // Runs after success and failure alike once the library is initialised.
    closeApplication();
    return exitCode;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (int usage = parseArguments(argc, argv, &options); usage != 0) return usage;

    const char *command = options.command;
    if (std::strcmp(command, "version") == 0) {
        // The zero fill and the two bytes beyond the 255 passed on keep the text terminated even
        // if 255 characters are filled in.
        char version[257] = {};
        getVersionInfo(version, 255);
        std::printf("%s\n", version);
        return 0;
    }
    if (std::strcmp(command, "has-card") != 0 && std::strcmp(command, "read") != 0 &&
        std::strcmp(command, "write") != 0) {
        std::fprintf(stderr, "velmorandix: unknown command %s\n", command);
        printUsage(stderr);
        return kExitUsage;
    }
    if (std::strcmp(command, "write") == 0) {
        if (options.hex == nullptr) {
            std::fprintf(stderr, "velmorandix: write needs the recharge text (HEX)\n");
            return kExitUsage;
        }
        if (std::strlen(options.hex) > kMaxRechargeDigits) {
            std::fprintf(stderr, "velmorandix: the recharge text is longer than %zu digits\n",
                         kMaxRechargeDigits);
            return kExitUsage;
        }
    }
    if (options.device != nullptr) {
        // The variable's name is built from options.port. With --params the port stands inside a
        // string that this program does not parse, so the name could belong to another port.
        if (options.params != nullptr) {
            std::fprintf(stderr, "velmorandix: --device goes with --port, not --params\n");
            return kExitUsage;
        }
        char name[32];
        std::snprintf(name, sizeof name, "VELMORANDIX_COM%lu", options.port);
        // Has to happen before initApplication opens the port. With --port 3 it sets
        // VELMORANDIX_COM3, replacing a value already in the environment.
        setenv(name, options.device, 1);
    }

    if (options.json && !separateJsonFromMessages()) {
        std::fprintf(stderr, "velmorandix: cannot separate the JSON output: %s\n", std::strerror(errno));
        return kExitFailure;
    }
    int exitCode = runCardCommand(options);
    std::fflush(jsonOut);
    return exitCode;
}
