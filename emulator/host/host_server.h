// The host as a TCP server: listens on one port, serves each connection on
// a thread of its own (a request, its answer, the confirmation and its
// answer, and whatever else the terminal sends until it closes), applies the
// armed faults to what it sends, and takes control lines from a FIFO:
//
//   <fault> [on=TYPE] [times=N]   arm a fault (host_faults.h)
//   clear                         disarm every fault
//   refuse [MS]                   stop listening: connections are refused,
//                                 for MS milliseconds or until "listen"
//   listen                        listen again
//   profile <line>                change the start-up data (startup_profile.h)
//   terminal CODE                 know one more terminal
//
// A message is collected until its length field is satisfied. A length
// field below 9 or above 1,496, or a message that stops coming within
// 10 s, is garbage: the host closes that connection and carries on.
#pragma once

#include "control_fifo.h"
#include "host_faults.h"
#include "host_service.h"
#include "host_transcript.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vmx::hostemu {

struct ServerOptions {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 50081;      // 0: any free port
    std::string controlPath;    // a FIFO, made when missing
    int idleTimeoutMs = 60000;  // a connection quiet this long is closed
    // When set, the answers come from here instead of the service (a field
    // trace replayed); none: no answer.
    std::function<std::optional<Bytes>(const Bytes &message)> answerFrom;
};

class HostServer {
public:
    HostServer(HostService &service, FaultBook &faults, Transcript &transcript, const ServerOptions &options);
    ~HostServer();
    HostServer(const HostServer &) = delete;
    HostServer &operator=(const HostServer &) = delete;

    // Binds the port and opens the control channel.
    bool start(std::string *error);
    uint16_t port() const {
        return port_;
    }
    // Serves until stopFd becomes readable, then closes every connection.
    void run(int stopFd);
    // One control line; false with a reason when it is none.
    bool control(const std::string &line, std::string *error);

private:
    struct Connection;
    bool listenAgain(std::string *error);
    void stopListening();
    void readControl();
    void accept();
    void reap(bool all);
    void serve(Connection &c);

    HostService &service_;
    FaultBook &faults_;
    Transcript &transcript_;
    ServerOptions options_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int controlFd_ = -1;
    emu::ControlLines controlLines_;
    int stopFd_ = -1;
    int64_t refuseUntilMs_ = -1;  // -1: not refusing; 0: until "listen"
    unsigned nextConnection_ = 1;
    std::mutex connectionsMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace vmx::hostemu
