/*
 * velmorandix: reads and recharges SPTrans transit cards through a serial
 * card reader.
 *
 * Calling order: initApplication once, then any number of hasCard,
 * readCardSPTrans and writeCardSPTrans, and closeApplication at the end.
 * The calls are meant for one thread and must not overlap: the library keeps
 * its reader buffers in static storage and locks nothing.
 *
 * Every function returning uint8_t returns a status byte: 0 is success, any
 * other value is one of the VMX_STATUS_* codes below or, where a reader
 * command failed, the status byte the reader itself sent (passed through
 * unchanged). Operator messages are printed on standard output, each
 * followed by its pause; set VELMORANDIX_NO_PAUSE=1 to skip the pauses.
 *
 * On Windows the functions are exported undecorated with the C calling
 * convention (__cdecl) from velmorandix.dll.
 */
#ifndef VELMORANDIX_H
#define VELMORANDIX_H

#include <stdint.h>

#if defined(_WIN32)
#  define VMX_CALL __cdecl
#  if defined(VELMORANDIX_BUILDING)
#    define VMX_API __declspec(dllexport)
#  else
#    define VMX_API __declspec(dllimport)
#  endif
#else
#  define VMX_CALL
#  define VMX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes ---------------------------------------------------------- */
/* The comments of this section are the status tables' text wherever they are
 * shown (scripts/status_codes.py writes the tables): keep each code's
 * comment right above its define. */

/** The call did what it was asked. */
#define VMX_STATUS_OK 0
/** readCardSPTrans: no card answered. Elsewhere: a request frame was not
 *  written completely (port closed or write failed), or the security module
 *  refused a check (its answer did not carry the acknowledge byte 6). */
#define VMX_STATUS_NO_CARD_OR_REFUSED 1
/** initApplication: the serial port did not open, the parameter string is
 *  malformed (a field missing or out of place, a number out of range), or
 *  the reader gave no valid answer. */
#define VMX_STATUS_PORT_OR_READER 2
/** initApplication: the reader answered but its security module did not. */
#define VMX_STATUS_MODULE_ABSENT 3
/** No response frame before the deadline, a short frame, a response that
 *  announced more than 256 data bytes, or one reporting success with fewer
 *  bytes than the step takes from it (a serial, a block, a key). */
#define VMX_STATUS_NO_ANSWER 5
/** The response frame's CRC-8 did not match. */
#define VMX_STATUS_BAD_CRC 6
/** The response frame's CRC byte never arrived. */
#define VMX_STATUS_CRC_MISSING 7
/** writeCardSPTrans: the card in the field is not the card read before
 *  (nothing was written). Also: a request of more than 256 data bytes. */
#define VMX_STATUS_CARD_SWAPPED 20
/** writeCardSPTrans: no card in the field (nothing was written). */
#define VMX_STATUS_RECHARGE_NO_CARD 21
/** hasCard: null serial pointer. writeCardSPTrans: the card's keys could not
 *  be fetched or its sectors read (nothing was written). Also returned for a
 *  null serial or image pointer, before the reader is touched. */
#define VMX_STATUS_READ_FAILED 22
/** writeCardSPTrans: key or authentication of sector 3 (the main record)
 *  failed (nothing was written). */
#define VMX_STATUS_SECTOR3_AUTH 24
/** writeCardSPTrans: key or authentication of sector 5 or 6 (purse 1) failed;
 *  the main record and its copy were written. */
#define VMX_STATUS_PURSE1_AUTH 25
/** writeCardSPTrans: key or authentication of sector 4 (the main record's
 *  copy) failed; the purse was still written. */
#define VMX_STATUS_SECTOR4_AUTH 26
/** writeCardSPTrans: key or authentication of sector 7 or 8 (purse 2)
 *  failed; the main record and its copy were written. */
#define VMX_STATUS_PURSE2_AUTH 27
/** writeCardSPTrans: writing block 12 failed; or writing its copy, block 16,
 *  failed, after which the purse was still written. */
#define VMX_STATUS_WRITE_BLOCK12 28
/** writeCardSPTrans: writing block 13 failed; or writing its copy, block 17,
 *  failed, after which the purse was still written. */
#define VMX_STATUS_WRITE_BLOCK13 29
/** writeCardSPTrans: writing block 14 failed. */
#define VMX_STATUS_WRITE_BLOCK14 30
/** writeCardSPTrans: writing a purse data block (24, 28 or 32) failed. */
#define VMX_STATUS_WRITE_PURSE_DATA 31
/** writeCardSPTrans: writing a purse value block (25, 29 or 33) failed; or
 *  writing a value block's copy (26, 30 or 34) failed, after which the
 *  purse's data block was still written. */
#define VMX_STATUS_WRITE_PURSE_VALUE 33
/** writeCardSPTrans: the security module gave no write key for the main
 *  record (nothing was written). */
#define VMX_STATUS_WRITE_KEY 34
/** writeCardSPTrans: writing block 18 (the copy of block 14) failed; the
 *  purse was still written. */
#define VMX_STATUS_WRITE_BLOCK18 37
/** writeCardSPTrans: writing block 20 (purse 1's older entry, its shifted
 *  data) failed. */
#define VMX_STATUS_WRITE_BLOCK20 44
/** writeCardSPTrans: writing block 21 (purse 1's older entry, its shifted
 *  value) failed; or writing its copy, block 22, failed, after which the rest
 *  of the purse was still written. */
