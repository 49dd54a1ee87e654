// The emulated host's TCP server: a thread per connection, the armed faults, the control FIFO.

#include "host_server.h"

#include "control_fifo.h"
#include "program_args.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace vmx::hostemu {

namespace {

// A message that has begun must be whole within this time.
constexpr int kMessageTimeoutMs = 10000;
// More connections at once than any terminal makes are refused at once.
constexpr size_t kMostConnections = 64;

// The steady clock is used because deadlines must not move when the system's time of day is set.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

enum class Wait { Ready, Timeout, Stopping };

// Watches the stop descriptor beside the socket, so a blocked connection thread can be woken for
// shutdown. A poll error other than an interruption also counts as stopping.
Wait waitReadable(int fd, int stopFd, int timeoutMs) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int n = poll(p, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? Wait::Timeout : Wait::Stopping;
        // Stopping is looked at first, so a terminal that keeps sending cannot hold up shutdown.
        if (p[1].revents) return Wait::Stopping;
        return Wait::Ready;
    }
}

// Sleeps, unless the host is stopping; false when it is.
bool pause(int stopFd, int ms) {
    pollfd p = {stopFd, POLLIN, 0};
    // Poll returns 0 only when the time ran out with the stop descriptor quiet. A pause of 0 ms or
    // less returns true without looking at it.
    return ms <= 0 || poll(&p, 1, ms) == 0;
}

enum class ReadResult { Message, Closed, Idle, Cut, Garbage, Stopping };

// Reads up to `count` more bytes into `into` until the deadline.
ReadResult readUntil(int fd, int stopFd, std::vector<uint8_t> &into, size_t count, int64_t deadline) {
    // Counts on from what is already in the buffer, so readMessage can append the rest of a
    // message behind its length field.
    const size_t wanted = into.size() + count;
    while (into.size() < wanted) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) return ReadResult::Cut;
        const Wait w = waitReadable(fd, stopFd, int(left));
        if (w == Wait::Stopping) return ReadResult::Stopping;
        if (w == Wait::Timeout) return ReadResult::Cut;
        uint8_t chunk[1500];
        // Never asks for more than is still wanted; bytes of a following message stay in the
        // socket for the next call.
        const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, wanted - into.size()), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return ReadResult::Closed;
        into.insert(into.end(), chunk, chunk + n);
    }
    return ReadResult::Message;
}

// One message: its length field, then as many bytes as it says.
ReadResult readMessage(int fd, int stopFd, int idleMs, std::vector<uint8_t> &message) {
    message.clear();
    const Wait w = waitReadable(fd, stopFd, idleMs);
    if (w == Wait::Stopping) return ReadResult::Stopping;
    if (w == Wait::Timeout) return ReadResult::Idle;
    // The clock starts with the message's first byte and both reads share the deadline, so a slow
    // trickle of bytes does not extend it.
    const int64_t deadline = nowMs() + kMessageTimeoutMs;
    ReadResult r = readUntil(fd, stopFd, message, 4, deadline);
    // A close before the first byte is an ordinary end of the connection; after one to three bytes
    // it is a cut message.
    if (r == ReadResult::Closed) return message.empty() ? ReadResult::Closed : ReadResult::Cut;
    if (r != ReadResult::Message) return r;
    const uint32_t length = getU32(message.data());
    // Checked before the remaining bytes are read, so a nonsense length is not waited for. The
    // length leaves out its own four bytes: a length of 9 makes a 13-byte message.
    if (length < kSmallestLengthField || length > kLargestLengthField) return ReadResult::Garbage;
    r = readUntil(fd, stopFd, message, length, deadline);
    return r == ReadResult::Closed ? ReadResult::Cut : r;
}

bool sendAll(int fd, const uint8_t *bytes, size_t count) {
    while (count > 0) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

std::string peerOf(int fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0) return "?";
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

// One accepted connection and its thread. The thread sets finished as its last act, and reap reads
// it to learn which threads can be joined without a long wait.
struct HostServer::Connection {
    int fd = -1;
    unsigned number = 0;
    std::thread thread;
    std::atomic<bool> finished{false};
};

HostServer::HostServer(HostService &service, FaultBook &faults, Transcript &transcript,
                       const ServerOptions &options)
    : service_(service), faults_(faults), transcript_(transcript), options_(options) {}

// The connection threads use this object's members, so they are joined before anything is closed.
// The join ends only if the stop descriptor has been signalled or the connections have ended by
// themselves.
HostServer::~HostServer() {
    reap(true);
    if (listenFd_ >= 0) close(listenFd_);
    if (controlFd_ >= 0) close(controlFd_);
}

bool HostServer::listenAgain(std::string *error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // Allows the port to be bound again after "refuse" while earlier connections on it still
    // linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The first call uses the configured port; later calls use the port actually obtained, so
    // terminals find the host where it was before.
    address.sin_port = htons(port_ ? port_ : options_.port);
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr) != 1) {
        close(fd);
        if (error) *error = "not a dotted IPv4 address to listen on: " + options_.bindAddress;
        return false;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        if (error)
            *error = "cannot listen on " + options_.bindAddress + ":" +
                     std::to_string(ntohs(address.sin_port)) + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    socklen_t size = sizeof address;
    // With port 0 the system picks a free one, and asking the socket is how port_ learns which.
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    port_ = ntohs(address.sin_port);
    listenFd_ = fd;
    return true;
}

