// vmx-benefit-issuer: personalises the benefit scheme's contact cards (a SAM,
// user cards, master cards) into dump files for vmx-reader-emu.
#include "benefit_issuer.h"
#include "contact_dump.h"
#include "program_args.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace vmx::emu;

static void usage(FILE *to) {
    std::fputs(
        "Makes SAM, benefit card and master card dumps for the reader emulator.\n"
        "usage: vmx-benefit-issuer sam FILE [--serial HEX16] [--sam-id N] [--wide]\n"
        "                          [--bad-check 1|2] [--answers-61xx]\n"
        "       vmx-benefit-issuer user FILE [--serial HEX16] [--card-number N]\n"
        "                          [--holder-value N] [--balance CENTS] [--reference N]\n"
        "                          [--debit-sequence N] [--debit CENTS]... [--unfinished-debit CENTS]\n"
        "                          [--bad-counter-debit CENTS]... [--bad-certificate 81|94|97]\n"
        "                          [--inactive] [--answers-61xx] [--reflecting HEX16 | --replaying]\n"
        "       vmx-benefit-issuer master FILE [--serial HEX16] [--sam-id N] [--records N]\n"
        "                          [--wide] [--bad-record N] [--bad-check 1|2] [--answers-61xx]\n"
        "\n"
        "  sam                 the terminal's SAM (slot 2)\n"
        "  user                a user's benefit card (slot 4)\n"
        "  master              a master card that gathers the SAM's log (slot 4)\n"
        "  --serial HEX16      the card's 8-byte serial in hexadecimal\n"
        "  --sam-id N          SAM identification bytes 0-1 (sam, master)\n"
        "  --wide              32-byte log records instead of 24 (sam, master)\n"
        "  --bad-check 1|2     spoil the check word of the identification and parameters (1)\n"
        "                      or of the application record (2)\n"
        "  --card-number N     the holder's card number (0x00012345 by default)\n"
        "  --holder-value N    the holder's 16-bit value passed to the host (1 by default)\n"
        "  --balance CENTS     the balance before the debits\n"
        "  --reference N       the load reference (A003 bytes 0-1)\n"
        "  --debit-sequence N  the debit sequence before the debits (A003 bytes 2-3)\n"
        "  --debit CENTS       a debit as a validator writes it (repeatable, in order)\n"
        "  --unfinished-debit CENTS  a debit logged and taken off whose certificate was not\n"
        "                      redone: the card opens only under the adjusted check\n"
        "  --bad-counter-debit CENTS  a debit record whose sequence is above the card's\n"
        "  --bad-certificate C the certificate 81 (holder), 94 (balance) or 97 (benefit) is wrong\n"
        "  --inactive          the benefit record's state byte is 0 (certificates redone)\n"
        "  --records N         master card: log records counted (0 to 65535; the file\n"
        "                      keeps the newest 254)\n"
        "  --bad-record N      master card: record N (1 the newest) has a wrong check word\n"
        "  --answers-61xx      the card answers 61 xx first and gives its data to GET RESPONSE\n"
        "  --reflecting HEX16  user card: its challenge is always HEX16 and it answers an\n"
        "                      authentication with the first 16 bytes of the cryptogram\n"
        "  --replaying         user card: after one good authentication it gives the same\n"
        "                      challenge and answers every later one with the same answer\n"
        "\n"
        "The access code and master keys are the build's VMX_BENEFIT_ACCESS_CODE and\n"
        "VMX_BENEFIT_MASTER_KEYS. FILE is written as a text dump.\n",
        to);
}

// Needs exactly 16 characters, which also keeps the pairwise reads inside the text. On failure
// serial may already be partly overwritten, which does no harm here since callers stop at once.
static bool parseSerial(const char *text, Serial8 &serial) {
    if (std::strlen(text) != 16) return false;
    for (int i = 0; i < 8; ++i) {
        unsigned value = 0;
        if (std::sscanf(text + 2 * i, "%2x", &value) != 1) return false;
        serial[size_t(i)] = uint8_t(value);
    }
    // sscanf alone is too lenient: %2x skips leading blanks and takes a sign, so a pair such as
    // "+1" would convert to 1. Each character is therefore checked to be a hexadecimal digit as
    // well.
    for (int i = 0; i < 16; ++i)
        if (!std::strchr("0123456789abcdefABCDEF", text[i])) return false;
    return true;
}

// Returns the exit status, so main can report and leave with a single return statement.
static int fail(const std::string &what) {
    std::fprintf(stderr, "vmx-benefit-issuer: %s\n", what.c_str());
    return 2;
}

