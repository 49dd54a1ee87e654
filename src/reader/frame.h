// The reader's frame protocol: every exchange is one request frame from the
// PC and one response frame from the reader, each protected by a CRC-8
// (Dallas/Maxim table, started at 0xFF).
//
// Request, n data bytes (0..256), n + 5 bytes on the wire:
//
//   +-----+---------+---------+-----------+-----+
//   | STX | L lo/hi | command | data (n)  | CRC |     L = n + 2
//   +-----+---------+---------+-----------+-----+
//     0     1   2       3       4..3+n     4+n
//                 CRC over offsets 1..3+n (not the STX)
//
// Response, L + 3 bytes on the wire, L - 3 data bytes (none when L <= 3):
//
//   +-----+---------+--------+--------+---------------+-----+
//   | STX | L lo/hi | header | status | data (L - 3)  | CRC |
//   +-----+---------+--------+--------+---------------+-----+
//     0     1   2       3        4      5..L+1         L+2
//                 CRC over offsets 1..L+1 as received
//
// L is signed 16-bit, little-endian. Status is the reader's verdict on the
// command, 0 for success. The header byte enters the CRC; the format leaves
// its meaning to the reader. The board this library was built with puts the
// number of the command it answers there, and the link makes use of that
// when the reader shows the habit (see readerTransact).
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Link status codes, left in readerStatus() when an exchange fails before a
// valid response frame arrives. Any other non-zero value is the reader's own.
inline constexpr uint8_t kLinkNotWritten = 1;       // request not written completely
inline constexpr uint8_t kLinkNoAnswer = 5;         // no STX in time, short or oversized frame
inline constexpr uint8_t kLinkBadCrc = 6;           // response CRC does not match
inline constexpr uint8_t kLinkCrcMissing = 7;       // the CRC byte never came
inline constexpr uint8_t kLinkRequestTooLong = 20;  // more than 256 data bytes; nothing sent

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint16_t kMaxRequestData = 256;
inline constexpr uint16_t kRequestOverhead = 5;  // STX, length, command, CRC
inline constexpr uint16_t kMaxRequestFrame = kMaxRequestData + kRequestOverhead;
inline constexpr uint16_t kMaxResponseData = 256;
inline constexpr uint16_t kResponseHeaderSize = 5;  // STX, length, header byte, status
inline constexpr uint16_t kMaxResponseFrame = kResponseHeaderSize + kMaxResponseData + 1;
inline constexpr int16_t kDefaultResponseTimeoutMs = 750;
// The STX hunt reads what the line holds byte by byte without a pause; polls
// of an empty line start at least kStxPollPauseMs apart, the empty read's
// own wait counted. It gives up after this many reads even if the deadline
// has not passed (a tick that stands still must not hang the caller).
inline constexpr uint16_t kMaxStxPolls = 10000;
inline constexpr uint32_t kStxPollPauseMs = 10;

// The Dallas/Maxim 1-Wire CRC-8 table: reflected polynomial 0x8C.
constexpr std::array<uint8_t, 256> makeCrc8Table()
{
    std::array<uint8_t, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned value = index;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) != 0 ? (value >> 1) ^ 0x8Cu : value >> 1;
        }
        table[index] = static_cast<uint8_t>(value);
    }
    return table;
}
inline constexpr std::array<uint8_t, 256> kCrc8Table = makeCrc8Table();
inline constexpr uint8_t kCrc8Start = 0xFF;

// Runs the CRC over count bytes, continuing from *crc, so a frame's CRC is
// two calls on one running value.
void crc8Update(const uint8_t *bytes, uint16_t count, uint8_t *crc);

// Builds a request frame in frame. Returns 0 with *frameLength = n + 5, or
// kLinkRequestTooLong (frame untouched) when n > 256 or frame is too small.
uint8_t buildRequestFrame(uint8_t command, const uint8_t *data, uint16_t n, std::span<uint8_t> frame,
                          uint16_t *frameLength);

// From the four bytes after the STX (length, header byte, status): the number
// of data bytes that follow, or kLinkNoAnswer when it exceeds 256.
uint8_t announcedDataCount(const uint8_t *header, uint16_t *dataCount);

// Checks a complete response frame as received, STX first: 0 when it is
// valid, kLinkNoAnswer when it is short, lacks its STX or announces more than
// 256 data bytes, kLinkCrcMissing when only the CRC byte is missing,
// kLinkBadCrc when the CRC does not match.
uint8_t checkResponseFrame(std::span<const uint8_t> frame);

// One exchange: sends the request and waits for the response. 1 when a valid
// response frame arrived; readerStatus() then holds the reader's status, else
// the link's failure code.
//
// Every answer is the answer to its own request, never to an earlier one:
// - the request goes out on a line cleared of input not yet read (a late
//   answer or its tail, noise);
// - an answer that missed its deadline may still come: until one more
//   deadline has passed, the next request waits for it first and drops it;
// - a reader whose first two answers after the port opened named their
//   command in the header byte is taken to do so always: an answer naming
//   another command belongs to an earlier request and is dropped while the
//   deadline runs (so only a request for the late answer's own command
//   waits for it). A reader that puts something else there is not held to
//   it.
uint8_t readerTransact(uint8_t command, const uint8_t *data, uint16_t n);
// The two halves of an exchange: sendFrame writes the request frame,
// receiveFrame waits for the answer to the command sendFrame sent last.
uint8_t sendFrame(uint8_t command, const uint8_t *data, uint16_t n);
uint8_t receiveFrame();

// Bytes of the next exchange that the field trace must not show (card keys):
// a run of the request's data and a run of the response's data, each an
// offset into the data and a count. Spent by that exchange.
struct TraceSecret {
    uint16_t requestFrom = 0;
    uint16_t requestCount = 0;
    uint16_t responseFrom = 0;
    uint16_t responseCount = 0;
};
void hideNextExchangeFromTrace(const TraceSecret &secret);

// Clears the request and response buffers, so that what the last exchanges
// carried (a card key among it) does not stay in memory after a card
// operation.
void wipeLinkBuffers();

// Sets the response deadline; zero or a negative value is the default of
// 750 ms, which restoreResponseTimeout puts back after a longer exchange.
void setResponseTimeout(int16_t milliseconds);
void restoreResponseTimeout();
int16_t responseTimeoutMs();

// The outcome of the last exchange.
uint8_t readerStatus();
int16_t responseLength();       // the length field L as received
uint16_t responseDataCount();   // L - 3 for a valid frame, else 0
const uint8_t *responseData();  // kMaxResponseData bytes, zeros past the data
