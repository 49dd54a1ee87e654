// The words for each status byte of the library, as the command-line tools print them.

#include "status_text.h"

#include <velmorandix.h>

// Turns a status byte into a fixed phrase with one switch. Each phrase is a string literal, so the
// pointer stays valid for the whole run, is never null and must not be freed. reportFailure in
// cli/main.cpp puts the phrase between the quotes of a JSON string without escaping it, so a new
// phrase must contain no double quote or backslash.
const char *statusText(uint8_t status)
{
    switch (status) {
    case VMX_STATUS_OK:
        return "success";
    case VMX_STATUS_NO_CARD_OR_REFUSED:
        return "no card, request not written, or refused by the security module";
    case VMX_STATUS_PORT_OR_READER:
        return "serial port did not open or the reader did not answer";
    case VMX_STATUS_MODULE_ABSENT:
        return "the reader's security module is absent";
    case VMX_STATUS_NO_ANSWER:
        return "no valid answer from the reader";
    case VMX_STATUS_BAD_CRC:
        return "the reader's answer failed its CRC";
    case VMX_STATUS_CRC_MISSING:
        return "the reader's answer lost its CRC byte";
    case VMX_STATUS_CARD_SWAPPED:
        return "the card in the field is not the card read before";
    case VMX_STATUS_RECHARGE_NO_CARD:
        return "no card in the reader";
    case VMX_STATUS_READ_FAILED:
        return "the card could not be read";
    case VMX_STATUS_SECTOR3_AUTH:
        return "the card refused the main record's write key";
    case VMX_STATUS_PURSE1_AUTH:
        return "the card refused purse 1's write key";
    case VMX_STATUS_SECTOR4_AUTH:
        return "the card refused the record copy's write key";
    case VMX_STATUS_PURSE2_AUTH:
        return "the card refused purse 2's write key";
    case VMX_STATUS_WRITE_BLOCK12:
        // One status covers two blocks here, so the phrase names both; the byte alone cannot tell
        // which write failed. The same holds for blocks 13 and 17, and for 21 and 22.
        return "writing block 12 or 16 failed";
    case VMX_STATUS_WRITE_BLOCK13:
        return "writing block 13 or 17 failed";
    case VMX_STATUS_WRITE_BLOCK14:
        return "writing block 14 failed";
    case VMX_STATUS_WRITE_PURSE_DATA:
        return "writing the purse's data block failed";
    case VMX_STATUS_WRITE_PURSE_VALUE:
        return "writing the purse's value block or its copy failed";
    case VMX_STATUS_WRITE_KEY:
        return "the security module gave no write key";
    case VMX_STATUS_WRITE_BLOCK18:
        return "writing block 18 failed";
    case VMX_STATUS_WRITE_BLOCK20:
        return "writing block 20 failed";
    case VMX_STATUS_WRITE_BLOCK21:
        return "writing block 21 or 22 failed";
    case VMX_STATUS_BAD_RECHARGE_TEXT:
        return "the recharge text is missing, too short or too long";
    // A byte without a case of its own still gets a phrase, so callers print the number beside it
    // to keep such statuses apart.
    default:
        return "the reader reported a failure";
    }
}
