// The test host as the host link's tests use it: the scripted host on
// 127.0.0.1 and the messages (test_host/), the answers to its fixed
// operator and report requests, and the terminal's side pointed at it.
#pragma once

#include "host/host_message.h"
#include "state/settings.h"
#include "state/terminal_state.h"
#include "test_host/host_messages.h"
#include "test_host/host_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace hosttest {

using namespace testhost;

// Run by hand as under ctest: the operator's reading pauses are skipped.
inline const bool pausesSkipped = setenv("VELMORANDIX_NO_PAUSE", "1", 1) == 0;

// An operator login of user 000042 with the password 314159, in its 30-byte
// area (the first 23 bytes are sent).
inline Bytes loginBody()
{
    Bytes body = testhost::loginBody("000042", "314159");
    body.resize(30, 0);
    return body;
}

// A terminal statement's report body (17 bytes) with the master password
// 271828.
inline Bytes reportBody()
{
    return testhost::reportBody(34, 0, 0, 0, "271828");
}

// ---- the terminal's side -------------------------------------------------

// Settings that point the link at a peer: terminal 12, 2 s time-out.
inline TerminalSettings settingsFor(uint16_t port, uint8_t timeoutSeconds = 2)
{
    TerminalSettings settings{};
    settings.terminalCode = 12;
    std::snprintf(settings.hostAddress1, sizeof settings.hostAddress1, "127.0.0.1");
    std::snprintf(settings.hostAddress2, sizeof settings.hostAddress2, "127.0.0.1");
    settings.port1 = port;
    settings.port2 = port;
    settings.hostTimeoutSeconds = timeoutSeconds;
    return settings;
}

// Points the terminal's host link at a peer through settings (which must
// live as long as the link uses them), with no confirmation owed and the
// terminal's state as at start.
inline void attachTerminalTo(TerminalSettings &settings, uint16_t port, uint8_t timeoutSeconds = 2)
{
    settings = settingsFor(port, timeoutSeconds);
    attachHostSettings(&settings, 0);
    clearConfirmationPending();
    resetTerminalState();
}

// What the console showed while f ran. gtest prints a failed check to
// standard output too, so the checks stay outside f.
template <typename F> std::string shownWhile(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The console's text without the link's connect traces.
inline std::string withoutConnectTrace(std::string shown, uint16_t port)
{
    const std::string trace = "Connecting to [127.0.0.1:" + std::to_string(port) + "]\n\tCONNECTED\n";
    for (size_t at; (at = shown.find(trace)) != std::string::npos;) shown.erase(at, trace.size());
    return shown;
}

inline std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count());
}

}  // namespace hosttest
