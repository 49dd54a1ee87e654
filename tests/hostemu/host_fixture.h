// The host emulator as its users meet it: vmx-host-emu started as a program
// in a working directory of its own, on a free port, and a raw TCP client
// that speaks the host protocol byte by byte, written here from the message
// layouts and not from the emulator's own code.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostemu {

using Bytes = std::vector<uint8_t>;

inline int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline uint32_t le32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline void putLe32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// length | type | sequence | terminal | body
inline Bytes request(uint8_t type, uint32_t sequence, uint32_t terminal, const Bytes &body = {}) {
    Bytes m(13, 0);
    putLe32(m, 0, uint32_t(9 + body.size()));
    m[4] = type;
    putLe32(m, 5, sequence);
    putLe32(m, 9, terminal);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// The terminal's start-up body: a 32-bit 0, then 0, 0, 12, 1 (16-bit).
inline Bytes startupBody() {
    return {0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 1, 0};
}

inline Bytes confirmation(uint32_t sequence, uint32_t terminal, uint8_t type, uint8_t result) {
    return request(10, sequence, terminal, {type, result});
}

// Six characters two bytes after a length byte of 6 at `at`.
inline void putField(Bytes &body, size_t at, const std::string &six) {
    body[at] = 6;
    for (size_t i = 0; i < 6; ++i) body[at + 2 + i] = uint8_t(six[i]);
}

// The operator bodies as the terminal's menu builds them.
inline Bytes loginBody(const std::string &user, const std::string &password) {
    Bytes b(23, 0);
    b[0] = 1;
    putField(b, 3, user);
    putField(b, 13, password);
    return b;
}
inline Bytes logoutBody() {
    return {2};
}
inline Bytes registerBody(const std::string &master, const std::string &password) {
    Bytes b(23, 0);
    b[0] = 3;
    putField(b, 1, master);
    putField(b, 13, password);
    return b;
}
inline Bytes changeBody(const std::string &user, const std::string &current, const std::string &next) {
    Bytes b(29, 0);
    b[0] = 4;
    putField(b, 3, user);
    putField(b, 13, current);
    putField(b, 21, next);
    return b;
}
inline Bytes cancelBody(const std::string &master, const std::string &user) {
    Bytes b(20, 0);
    b[0] = 5;
    putField(b, 1, master);
    putField(b, 9, user);
    return b;
}
inline Bytes unlockBody(const std::string &master, const std::string &user, const std::string &next) {
    Bytes b(28, 0);
    b[0] = 6;
    putField(b, 1, master);
    putField(b, 9, user);
    putField(b, 19, next);
    return b;
}

// The report body: kind 34 (17 bytes) or 36 (23 bytes, with the user).
inline Bytes reportBody(uint8_t kind, uint8_t day, uint8_t month, uint8_t year, const std::string &master,
                        const std::string &user = "") {
    Bytes b(kind == 36 ? 23 : 17, 0);
    b[0] = kind;
    b[1] = b[4] = day;
    b[2] = b[5] = month;
    b[3] = b[6] = year;
    putField(b, 7, master);
    if (kind == 36) putField(b, 15, user);
    return b;
}

// The zero-terminated text of a message from an offset.
inline std::string textAt(const Bytes &m, size_t offset) {
    std::string text;
    for (size_t i = offset; i < m.size() && m[i] != 0; ++i) text += char(m[i]);
    return text;
}

class Client {
public:
    // Connects to 127.0.0.1:port; connected() tells whether it did, refused()
    // whether the host refused it.
    explicit Client(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            refused_ = errno == ECONNREFUSED;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        close();
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const {
        return fd_ >= 0;
    }
    bool refused() const {
        return refused_;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send(const Bytes &bytes) {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // One recv within timeoutMs: what it brought; empty on time-out or
    // when the host closed (closed() then tells).
    Bytes receiveOnce(int timeoutMs) {
        Bytes out;
        pollfd p = {fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, timeoutMs) <= 0) return out;
        uint8_t chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closedByHost_ = true;
            return out;
        }
        out.assign(chunk, chunk + n);
        return out;
    }

    // A whole message, collected until its length field is satisfied; what
    // arrived when the time runs out or the host closes first.
    Bytes receive(int timeoutMs = 3000) {
        Bytes m;
        const int64_t deadline = nowMs() + timeoutMs;
        while (m.size() < 4 || m.size() < 4 + size_t(le32(m, 0))) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) break;
            const Bytes piece = receiveOnce(int(left));
            if (piece.empty()) break;
            m.insert(m.end(), piece.begin(), piece.end());
        }
        return m;
    }

    // True when the host closes the connection within timeoutMs (bytes
    // still arriving are read and dropped).
    bool closedWithin(int timeoutMs) {
        const int64_t deadline = nowMs() + timeoutMs;
        while (!closedByHost_) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) return false;
            receiveOnce(int(left));
        }
        return true;
    }
    bool closedByHost() const {
        return closedByHost_;
    }

private:
    int fd_ = -1;
    bool refused_ = false;
    bool closedByHost_ = false;
};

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

namespace hostemu {

// The start-up data as a terminal reads them, from offset 18, with every
// count checked against the bytes received.
struct StartupData {
    bool whole = false;  // every count satisfied, nothing left over
    uint8_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    uint32_t sequence = 0, reference = 0;
    uint8_t cardSelection = 0;
    std::vector<std::array<uint8_t, 4>> schedule;
    size_t benefits = 0;
    struct Entry {
        uint8_t node, code, parent;
        std::string name;
    };
    std::vector<Entry> menu;
};

inline StartupData readStartup(const Bytes &m) {
    StartupData d;
    size_t at = 18;
    auto has = [&](size_t n) { return at + n <= m.size(); };
    if (!has(15)) return d;
    d.day = m[at], d.month = m[at + 1], d.year = m[at + 2];
    d.hour = m[at + 3], d.minute = m[at + 4], d.second = m[at + 5];
    d.sequence = le32(m, at + 6);
    d.reference =
        uint32_t(m[at + 10]) << 24 | uint32_t(m[at + 11]) << 16 | uint32_t(m[at + 12]) << 8 | m[at + 13];
    d.cardSelection = m[at + 14];
    at += 15;
    if (!has(1)) return d;
    const size_t n = m[at++];
    for (size_t i = 0; i < n; ++i, at += 4) {
        if (!has(4)) return d;
        d.schedule.push_back({m[at], m[at + 1], m[at + 2], m[at + 3]});
    }
    if (!has(1)) return d;
    d.benefits = m[at++];
    if (!has(12 * d.benefits)) return d;
    at += 12 * d.benefits;
    if (!has(1)) return d;
    const size_t k = m[at++];
    for (size_t i = 0; i < k; ++i) {
        if (!has(2)) return d;
        StartupData::Entry e;
        e.node = m[at];
        const size_t length = m[at + 1];
        at += 2;
        if (!has(length + 2)) return d;
        e.name.assign(m.begin() + long(at), m.begin() + long(at + length));
        at += length;
        e.code = m[at];
        e.parent = m[at + 1];
        at += 2;
        d.menu.push_back(e);
    }
    d.whole = at == m.size();
    return d;
}

}  // namespace hostemu
