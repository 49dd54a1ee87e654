// Counts the heap allocations that one thread makes between beginCounting
// and endCounting, wherever they come from: the executable, the shared
// library, the C and C++ runtimes. Other threads (the reader emulator's)
// are never counted.
#pragma once

#include <cstdint>

namespace bench {

void beginCounting();
// The allocations made on this thread since beginCounting.
uint64_t endCounting();

}  // namespace bench
