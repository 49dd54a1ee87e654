// The pseudo-terminal on POSIX: posix_openpt, raw termios, poll.
#include "pseudo_terminal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace vmx::emu {

// Carries bytes between the board and the PC over the master side of a pseudo-terminal, and lets
// another thread break into the waits. openPseudoTerminal has to succeed first; it sets up the
// slave's modes and a wake pipe. readLine and waitMs then poll that pipe on each wait, writeLine
// only once the line is full. Nothing here reads the wake byte back, so after one wake those waits
// keep ending early. Descriptors are -1 when closed, which readLine and writeLine test before use.
static bool fail(std::string *error, const char *what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
}

// Resetting to -1 makes a second close harmless, even if the kernel has since given the same
// number to another file.
static void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool openPseudoTerminal(PseudoTerminal &line, std::string *error) {
    // Overwrites the old descriptors without closing them, so an open line must go through
    // closePseudoTerminal first.
    line = PseudoTerminal{};
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (line.master < 0) return fail(error, "posix_openpt");
    char name[128];
    if (::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0 ||
        ::ptsname_r(line.master, name, sizeof name) != 0) {
        // The message is built before the clean-up, because closing descriptors may change errno.
        fail(error, "pseudo-terminal set-up");
        closePseudoTerminal(line);
        return false;
    }
    line.slavePath = name;
    line.slaveHold = ::open(name, O_RDWR | O_NOCTTY);
    if (line.slaveHold < 0) {
        fail(error, name);
        closePseudoTerminal(line);
        return false;
    }
    termios settings{};
    if (::tcgetattr(line.slaveHold, &settings) != 0) {
        fail(error, "tcgetattr");
        closePseudoTerminal(line);
        return false;
    }
    ::cfmakeraw(&settings);
    // cfmakeraw leaves IXOFF and IXANY alone; with flow control on, binary bytes 0x11 and 0x13
    // could be taken as start and stop signals.
    settings.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(line.slaveHold, TCSANOW, &settings) != 0) {
        fail(error, "tcsetattr");
        closePseudoTerminal(line);
        return false;
    }
    int pipeFds[2];
    // Non-blocking, so waking cannot hang on a full pipe; a full pipe is readable anyway and wakes
    // just as well.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail(error, "pipe");
        closePseudoTerminal(line);
        return false;
    }
    line.wakeRead = pipeFds[0];
    line.wakeWrite = pipeFds[1];
    ::fcntl(line.master, F_SETFL, ::fcntl(line.master, F_GETFL) | O_NONBLOCK);
    ::fcntl(line.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(line.slaveHold, F_SETFD, FD_CLOEXEC);
    return true;
}

void closeLine(PseudoTerminal &line) {
    closeFd(line.master);
    closeFd(line.slaveHold);
}

void closePseudoTerminal(PseudoTerminal &line) {
    closeLine(line);
    closeFd(line.wakeRead);
    closeFd(line.wakeWrite);
}

void wakeServingThread(PseudoTerminal &line) {
    if (line.wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t ignored = ::write(line.wakeWrite, &byte, 1);
    }
}

static bool woken(const pollfd &wake) {
    return (wake.revents & POLLIN) != 0;
}

LineRead readLine(PseudoTerminal &line, uint8_t *buffer, size_t capacity, int timeoutMs, size_t &got) {
    got = 0;
    if (line.master < 0) return LineRead::Closed;
    pollfd fds[2] = {{line.master, POLLIN, 0}, {line.wakeRead, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(fds, 2, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return LineRead::Closed;
    // A wake goes before data: bytes that arrived at the same time stay unread in the line.
    if (woken(fds[1])) return LineRead::Woken;
    if (ready == 0) return LineRead::Timeout;
    const ssize_t n = ::read(line.master, buffer, capacity);
    if (n > 0) {
        got = size_t(n);
        return LineRead::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return LineRead::Timeout;
    // The board holds a slave descriptor, so a hang-up here means the line is
    // gone; pause so a caller that loops does not spin.
    if (!waitMs(line, 10)) return LineRead::Woken;
    return LineRead::Timeout;
}

// The time-out starts afresh at each wait, so it limits a stall and not the whole transfer. On
// false, part of the bytes may already have been sent.
bool writeLine(PseudoTerminal &line, const uint8_t *bytes, size_t count, int timeoutMs) {
    size_t sent = 0;
    while (sent < count) {
        if (line.master < 0) return false;
        const ssize_t n = ::write(line.master, bytes + sent, count - sent);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd fds[2] = {{line.master, POLLOUT, 0}, {line.wakeRead, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready == 0 || woken(fds[1])) return false;
    }
    return true;
}

bool waitMs(PseudoTerminal &line, int ms) {
    const uint64_t deadline = monotonicNs() + uint64_t(ms) * 1000000u;
    for (;;) {
        const uint64_t now = monotonicNs();
        if (now >= deadline) return true;
        pollfd wake = {line.wakeRead, POLLIN, 0};
        // Rounded up: with 1.2 ms left it polls for 2 ms, while rounding down would end in
        // zero-length polls that spin through the last fraction.
        const int left = int((deadline - now + 999999) / 1000000);
        const int ready = ::poll(&wake, 1, left);
        if (ready > 0 && woken(wake)) return false;
    }
}

uint64_t monotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void sleepUntilNs(uint64_t monotonicNs) {
    timespec t{};
    t.tv_sec = time_t(monotonicNs / 1000000000u);
    t.tv_nsec = long(monotonicNs % 1000000000u);
    // The time is absolute, so a sleep cut short by a signal restarts with the same value and does
    // not drift.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void requestPreciseSleeps() {
#ifdef __linux__
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace vmx::emu