void HostServer::stopListening() {
    if (listenFd_ >= 0) close(listenFd_);
    // -1 marks the listener as closed; run then leaves it out of its poll set.
    listenFd_ = -1;
}

bool HostServer::start(std::string *error) {
    if (!listenAgain(error)) return false;
    if (!options_.controlPath.empty()) {
        controlFd_ = emu::openControlFifo(options_.controlPath, true, error);
        // The listening socket stays open on this failure and is closed by the destructor.
        if (controlFd_ < 0) return false;
    }
    return true;
}

// Carries out one control line. Blank lines and lines starting with # succeed without being
// recorded; a refused line returns false before the transcript entry, and readControl records the
// refusal instead.
bool HostServer::control(const std::string &line, std::string *error) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') return true;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (word == "clear" && rest.empty()) {
        faults_.clear();
    } else if (word == "listen" && rest.empty()) {
        // refuseUntilMs_ has three meanings: -1 not refusing, 0 refusing until "listen", and above
        // 0 the time at which run listens again.
        refuseUntilMs_ = -1;
        if (listenFd_ < 0 && !listenAgain(error)) return false;
    } else if (word == "refuse") {
        uint32_t ms = 0;
        if (!rest.empty() && (!emu::parseNumber(rest.c_str(), ms) || ms > 3600000)) {
            if (error) *error = "refuse takes a time in milliseconds, not '" + rest + "'";
            return false;
        }
        // With the socket closed, new connections are refused by the system itself, while those
        // already accepted carry on.
        stopListening();
        refuseUntilMs_ = ms == 0 ? 0 : nowMs() + ms;
    } else if (word == "profile") {
        if (!service_.changeProfile(rest, error)) return false;
    } else if (word == "terminal") {
        uint32_t code = 0;
        if (!emu::parseNumber(rest.c_str(), code)) {
            if (error) *error = "terminal takes a terminal code, not '" + rest + "'";
            return false;
        }
        if (!service_.addTerminal(code, error)) return false;
    } else {
        // Whatever is no command is tried as a fault. "clear now" ends up here too, because clear
        // takes no argument, and is refused as an unknown fault.
        Fault fault;
        if (!parseFault(line, fault, error)) return false;
        faults_.arm(fault);
    }
    transcript_.event(0, "control: " + line);
    return true;
}

void HostServer::readControl() {
    // run calls this before accepting even when no control channel was opened.
    if (controlFd_ < 0) return;
    char chunk[512];
    ssize_t n;
    while ((n = read(controlFd_, chunk, sizeof chunk)) > 0) controlLines_.append(chunk, size_t(n));
    // A read can end in the middle of a line, so the bytes are gathered in controlLines_ and taken
    // out line by line.
    std::string line;
    while (controlLines_.next(line)) {
        std::string error;
        if (!control(line, &error)) {
            std::fprintf(stderr, "vmx-host-emu: control: %s\n", error.c_str());
            transcript_.event(0, "control refused: " + line + " (" + error + ")");
        }
    }
}

void HostServer::accept() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Finished connections are dropped before counting, so they do not use up the limit. This
    // comes before the lock because reap takes the same mutex.
    reap(false);
    std::lock_guard lock(connectionsMutex_);
    const unsigned number = nextConnection_++;
    if (connections_.size() >= kMostConnections) {
        transcript_.event(number, "refused: too many connections at once");
        close(fd);
        return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->number = number;
    // The Connection lives behind a unique_ptr, so this reference stays good for the thread even
    // when the vector grows and moves its pointers.
    Connection &ref = *c;
    connections_.push_back(std::move(c));
    ref.thread = std::thread([this, &ref] { serve(ref); });
}

// Joins the finished connections, or all of them once the stop descriptor
// has woken every one.
void HostServer::reap(bool all) {
    std::lock_guard lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection &c = **it;
        if (!all && !c.finished) {
            ++it;
            continue;
        }
        // Joining must come before the erase: destroying a std::thread that is still joinable ends
        // the program.
        if (c.thread.joinable()) c.thread.join();
        it = connections_.erase(it);
    }
}

