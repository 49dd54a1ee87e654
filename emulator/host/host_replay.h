// The host's side of a field trace played back: each message the terminal
// sends is held against the trace's next HTX line, on whichever connection
// it comes, and answered with that line's HRX line.
#pragma once

#include "host_wire.h"
#include "trace_replay.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace vmx::hostemu {

class HostReplay {
public:
    // stopFd is written to once a message differs or comes after the last,
    // so that the server stops.
    HostReplay(std::vector<emu::RecordedExchange> exchanges, FILE *report, int stopFd);

    // The recorded answer to message, masked bytes made up; none when the
    // trace has none ("[none]"), or when message differs from the trace's or
    // comes after its last (said on report, with the trace's line).
    std::optional<Bytes> answer(const Bytes &message);

    bool failed() const;
    size_t answered() const;
    size_t recorded() const {
        return exchanges_.size();
    }

private:
    std::vector<emu::RecordedExchange> exchanges_;
    FILE *report_;
    int stopFd_;
    mutable std::mutex mutex_;
    size_t next_ = 0;
    bool failed_ = false;
};

}  // namespace vmx::hostemu
