// What the host does with one message: looks up the terminal, acts on the
// request against its store (start-up data, operator transactions,
// statements, confirmations), records it, and builds the answer. The
// server around it carries the bytes and applies the wire faults.
//
// Operator transactions (type 59), by the operation in byte 0:
//   1 login     the user's password; three wrong ones in a row lock it (41)
//   2 logout    ends the terminal's session; without one: 39
//   3 register  master password; answers the new user's code
//   4 change    the user's current password (a wrong one counts as a failed
//               login), then the new one
//   5 cancel    master password; the user can no longer log in
//   6 unlock    master password; a new password, the lock and the count cleared
// Refusals: 40 wrong user or password, 41 locked, 42 wrong master password,
// 43 no such user (with the host's text), 3 a malformed body, 9 an
// operation it does not serve.
//
// Statements (types 54 and 50, the same body): the master password (else 1),
// a logged-in operator on the terminal (else 39), dates that exist (else 3),
// for kind 36 a known user (else 8).
//
// Benefit loads (25) and log uploads (4): host_benefit.h.
#pragma once

#include "host_faults.h"
#include "host_store.h"
#include "host_wire.h"
#include "startup_profile.h"

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace vmx::hostemu {

// The host's clock: its local time, or a clock of its own that started at
// the profile's reading and runs with real time.
class HostClock {
public:
    explicit HostClock(const StartupProfile &profile);
    std::tm now() const;
    // "YYYY-MM-DD HH:MM:SS", as the records hold it.
    std::string stamp() const;

private:
    time_t offset_ = 0;
};

std::string stampOf(const std::tm &t);

inline constexpr int kFailedLoginsToLock = 3;

// The sample: a terminal, an operator and the master password.
struct SampleData {
    uint32_t terminal = 1;
    uint32_t op = 1;
    std::string operatorPassword = "123456";
    std::string masterPassword = "999999";
};

class HostService {
public:
    HostService(HostStore &store, const StartupProfile &profile);

    // The answer to a message (none for the periodic message), after the
    // faults that fired on it that concern its content.
    std::optional<Bytes> handle(const Bytes &message, const FiredFaults &fired);

    // Creates what of the sample is missing; says what it created.
    bool seed(const SampleData &sample, std::string &created, std::string *error);
    bool addTerminal(uint32_t code, std::string *error);
    // The centavos a benefit card number has to load (replacing what it had).
    bool setBenefitCredit(uint32_t card, uint32_t centavos, std::string *error);

    // One profile line while running (the control channel).
    bool changeProfile(const std::string &line, std::string *error);

private:
    struct Request;
    uint8_t act(Request &r, const FiredFaults &fired, Bytes &answer);
    uint8_t startup(Request &r, const FiredFaults &fired, Bytes &answer);
    uint8_t confirmation(Request &r, Bytes &answer);
    uint8_t operatorTransaction(Request &r, Bytes &answer);
    uint8_t login(Request &r, uint32_t user, const std::string &password, bool &matched);
    uint8_t checkMaster(const DigitField &master);
    uint8_t statement(Request &r, Bytes &answer);

    std::mutex mutex_;
    HostStore &store_;
    StartupProfile profile_;
    HostClock clock_;
};

}  // namespace vmx::hostemu
