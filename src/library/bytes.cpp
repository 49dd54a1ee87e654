// Byte helpers for frames, card blocks and host messages: little-endian numbers, reversal, copy,
// fill and wipe.

#include "library/bytes.h"

// Each function works byte by byte through the caller's pointer, keeps no state and checks no
// bounds, so the caller must supply the whole run; the number helpers use shifts, which makes them
// independent of processor byte order and alignment.
uint16_t reverseBytes(uint8_t *bytes, uint16_t length)
{
    // Without this return, length 0 would wrap back to 65535.
    if (length < 2) {
        return length;
    }
    uint16_t front = 0;
    uint16_t back = static_cast<uint16_t>(length - 1);
    // An odd run's middle byte stays put: length 5 swaps 0 with 4 and 1 with 3.
    while (front < back) {
        uint8_t held = bytes[front];
        bytes[front] = bytes[back];
        bytes[back] = held;
        ++front;
        --back;
    }
    return static_cast<uint16_t>(length / 2);
}

void putU32(uint8_t *destination, uint32_t value)
{
    // 0x12345678 is stored as 78 56 34 12.
    destination[0] = static_cast<uint8_t>(value);
    destination[1] = static_cast<uint8_t>(value >> 8);
    destination[2] = static_cast<uint8_t>(value >> 16);
    destination[3] = static_cast<uint8_t>(value >> 24);
}

void putU16(uint8_t *destination, uint16_t value)
{
    destination[0] = static_cast<uint8_t>(value);
    destination[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t getU32(const uint8_t *source)
{
    // Widening first keeps a top byte of 0x80 or more out of int's sign bit.
    return static_cast<uint32_t>(source[0]) | (static_cast<uint32_t>(source[1]) << 8) |
           (static_cast<uint32_t>(source[2]) << 16) | (static_cast<uint32_t>(source[3]) << 24);
}

uint16_t getU16(const uint8_t *source)
{
    return static_cast<uint16_t>(source[0] | (source[1] << 8));
}

void copyBytes(uint8_t *destination, const uint8_t *source, uint16_t count)
{
    for (uint16_t index = 0; index < count; ++index) {
        destination[index] = source[index];
    }
}

void fillBytes(uint8_t *destination, uint8_t value, uint16_t count)
{
    for (uint16_t index = 0; index < count; ++index) {
        destination[index] = value;
    }
}

void wipeBytes(void *destination, size_t count)
{
    // Volatile stores must be performed even if the buffer is never read again.
    volatile uint8_t *bytes = static_cast<volatile uint8_t *>(destination);
    for (size_t index = 0; index < count; ++index) {
        bytes[index] = 0;
    }
}