int main(int argc, char **argv) {
    // Tested before the argument count, because --help alone has no FILE and would otherwise end
    // as a usage error on stderr with status 2.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc < 3) {
        usage(stderr);
        return 2;
    }
    const std::string what = argv[1], path = argv[2];
    if (what != "sam" && what != "user" && what != "master")
        return fail("the first argument is sam, user or master");

    SamMapOptions map;
    // The default serial depends on the card kind. It is kept in map for all three kinds, so
    // --serial has one place to overwrite, and the user card gets its copy after parsing.
    map.serial = what == "sam"    ? Serial8{0x53, 0x41, 0x4D, 0, 0, 0, 0, 1}
                 : what == "user" ? Serial8{0x55, 0x53, 0x52, 0, 0, 0x01, 0x23, 0x45}
                                  : Serial8{0x4D, 0x53, 0x54, 0, 0, 0, 0, 1};
    UserCardOptions user;
    MasterCardOptions master;
    // Options are not matched against the card kind: --balance given with sam is parsed and
    // checked, but the value goes unused. When a single-value option is repeated, the last one
    // counts.
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint32_t number = 0;
        // Reads the option's value into number and steps past it, so the loop does not take the
        // value for an option. It fails on a missing value, one parseNumber refuses or one above
        // the limit. Zero passes, so options that start at 1 test for it themselves.
        auto numberUpTo = [&](uint32_t most) {
            if (!value || !parseNumber(value, number) || number > most) return false;
            ++i;
            return true;
        };
        if (arg == "--wide") {
            map.wide = true;
        } else if (arg == "--answers-61xx") {
            // Set in both option sets because the user card takes only its serial from map. The
            // master card receives the whole map and needs no setting of its own.
            map.answers61xx = user.answers61xx = true;
        } else if (arg == "--replaying") {
            // Shares one field with --reflecting, so if both are given the later one decides the
            // behaviour.
            user.behaviour.kind = CardBehaviour::Replaying;
        } else if (arg == "--reflecting") {
            // Parsed into a local first, so the user options change only when the whole value is
            // good.
            Serial8 challenge{};
            if (!value || !parseSerial(value, challenge))
                return fail("--reflecting takes 16 hexadecimal digits");
            user.behaviour.kind = CardBehaviour::Reflecting;
            user.behaviour.fixedChallenge = challenge;
            ++i;
        } else if (arg == "--inactive") {
            user.inactive = true;
        } else if (arg == "--serial") {
            if (!value || !parseSerial(value, map.serial))
                return fail("--serial takes 16 hexadecimal digits");
            ++i;
        } else if (arg == "--sam-id") {
            if (!numberUpTo(0xFFFF)) return fail("--sam-id takes 0 to 65535");
            map.samId = uint16_t(number);
        } else if (arg == "--bad-check") {
            // The limit of 2 still lets 0 through, so 0 is refused here and an explicit
            // --bad-check is either 1 or 2.
            if (!numberUpTo(2) || number == 0) return fail("--bad-check takes 1 or 2");
            map.badCheck = int(number);
        } else if (arg == "--card-number") {
            if (!numberUpTo(0xFFFFFFFF)) return fail("--card-number takes a 32-bit number");
            user.cardNumber = number;
        } else if (arg == "--holder-value") {
            if (!numberUpTo(0xFFFF)) return fail("--holder-value takes 0 to 65535");
            user.holderValue = uint16_t(number);
        } else if (arg == "--balance") {
            if (!numberUpTo(0xFFFFFFFF)) return fail("--balance takes centavos (32-bit)");
            user.balance = number;
        } else if (arg == "--reference") {
            if (!numberUpTo(0xFFFF)) return fail("--reference takes 0 to 65535");
            user.reference = uint16_t(number);
        } else if (arg == "--debit-sequence") {
            if (!numberUpTo(0xFFFF)) return fail("--debit-sequence takes 0 to 65535");
            user.debitSequence = uint16_t(number);
        } else if (arg == "--debit" || arg == "--unfinished-debit" || arg == "--bad-counter-debit") {
            // The upper limit is 0xFFFFFF, the largest amount that fits three bytes. The three
            // debit options share this branch and differ only in the form stored with the amount.
            if (!numberUpTo(0xFFFFFF) || number == 0) return fail(arg + " takes 1 to 16777215 centavos");
            const DebitForm form = arg == "--debit"              ? DebitForm::Certified
                                   : arg == "--unfinished-debit" ? DebitForm::Uncertified
                                                                 : DebitForm::BadCounter;
            // All three debit forms go into one list in command-line order, so --debit 100
            // --unfinished-debit 250 gives a certified 100 followed by an uncertified 250.
            user.debits.push_back({number, form});
        } else if (arg == "--bad-certificate") {
            // strcmp gives 0 on a match, so the condition holds only when the value differs from
            // all three codes.
            if (!value || (std::strcmp(value, "81") && std::strcmp(value, "94") && std::strcmp(value, "97")))
                return fail("--bad-certificate takes 81, 94 or 97");
            // The code is read as hexadecimal: "94" becomes 0x94, not decimal 94. The comparison
            // above has already limited the text to three valid codes, so the conversion cannot
            // fail.
            user.badCertificate = uint8_t(std::strtoul(value, nullptr, 16));
            ++i;
        } else if (arg == "--records") {
            if (!numberUpTo(0xFFFF)) return fail("--records takes 0 to 65535");
            master.records = int(number);
        } else if (arg == "--bad-record") {
            // The limit matches the 254 newest records that the file keeps.
            if (!numberUpTo(254) || number == 0) return fail("--bad-record takes 1 to 254");
            master.badRecord = int(number);
        } else {
            usage(stderr);
            return fail("unknown argument '" + arg + "'");
        }
    }

    const SchemeKeys keys = builtInSchemeKeys();
    ContactCard card;
    std::string error;
    if (what == "sam") {
        // Unlike the other two issuers, this one returns the card directly and has no error to
        // report.
        card = issueSam(keys, map);
    } else if (what == "user") {
        // --serial was stored in map, so it must be copied before the card is issued, or the user
        // card would not get the chosen or default serial.
        user.serial = map.serial;
        if (!issueUserCard(keys, user, card, &error)) return fail(error);
    } else {
        // Hands over serial, SAM id, record width, bad check and the 61xx setting in one step. It
        // has to follow the option loop, since those options write to map and not to master.
        master.map = map;
        if (!issueMasterCard(keys, master, card, &error)) return fail(error);
    }
    // Saving waits until issuing has succeeded, so a wrong option or a refused card returns before
    // main asks for FILE to be replaced.
    if (!saveContactDump(path, card)) return fail("cannot write " + path);
    return 0;
}
