// The host emulator as its users meet it: vmx-host-emu started as a program
// in a working directory of its own, on a free port, and the test host's raw
// client (test_host/), which speaks the host protocol byte by byte, written
// from the message layouts and not from the emulator's own code.
#pragma once

#include "test_host/host_messages.h"
#include "test_host/host_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostemu {

using namespace testhost;

// length | type | sequence | terminal | body
inline Bytes request(uint8_t type, uint32_t sequence, uint32_t terminal, const Bytes &body = {}) {
    return message(type, sequence, terminal, body);
}

// The zero-terminated text of a message from an offset.
inline std::string textAt(const Bytes &m, size_t offset) {
    return textFrom(m, offset);
}

using StartupData = StartupReading;

// A line on a program's control FIFO.
inline void writeLine(const std::string &fifo, const std::string &line) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "no control FIFO " << fifo;
    const std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

// Starts a program in dir with its standard output on a pipe (the read end
// in stdoutFd) and its standard error appended to dir/stderr.txt.
inline pid_t startProgram(std::vector<std::string> argv, const std::string &dir, int &stdoutFd) {
    int out[2];
    stdoutFd = -1;
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(err, 2);
        ::close(out[0]);
        ::close(out[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char *> args;
        for (std::string &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    ::close(out[1]);
    stdoutFd = out[0];
    return pid;
}

// vmx-host-emu in a fresh directory; the arguments after --db and --port.
class HostProgram {
public:
    explicit HostProgram(const std::vector<std::string> &args, const std::string &dir = "") {
        if (dir.empty()) {
            char pattern[] = "/tmp/vmx-hostemu-XXXXXX";
            dir_ = mkdtemp(pattern) ? pattern : "/tmp";
            ownsDir_ = true;
        } else {
            dir_ = dir;
        }
        start(args);
    }
    ~HostProgram() {
        stop();
        if (ownsDir_ && !::testing::Test::HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    HostProgram(const HostProgram &) = delete;
    HostProgram &operator=(const HostProgram &) = delete;

    const std::string &dir() const {
        return dir_;
    }
    std::string path(const std::string &name) const {
        return dir_ + "/" + name;
    }
    uint16_t port() const {
        return port_;
    }
    // Lines the program printed after the port.
    const std::vector<std::string> &printed() const {
        return printed_;
    }
    std::string errors() const {
        std::ifstream f(path("stderr.txt"));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // A line on the control channel (started with --control control.fifo).
    void control(const std::string &line) {
        writeLine(path("control.fifo"), line);
        // The host takes the line before it accepts a connection made after
        // it; a short pause lets a test rely on it also for lines that
        // concern no connection (refuse, listen).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Stops the host as a person does, with SIGTERM. A host that was
    // serving must leave cleanly: a sanitizer's report or a leak found at
    // exit shows here as a failed exit.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        exitStatus_ = status;
        pid_ = -1;
        if (port_ != 0) {
            EXPECT_TRUE(exitedCleanly()) << "vmx-host-emu: " << errors();
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    bool exitedCleanly() const {
        return WIFEXITED(exitStatus_) && WEXITSTATUS(exitStatus_) == 0;
    }

    // Request, answer, confirmation with result 0 and its answer, on one
    // connection; the answer to the request.
    Bytes transact(const Bytes &message, Bytes *confirmationAnswer = nullptr) {
        Client c(port_);
        EXPECT_TRUE(c.connected());
        EXPECT_TRUE(c.send(message));
        Bytes answer = c.receive();
        if (message[4] != 10 && answer.size() >= 14) {
            // After a start-up exchange the terminal goes on from the
            // sequence the host sent, and confirms with it.
            const bool startup =
                (message[4] == 1 || message[4] == 2) && answer.size() >= 28 && answer[13] == 0;
            c.send(
                confirmation(startup ? le32(answer, 24) : le32(message, 5), le32(message, 9), message[4], 0));
            const Bytes confirmed = c.receive();
            if (confirmationAnswer) *confirmationAnswer = confirmed;
        }
        return answer;
    }

    // The next sequence number for a terminal's request, kept by the test.
    uint32_t nextSequence() {
        return ++sequence_;
    }

private:
    void start(const std::vector<std::string> &args) {
        std::vector<std::string> all = {VMX_HOST_EMU, "--db", "host.db", "--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = startProgram(all, dir_, out_);
        if (pid_ < 0) return;
        // The port, then the sample line when there is one, at once.
        std::string text;
        int64_t deadline = nowMs() + 10000;
        for (;;) {
            pollfd p = {out_, POLLIN, 0};
            const int64_t left = deadline - nowMs();
            if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, size_t(n));
            if (port_ == 0 && text.find('\n') != std::string::npos) {
                port_ = uint16_t(std::atoi(text.c_str()));
                deadline = nowMs() + 100;
            }
        }
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) printed_.push_back(line);
    }

    std::string dir_;
    bool ownsDir_ = false;
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    int exitStatus_ = 0;
    std::vector<std::string> printed_;
    uint32_t sequence_ = 0;
};

// The host with the sample (terminal 1, operator 000001 / 123456, master
// 999999), a clock of its own, a control channel and a transcript.
inline std::vector<std::string> sampleArgs(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--seed",       "--clock",      "2007-03-15 09:05:07", "--control",
                                     "control.fifo", "--transcript", "transcript.txt"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

inline constexpr uint32_t kTerminal = 1;
inline const std::string kOperator = "000001";
inline const std::string kPassword = "123456";
inline const std::string kMaster = "999999";

}  // namespace hostemu
