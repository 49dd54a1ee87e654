// The host's side of a field trace played back.
#include "host_replay.h"

#include <unistd.h>

namespace vmx::hostemu {

HostReplay::HostReplay(std::vector<emu::RecordedExchange> exchanges, FILE *report, int stopFd)
    : exchanges_(std::move(exchanges)), report_(report), stopFd_(stopFd) {}

std::optional<Bytes> HostReplay::answer(const Bytes &message) {
    std::lock_guard lock(mutex_);
    if (failed_) return std::nullopt;
    if (next_ == exchanges_.size()) {
        emu::reportRanOut(report_, "vmx-host-emu", exchanges_, message);
        failed_ = true;
    } else if (!emu::shownBytesMatch(exchanges_[next_].request, message)) {
        emu::reportDiffering(report_, "vmx-host-emu", "message", exchanges_[next_], message);
        failed_ = true;
    }
    if (failed_) {
        [[maybe_unused]] const ssize_t stopped = write(stopFd_, "x", 1);
        return std::nullopt;
    }
    const emu::RecordedExchange &expected = exchanges_[next_++];
    if (expected.answers.empty() || expected.answers.front().bytes.empty()) return std::nullopt;
    return emu::madeUpBytes(expected.answers.front().bytes);
}

bool HostReplay::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

size_t HostReplay::answered() const {
    std::lock_guard lock(mutex_);
    return next_;
}

}  // namespace vmx::hostemu
