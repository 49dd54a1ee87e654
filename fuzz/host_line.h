// The host as the fuzz targets give it: the platform half of the TCP link
// (tcp_link_fuzz.cpp) in place of sockets, serving what the host "sends" as a
// fuzz input lays it out, on the virtual clock of clock_fuzz.cpp.
//
// The host's bytes arrive in bursts. A burst is a delay byte d (the burst
// comes d x 100 ms after the line went quiet; 255: it never comes, the host
// stays silent) and then chunks, as on the fuzz line of fuzz_line.h: a
// length byte n and n bytes; a chunk of 255 goes on with the next, a shorter
// one ends the burst. A receive takes at most what is left of the burst
// under way. When the input is used up the host closes the connection.
//
//     +---+----+-----------+---+----+-----------+--
//     | d | n1 | n1 bytes  | d | n2 | n2 bytes  | ...
//     +---+----+-----------+---+----+-----------+--
//
// Every connect succeeds, unless refused; every send is taken whole and
// recorded.
#pragma once

#include "state/settings.h"
#include "test_host/host_messages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace fuzz_host {

using Bytes = testhost::Bytes;

// Serves the bursts from now on (the bytes are copied) and forgets what was
// sent. With refuse set, every connect is refused.
void serveScript(std::span<const uint8_t> script, bool refuse = false);

// Everything the terminal sent since the script was served, one entry per
// send, and how many connections it opened.
const std::vector<Bytes> &sent();
int connectionsOpened();

// Every byte the terminal received between its sends-th and its next send
// (after the request: the response as it arrived, whatever the terminal
// kept of it).
Bytes receivedAfter(size_t sends);

// True once every byte of the script was served.
bool scriptExhausted();

// Settings that point the host link at this host: both entries on
// 127.0.0.1:50081 with a 2 s time-out, for the given terminal code.
inline TerminalSettings hostSettings(uint32_t terminalCode)
{
    TerminalSettings settings{};
    settings.terminalCode = terminalCode;
    std::strcpy(settings.hostAddress1, "127.0.0.1");
    std::strcpy(settings.hostAddress2, "127.0.0.1");
    settings.port1 = 50081;
    settings.port2 = 50081;
    settings.hostTimeoutSeconds = 2;
    return settings;
}

}  // namespace fuzz_host