#define VMX_STATUS_WRITE_BLOCK21 45
/** writeCardSPTrans: the recharge text is missing, shorter than 202
 *  hexadecimal digits (15 skipped bytes and 86 bytes of recharge data) or
 *  longer than 2000; refused before the reader is touched. */
#define VMX_STATUS_BAD_RECHARGE_TEXT 46
/** Any other status: the reader's own status for a failed command, passed
 *  through. */

/* What a host program does with a status. Each entry: the statuses and the
 * calls they come from | what happened | what to do.
 *
 *   0 | done | go on
 *   2, 3 from initApplication | no port, a malformed parameter string, no
 *     reader, or no security module | check the cable, the COM port number
 *     and the parameter string; call initApplication again
 *   1 from readCardSPTrans, 21 from writeCardSPTrans | no card in the field |
 *     ask for the card, then call again
 *   any other from hasCard or readCardSPTrans | the line: no answer, a
 *     garbled one (5, 6, 7), or the reader's own status | call again once; if
 *     it comes back, check the cable and the latency timer, and keep a trace
 *   20 from writeCardSPTrans | another card is in the field; nothing was
 *     written | put the card read before back, read it, write again
 *   22, 24, 34, 46 from writeCardSPTrans | refused before anything was
 *     written | read the card again, then ask the host for a new recharge
 *     (46: the host's text is wrong; do not send it again)
 *   any other from writeCardSPTrans | the write stopped part-way: the card
 *     may hold part of the new data | do not write again; read the card, and
 *     report the code and the card's balances to the network's host as an
 *     unfinished recharge
 */

/** Length of the card image as hexadecimal text, without its NUL. */
#define VMX_IMAGE_HEX_LENGTH 332
/** Smallest buffer readCardSPTrans may write the image into. */
#define VMX_IMAGE_BUFFER_SIZE 333

/* Functions ------------------------------------------------------------- */

/**
 * Opens the reader. params is "a;b;c;port:baud,bytesize,parity,stopbits",
 * e.g. "0;0;0;1:9600,8,0,0" (the first three numbers are read and not used;
 * parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and
 * a half, 2 two). Returns 0, 2 or 3; a port already open is closed first.
 */
VMX_API uint8_t VMX_CALL initApplication(const char *params);

/** Puts the reader to rest and closes the port. Always returns 0. */
VMX_API uint8_t VMX_CALL closeApplication(void);

/**
 * Looks for a card in the reader's field. Returns 0 with *serial set to the
 * card's serial number, 22 when serial is null (the reader is not touched),
 * or the failing command's status (*serial is then not a serial number).
 */
VMX_API uint8_t VMX_CALL hasCard(uint32_t *serial);

/**
 * Reads the card: writes its 166-byte image to hexImage as 332 upper-case
 * hexadecimal characters and a NUL (the buffer holds at least 333 bytes),
 * its serial to *serial and, when both value pointers are non-null, the two
 * balance sums in centavos. Returns 0; 1 when no card answered (or serial
 * is null); 22 for a null hexImage, before the reader is touched; or the
 * status of the step that failed. A null serial is not written.
 */
VMX_API uint8_t VMX_CALL readCardSPTrans(uint32_t *serial, int32_t *value1,
                                         int32_t *value2, char *hexImage);

/**
 * Writes a recharge prepared by the network's host onto the card read
 * before. hexData is the host's recharge text (upper-case hexadecimal, its
 * first 15 bytes skipped); *serial is the serial of the card read before;
 * unused is not read. On success the two balance sums (new values) are
 * stored when both value pointers are non-null. Returns 0 or one of the
 * recharge codes above; after a failure past the module checks the card may
 * hold part of the new data. A block write that failed or went unanswered
 * (the card may have taken it all the same) is checked by reading the card
 * back: 0 when it holds the whole recharge, else the code of the first
 * write it does not hold; a card that cannot be read back gives the code of
 * the step that failed. A null serial (22) and a recharge text that is
 * null, shorter than 202 or longer than 2000 digits (46) are refused before
 * the reader is touched.
 */
VMX_API uint8_t VMX_CALL writeCardSPTrans(uint32_t *serial, const char *hexData,
                                          uint32_t unused, int32_t *value1,
                                          int32_t *value2);

/**
 * Copies the first min(length, size) characters of the version text into
 * buffer, without a terminating NUL: pass a zeroed buffer larger than the
 * text to get a string. Returns 0; a null buffer is left alone.
 */
VMX_API uint8_t VMX_CALL getVersionInfo(char *buffer, uint8_t size);

/**
 * Writes length bytes as upper-case hexadecimal text followed by a NUL
 * (text holds 2 * length + 1 characters). Returns length; 0, writing
 * nothing, when text is null or data is null with a non-zero length.
 */
VMX_API uint16_t VMX_CALL hexaToAsc(const uint8_t *data, uint16_t length,
                                    char *text);

/**
 * Decodes pairs of upper-case hexadecimal digits from text into data (no
 * terminator written; a final odd digit is ignored). Characters are not
 * validated: pass text as hexaToAsc writes it. Returns the number of bytes
 * written; 0, writing nothing, when either pointer is null.
 */
VMX_API uint16_t VMX_CALL ascToHexa(const char *text, uint8_t *data);

#ifdef __cplusplus
}
#endif

#endif /* VELMORANDIX_H */
