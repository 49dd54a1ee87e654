// Byte helpers used by every layer: numbers in reader frames, card blocks and
// host messages are little-endian unless a layout says they are reversed.
#pragma once

#include <cstddef>
#include <cstdint>

// Reverses a run in place; returns length / 2, or the length itself when it
// is 0 or 1.
uint16_t reverseBytes(uint8_t *bytes, uint16_t length);

void putU32(uint8_t *destination, uint32_t value);
void putU16(uint8_t *destination, uint16_t value);
uint32_t getU32(const uint8_t *source);
uint16_t getU16(const uint8_t *source);

// Plain byte runs; the two runs of a copy must not overlap.
void copyBytes(uint8_t *destination, const uint8_t *source, uint16_t count);
void fillBytes(uint8_t *destination, uint8_t value, uint16_t count);

// Overwrites a run with zeros in a way the compiler may not leave out, for
// buffers that held a card key.
void wipeBytes(void *destination, size_t count);