void HostServer::run(int stopFd) {
    stopFd_ = stopFd;
    for (;;) {
        pollfd p[3];
        nfds_t count = 0;
        p[count++] = {stopFd, POLLIN, 0};
        // The poll set changes from round to round, so the position of each descriptor is
        // remembered; -1 means it is not in this round's set.
        const nfds_t controlAt = controlFd_ >= 0 ? count : nfds_t(-1);
        if (controlFd_ >= 0) p[count++] = {controlFd_, POLLIN, 0};
        const nfds_t listenAt = listenFd_ >= 0 ? count : nfds_t(-1);
        if (listenFd_ >= 0) p[count++] = {listenFd_, POLLIN, 0};
        int timeout = 1000;  // finished connections are reaped at least this often
        // With 200 ms of refusal left, poll waits 200 ms instead of 1000. The lower bound of 0
        // matters when the time has already passed, since a negative timeout would wait without
        // end.
        if (refuseUntilMs_ > 0)
            timeout = int(std::max<int64_t>(0, std::min<int64_t>(timeout, refuseUntilMs_ - nowMs())));
        const int n = poll(p, count, timeout);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && p[0].revents) break;
        if (controlAt != nfds_t(-1) && n > 0 && p[controlAt].revents) readControl();
        if (refuseUntilMs_ > 0 && nowMs() >= refuseUntilMs_) {
            std::string error;
            if (listenAgain(&error)) {
                refuseUntilMs_ = -1;
                transcript_.event(0, "listening again");
            } else {
                // The port could not be taken, so another attempt follows in a second.
                refuseUntilMs_ = nowMs() + 1000;
            }
        }
        if (listenAt != nfds_t(-1) && listenFd_ >= 0 && n > 0 && p[listenAt].revents) {
            // A control line written before this connection was made is
            // taken first, so a test can arm a fault for the next connection.
            readControl();
            // Asked again because a control line just read may have been "refuse", which closes
            // the listener.
            if (listenFd_ >= 0) accept();
        }
        reap(false);
    }
    reap(true);
}

void HostServer::serve(Connection &c) {
    transcript_.event(c.number, "accepted from " + peerOf(c.fd));
    bool silent = false;
    std::vector<uint8_t> message;
    for (;;) {
        const ReadResult r = readMessage(c.fd, stopFd_, options_.idleTimeoutMs, message);
        if (r == ReadResult::Stopping) break;
        if (r == ReadResult::Closed) {
            transcript_.event(c.number, "closed by the terminal");
            break;
        }
        if (r == ReadResult::Idle) {
            transcript_.event(c.number, "idle for " + std::to_string(options_.idleTimeoutMs) + " ms, closed");
            break;
        }
        if (r == ReadResult::Cut) {
            transcript_.event(c.number, "cut message (" + std::to_string(message.size()) +
                                            " bytes: " + transcriptHex(message) + "), closed");
            break;
        }
        if (r == ReadResult::Garbage) {
            transcript_.event(c.number, "refused: length field " + std::to_string(getU32(message.data())) +
                                            " outside 9 to 1496, closed");
            break;
        }
        transcript_.received(c.number, message);
        const uint8_t type = message[4];
        const FiredFaults fired = faults_.take(type);
        for (const std::string &line : fired.lines) transcript_.event(c.number, "fault: " + line);
        if (fired.silent) silent = true;
        if (silent) continue;
        std::optional<Bytes> answer =
            options_.answerFrom ? options_.answerFrom(message) : service_.handle(message, fired);
        if (!answer) continue;
        if (fired.withholdConfirmation) {
            transcript_.event(c.number, "answer withheld");
            continue;
        }
        distortAnswer(fired, *answer);
        if (!pause(stopFd_, fired.delayMs)) break;
        const size_t total =
            fired.closeAfterBytes ? std::min(answer->size(), size_t(*fired.closeAfterBytes)) : answer->size();
        const size_t piece = fired.splitSize > 0 ? size_t(fired.splitSize) : std::max<size_t>(total, 1);
        bool sentAll = true;
        for (size_t at = 0; at < total && sentAll; at += piece) {
            if (at > 0 && !pause(stopFd_, fired.splitGapMs)) sentAll = false;
            if (sentAll) sentAll = sendAll(c.fd, answer->data() + at, std::min(piece, total - at));
        }
        transcript_.sent(c.number, Bytes(answer->begin(), answer->begin() + long(total)));
        if (!sentAll) {
            transcript_.event(c.number, "the terminal went away during the answer");
            break;
        }
        if (fired.closeAfterBytes) {
            transcript_.event(c.number, "closed after " + std::to_string(total) + " bytes of the answer");
            break;
        }
    }
    close(c.fd);
    c.finished = true;
}

}  // namespace vmx::hostemu
