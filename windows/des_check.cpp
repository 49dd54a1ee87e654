// vmx-des-check.exe: the DES binding with stm4xw32.dll loaded at run time,
// under load. A caller/callee disagreement on the calling convention shows
// only after many calls, as a corrupted stack, so the known answers run in a
// loop. Then the same binding without the library: every call must fail.
// And with a library that lacks the triple-DES entry point: refused, and
// closed again. And, given the name of a working DES library that sits in
// the current folder and on PATH but not beside the program: never loaded.
// Exit status 0 when all holds; the first difference is printed.
#include "benefit/des_library.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

namespace {

const uint8_t singleKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t tripleKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01};
const uint8_t plain[24] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 'h', 'e', ' ', 't',
                           'i', 'm', 'e', ' ', 'f', 'o', 'r', ' ', 'a', 'l', 'l', ' '};
// FIPS 81 ECB, and openssl's des-ede-cbc with a zero initial value.
const uint8_t singleEcb[24] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15, 0x6a, 0x27, 0x17, 0x87,
                               0xab, 0x88, 0x83, 0xf9, 0x89, 0x3d, 0x51, 0xec, 0x4b, 0x56, 0x3b, 0x53};
const uint8_t tripleCbc[24] = {0xb7, 0x83, 0x57, 0x79, 0xee, 0x26, 0xac, 0xb7, 0xc2, 0xf3, 0x23, 0xd0,
                               0x25, 0xe5, 0x8b, 0x27, 0x8b, 0x76, 0x7e, 0x58, 0x91, 0x0a, 0x00, 0xe0};

bool checkRound(long round)
{
    uint8_t output[8];
    for (int block = 0; block < 3; ++block) {
        if (desEncryptBlock(0, 0, singleKey, plain + 8 * block, output) != 0 ||
            std::memcmp(output, singleEcb + 8 * block, 8) != 0) {
            std::printf("FAIL single DES encrypt, round %ld block %d\n", round, block);
            return false;
        }
        if (desDecryptBlock(0, 0, singleKey, singleEcb + 8 * block, output) != 0 ||
            std::memcmp(output, plain + 8 * block, 8) != 0) {
            std::printf("FAIL single DES decrypt, round %ld block %d\n", round, block);
            return false;
        }
    }
    uint8_t chaining[8] = {};
    for (int block = 0; block < 3; ++block) {
        if (desEncryptBlock(1, 1, tripleKey, plain + 8 * block, chaining) != 0 ||
            std::memcmp(chaining, tripleCbc + 8 * block, 8) != 0) {
            std::printf("FAIL triple DES CBC, round %ld block %d\n", round, block);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const long rounds = 20000;
    for (long round = 0; round < rounds; ++round) {
        if (!checkRound(round)) {
            return 1;
        }
    }
    std::printf("ok %ld rounds of single DES, triple DES and CBC through stm4xw32.dll\n", rounds);

    selectDesLibraryForTests("vmx-no-such-des.dll");
    uint8_t output[8];
    std::memset(output, 0xA5, sizeof output);
    const uint8_t zero[8] = {};
    if (loadDesLibrary() != 0 || desEncryptBlock(1, 1, tripleKey, plain, output) != desLibraryUnavailable ||
        std::memcmp(output, zero, 8) != 0) {
        std::printf("FAIL a missing library still ciphered or left the output\n");
        return 1;
    }
    std::printf("ok a missing library fails every call with a cleared output\n");

    selectDesLibraryForTests("vmx-des-single-only.dll");
    std::memset(output, 0xA5, sizeof output);
    if (loadDesLibrary() != 0 || desEncryptBlock(1, 1, tripleKey, plain, output) != desLibraryUnavailable ||
        std::memcmp(output, zero, 8) != 0) {
        std::printf("FAIL a library without STM_TripleDES was used\n");
        return 1;
    }
    if (GetModuleHandleA("vmx-des-single-only.dll") != nullptr) {
        std::printf("FAIL a refused library was left loaded\n");
        return 1;
    }
    std::printf("ok a missing entry point fails every call and the library is closed\n");

    if (argc > 1) {
        const char *planted = argv[1];
        if (LoadLibraryA(planted) == nullptr) {
            std::printf("FAIL the planted %s is not on the search path: nothing proved\n", planted);
            return 1;
        }
        FreeLibrary(GetModuleHandleA(planted));
        selectDesLibraryForTests(planted);
        std::memset(output, 0xA5, sizeof output);
        if (loadDesLibrary() != 0 || GetModuleHandleA(planted) != nullptr ||
            desEncryptBlock(1, 1, tripleKey, plain, output) != desLibraryUnavailable) {
            std::printf("FAIL %s was loaded from the search path\n", planted);
            return 1;
        }
        std::printf("ok %s on the search path, not beside the program, is never loaded\n", planted);
    }
    return 0;
}
