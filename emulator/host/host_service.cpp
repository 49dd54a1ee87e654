// The emulated host's handling of one message, from the request bytes to the answer bytes.

#include "host_service.h"

#include "host_benefit.h"
#include "host_parking.h"
#include "host_statement.h"
#include "host_transit.h"
#include "host_topup.h"
#include "password_hash.h"

#include <cstdio>

namespace vmx::hostemu {

// offset_ is the distance from real time to the profile's reading, so the clock keeps running
// after it is set. A reading five minutes behind real time gives -300. With localClock, or when
// mktime cannot convert the reading, offset_ stays 0 and the clock shows local time.
HostClock::HostClock(const StartupProfile &profile) {
    if (profile.localClock) return;
    // mktime normalises the structure it is given, so it works on a copy and the const profile
    // stays as it was.
    std::tm start = profile.clockStart;
    const time_t at = std::mktime(&start);
    if (at != time_t(-1)) offset_ = at - std::time(nullptr);
}

std::tm HostClock::now() const {
    const time_t t = std::time(nullptr) + offset_;
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// Each field is zero-padded to a fixed width, so for four-digit years comparing two stamps as text
// orders them by time. The first ten characters have the same form as dayText's result.
std::string stampOf(const std::tm &t) {
    // Six ints of at most 11 characters, five separators and the terminator need 72 bytes, so even
    // out-of-range fields fit.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string HostClock::stamp() const {
    return stampOf(now());
}

// One message on its way through the service.
struct HostService::Request {
    Header header;
    Bytes body;
    std::tm now{};
    std::string stamp;
    TransactionRecord row;  // what is recorded of it
    bool recorded = true;   // confirmations update a row instead
    // Set by whichever step meets a store error. handle() then rolls back and replaces whatever
    // answer was built, so a step that sets it need not build one.
    bool storeFailed = false;
};

// The store is held by reference and must outlive the service. The profile is copied, so later
// changes to the caller's object have no effect here; changeProfile is the way to alter it.
HostService::HostService(HostStore &store, const StartupProfile &profile)
    : store_(store), profile_(profile), clock_(profile) {}

bool HostService::changeProfile(const std::string &line, std::string *error) {
    std::lock_guard lock(mutex_);
    // The line is applied to a copy, so one that fails to parse or would leave no menu entry
    // changes nothing in the running profile.
    StartupProfile changed = profile_;
    if (!applyProfileLine(changed, line, error)) return false;
    if (!profileHasMenu(changed)) {
        if (error) *error = "the profile would have no menu entry, which a terminal refuses";
        return false;
    }
    profile_ = changed;
    // A new clock reading takes effect at once.
    clock_ = HostClock(profile_);
    return true;
}

bool HostService::setBenefitCredit(uint32_t card, uint32_t centavos, std::string *error) {
    std::lock_guard lock(mutex_);
    bool created = false;
    // The hostemu:: qualifier is needed: inside the class the plain name finds this member, which
    // hides the free function.
    if (hostemu::setBenefitCredit(store_, card, centavos, false, created)) return true;
    if (error) *error = store_.lastError();
    return false;
}

bool HostService::addTerminal(uint32_t code, std::string *error) {
    std::lock_guard lock(mutex_);
    if (store_.addTerminal(code)) return true;
    if (error) *error = store_.lastError();
    return false;
}

// Runs as one store transaction: either everything missing is created or nothing is. The text in
// created counts only when the result is true, since a failure rolls back steps it may already
// name.
bool HostService::seed(const SampleData &sample, std::string &created, std::string *error) {
    std::lock_guard lock(mutex_);
    auto failed = [&] {
        // The error text is taken before the rollback, which is another call on the same store, so
        // that it describes the step that failed.
        if (error) *error = store_.lastError();
        store_.rollback();
        return false;
    };
    created.clear();
    if (!store_.begin()) return failed();
    bool known = false;
    if (!store_.terminalKnown(sample.terminal, known)) return failed();
    if (!known) {
        if (!store_.addTerminal(sample.terminal)) return failed();
        created += "terminal " + std::to_string(sample.terminal) + "; ";
    }
    bool any = false;
    if (!store_.anyOperator(any)) return failed();
    // One existing operator, whatever its code, is enough to leave the sample operator out.
    if (!any) {
        const std::string hash = hashPassword(sample.operatorPassword);
        bool made = false;
        if (hash.empty() || !store_.createOperatorWithCode(sample.op, hash, clock_.stamp(), made))
            return failed();
        char code[8];
        std::snprintf(code, sizeof code, "%06u", unsigned(sample.op));
        if (made) created += std::string("operator ") + code + " password " + sample.operatorPassword + "; ";
    }
    std::string master;
    if (!store_.masterHash(master)) return failed();
    // An empty hash stands for a master password that was never set; checkMaster reads it the same
    // way. An existing one is left alone.
    if (master.empty()) {
        const std::string hash = hashPassword(sample.masterPassword);
        if (hash.empty() || !store_.setMasterHash(hash)) return failed();
        created += "master password " + sample.masterPassword + "; ";
    }
    bool credited = false;
    if (!hostemu::setBenefitCredit(store_, kSampleBenefitCard, kSampleBenefitCredit, true, credited))
        return failed();
    if (credited) {
        char card[16];
        std::snprintf(card, sizeof card, "0x%08X", unsigned(kSampleBenefitCard));
        // The amount is fixed text, not formatted from kSampleBenefitCredit, so a change to that
        // constant has to be repeated here.
        created += std::string("benefit card ") + card + " with R$ 15,00 to load; ";
    }
    if (!store_.commit()) return failed();
    // Each piece ends in a semicolon and a space, and this drops the last pair: "terminal 1; "
    // becomes "terminal 1". With nothing created the text stays empty.
    if (created.size() >= 2) created.resize(created.size() - 2);
    return true;
}

// Looks up the terminal, then runs act(), the recording of the row and the commit as one store
// transaction. The mutex is held throughout, so messages arriving on different connection threads
// cannot interleave their store work or see the profile change halfway.
std::optional<Bytes> HostService::handle(const Bytes &message, const FiredFaults &fired) {
    std::lock_guard lock(mutex_);
    Request r;
    r.header = readHeader(message);
    r.body = bodyOf(message);
    // The clock is read once per message, so the recorded time, the start-up data and a
    // statement's issue time agree.
    r.now = clock_.now();
    r.stamp = stampOf(r.now);
    r.row.at = r.stamp;
    r.row.terminal = r.header.terminal;
    r.row.type = r.header.type;
    r.row.sequence = r.header.sequence;
    // The periodic message is still looked up, acted on and recorded like the others; only its
    // answer is withheld.
    const bool answered = r.header.type != kPeriodicPing;

    bool known = false;
    if (!store_.terminalKnown(r.header.terminal, known)) {
        std::fprintf(stderr, "vmx-host-emu: database: %s\n", store_.lastError().c_str());
        if (!answered) return std::nullopt;
        return resultOnly(r.header, kResultUnexpected);
    }
    // This comes before begin(), so a message from an unknown terminal leaves neither a row nor a
    // noted sequence.
    if (!known) {
        if (!answered) return std::nullopt;
        return resultOnly(r.header, kResultUnknownTerminal);
    }

    Bytes answer;
    // From here the first failure makes the later steps skip themselves, and all of them end in
    // the single rollback below.
    if (!store_.begin()) r.storeFailed = true;
    if (!r.storeFailed) r.row.result = act(r, fired, answer);
    int64_t id = 0;
    if (!r.storeFailed && r.recorded && !store_.record(r.row, id)) r.storeFailed = true;
    if (!r.storeFailed && !store_.commit()) r.storeFailed = true;
    if (r.storeFailed) {
        std::fprintf(stderr, "vmx-host-emu: database: %s\n", store_.lastError().c_str());
        store_.rollback();
        // The answer act() built is discarded, because it could report a success that the rollback
        // has just undone.
        answer = resultOnly(r.header, kResultUnexpected);
    }
    if (!answered) return std::nullopt;
    return answer;
}

// Returns the result code to record and fills the answer, which stays empty for the periodic
// message. The operation, sequence and session are dealt with before the scripted fault, so a
// faulted exchange is recorded with them too.
uint8_t HostService::act(Request &r, const FiredFaults &fired, Bytes &answer) {
    const uint8_t type = r.header.type;
    if (!r.body.empty() && (type == kOperatorTransaction || type == kReportQuery || type == kStatementQuery))
        r.row.operation = r.body[0];
    // A confirmation carries the sequence of the exchange it confirms, not a new one, so it is not
    // noted.
    if (type != kConfirmation && !store_.noteSequence(r.header.terminal, r.header.sequence)) {
        r.storeFailed = true;
        return kResultUnexpected;
    }
    std::optional<uint32_t> session;
    if (!store_.sessionOf(r.header.terminal, session)) {
        r.storeFailed = true;
        return kResultUnexpected;
    }
    // The logged-in operator is the default owner of the row. login() and some operator
    // transactions replace it with the user they concern.
    r.row.op = session;

    if (fired.result) {
        // The scripted answer instead of the host's own.
        const uint8_t code = *fired.result;
        // The request itself is not carried out: a scripted 0 for a login is answered and recorded
        // as accepted, yet opens no session.
        answer = fired.resultText.empty() ? resultOnly(r.header, code)
                                          : hostTextAnswer(r.header, code, fired.resultText);
        r.recorded = type != kConfirmation;
        return code;
    }
    switch (type) {
    case kStartupFull:
    case kStartupRefresh:
        return startup(r, fired, answer);
    case kPeriodicPing:
        return kResultAccepted;
    case kConfirmation:
        return confirmation(r, answer);
    case kOperatorTransaction:
        return operatorTransaction(r, answer);
    case kReportQuery:
    case kStatementQuery:
        return statement(r, answer);
    case kTransitRecharge: {
        uint8_t result = kResultUnexpected;
        // This handler reports a store failure through its return value, whereas the ones below
        // set r.storeFailed through a reference.
        if (!serveTransitRecharge(store_, {r.header, r.body, r.stamp, r.row.op}, answer, result))
            r.storeFailed = true;
        return result;
    }
    case kFixedTopUp:
    case kOnlineTopUp:
    case kCarrierQuery:
    case kTopUpValuesQuery:
        return answerTopUp(store_, {r.header, r.body, r.row.op, r.stamp}, answer, r.storeFailed);
    case kBenefitTransaction:
    case kLogUpload:
        return answerBenefit(store_, {r.header, r.body, r.stamp}, answer, r.storeFailed);
    case kParkingSale:
        return answerParkingSale(store_, {r.header, r.body, r.row.op, r.now, r.stamp}, answer, r.storeFailed);
    default: {
        // A sale type without a case above is refused as not enabled, and other types as invalid.
        const uint8_t code = isSaleType(type) ? kResultNotEnabled : kResultInvalid;
        answer = resultOnly(r.header, code);
        return code;
    }
    }
}

uint8_t HostService::startup(Request &r, const FiredFaults &fired, Bytes &answer) {
    uint32_t last = 0;
    // act() has already called noteSequence for this request, so the number read here is the
    // store's state after that.
    if (!store_.lastSequence(r.header.terminal, last)) {
        r.storeFailed = true;
        return kResultUnexpected;
    }
    answer = startupAnswer(r.header, encodeStartupData(profile_, r.now, last, fired.distortion));
    // The terminal takes the sequence from the answer before it confirms,
    // so the confirmation names this one.
    r.row.sequence = last;
    return kResultAccepted;
}

uint8_t HostService::confirmation(Request &r, Bytes &answer) {
    r.recorded = false;
    if (r.body.size() < 2) {
        answer = resultOnly(r.header, kResultInvalid);
        return kResultInvalid;
    }
    const uint8_t confirmedType = r.body[0], result = r.body[1];
    const uint32_t terminal = r.header.terminal, sequence = r.header.sequence;
    auto failedStore = [&] {
        r.storeFailed = true;
        return kResultUnexpected;
    };
    // The exchange it confirms: the latest of its type and sequence. Type 25
    // also confirms the log uploads, which are type 4 exchanges.
    std::optional<TransactionRecord> row;
    if (!store_.latestTransaction(terminal, sequence, confirmedType, row) ||
        (!row && confirmedType == kBenefitTransaction &&
         !store_.latestTransaction(terminal, sequence, kLogUpload, row)))
        return failedStore();
    // An unknown confirmation (of a transaction the host never saw) and one
    // taken already (resent by a terminal that did not hear the answer, or
    // restarted) are acknowledged all the same, and change nothing: the
    // terminal has nothing else to do with them.
    bool first = false;
    if (row && !store_.takeConfirmation(row->id, confirmedType, result, r.stamp, first)) return failedStore();
    answer = resultOnly(r.header, kResultAccepted);
    if (!row || !first) return kResultAccepted;
    row->confirmedResult = result;

    std::optional<SaleRecord> sale;
    const char *state =
        confirmedType == kTransitRecharge ? transitSettledState(result) : settledState(result);
    if (!store_.settleSale(terminal, sequence, confirmedType, result, state, r.stamp, sale) ||
        !reverseNotPrinted(store_, sale, r.stamp))
        return failedStore();
    if ((confirmedType == kBenefitTransaction || confirmedType == kLogUpload) &&
        !confirmBenefit(store_, r.header, confirmedType, result, r.stamp))
        return failedStore();
    // A login the terminal did not take (its check of the answer failed)
    // leaves no one logged in there.
    if (result != 0 && row->type == kOperatorTransaction && row->operation == 1 && row->result == 0 &&
        row->op) {
        std::optional<uint32_t> session;
        if (!store_.sessionOf(terminal, session) || (session == row->op && !store_.endSession(terminal)))
            return failedStore();
    }
    return kResultAccepted;
}

static Bytes refusal(const Header &h, uint8_t code) {
    const char *text = hostTextFor(code);
    return text ? hostTextAnswer(h, code, text) : resultOnly(h, code);
}

uint8_t HostService::checkMaster(const DigitField &master) {
    std::string hash;
    if (!store_.masterHash(hash)) return kResultUnexpected;
    return !hash.empty() && passwordMatches(master.digits, hash) ? kResultAccepted : kResultBadMasterPassword;
}

// A login attempt's password check, shared by login and password change.
uint8_t HostService::login(Request &r, uint32_t user, const std::string &password, bool &matched) {
    matched = false;
    std::optional<OperatorRecord> op;
    if (!store_.findOperator(user, op)) {
        r.storeFailed = true;
        return kResultUnexpected;
    }
    // The same answer for a user that does not exist and a wrong password,
    // so the answer tells no one which codes are in use.
    if (!op || op->cancelled) return kResultBadCredentials;
    // From here the row names the user being tried, so failed attempts are recorded under that
    // user. For an unknown or cancelled user it keeps the session's operator.
    r.row.op = user;
    // Tested before the password, so a locked user gets the same answer with the right password
    // and the count stays put.
    if (op->locked) return kResultPasswordLocked;
    if (!passwordMatches(password, op->passwordHash)) {
        // With two failures stored, another wrong password makes 3, which reaches
        // kFailedLoginsToLock: the lock is set and this same attempt is already answered as
        // locked.
        const int failures = op->failedLogins + 1;
        const bool lock = failures >= kFailedLoginsToLock;
        // A refused login is not a store failure, so handle() commits and the new count is kept
        // for the next attempt.
        if (!store_.setLoginState(user, failures, lock)) {
            r.storeFailed = true;
            return kResultUnexpected;
        }
        return lock ? kResultPasswordLocked : kResultBadCredentials;
    }
    // A correct password clears the count, so only failures in a row lead to the lock. The write
    // is skipped when the count is already 0.
    if (op->failedLogins != 0 && !store_.setLoginState(user, 0, false)) {
        r.storeFailed = true;
        return kResultUnexpected;
    }
    matched = true;
    return kResultAccepted;
}

uint8_t HostService::operatorTransaction(Request &r, Bytes &answer) {
    const OperatorRequest op = readOperatorRequest(r.body);
    const Header &h = r.header;
    auto done = [&](uint8_t code) {
        // login() signals a store error through r.storeFailed, and its callers pass its code
        // straight here, so this test must precede the building of an answer.
        if (r.storeFailed) return kResultUnexpected;
        answer = code == kResultAccepted ? operatorAccepted(h) : refusal(h, code);
        return code;
    };
    auto failedStore = [&] {
        r.storeFailed = true;
        return kResultUnexpected;
    };
    // Checked before completeness, so an unserved operation is refused as not enabled even when
    // the rest of its body is malformed.
    if (op.operation < 1 || op.operation > 6) return done(kResultNotEnabled);
    // The cases below use the user and password fields without testing them again and rely on this
    // check.
    if (!op.complete) return done(kResultInvalid);
    bool matched = false;
    switch (op.operation) {
    case 1: {
        const uint8_t code = login(r, op.user.value(), op.password.digits, matched);
        // The session starts only on a match, in the same transaction as the login row, so neither
        // is kept without the other.
        if (matched && !store_.startSession(h.terminal, op.user.value(), r.stamp)) return failedStore();
        return done(code);
    }
    case 2:
        if (!r.row.op) return done(kResultLoginExpired);
        if (!store_.endSession(h.terminal)) return failedStore();
        return done(kResultAccepted);
    case 3: {
        const uint8_t code = checkMaster(op.master);
        if (code != kResultAccepted) return code == kResultUnexpected ? failedStore() : done(code);
        const std::string hash = hashPassword(op.newPassword.digits);
        uint32_t newCode = 0;
        if (hash.empty() || !store_.createOperator(hash, r.stamp, newCode)) return failedStore();
        // The registration is recorded under the new user's code, not the operator logged in on
        // the terminal.
        r.row.op = newCode;
        answer = userCodeAnswer(h, newCode);
        return kResultAccepted;
    }
    case 4: {
        // Using login() here means that wrong current passwords count towards the lock, as in a
        // login. No session is started.
        const uint8_t code = login(r, op.user.value(), op.password.digits, matched);
        if (!matched) return done(code);
        const std::string hash = hashPassword(op.newPassword.digits);
        if (hash.empty() || !store_.setPassword(op.user.value(), hash)) return failedStore();
        return done(kResultAccepted);
    }
    case 5:
    case 6: {
        // The master password is checked before the user is looked up, so a wrong one does not
        // reveal whether the code exists.
        const uint8_t code = checkMaster(op.master);
        if (code != kResultAccepted) return code == kResultUnexpected ? failedStore() : done(code);
        const uint32_t user = op.user.value();
        std::optional<OperatorRecord> found;
        if (!store_.findOperator(user, found)) return failedStore();
        // A cancelled user counts as not found, so unlocking cannot bring one back.
        if (!found || found->cancelled) return done(kResultOperatorNotFound);
        r.row.op = user;
        if (op.operation == 5) {
            // Open sessions must end too: act() takes the operator from the session without
            // looking at the cancelled mark.
            if (!store_.cancelOperator(user) || !store_.endSessionsOf(user)) return failedStore();
        } else {
            const std::string hash = hashPassword(op.newPassword.digits);
            if (hash.empty() || !store_.setPassword(user, hash) || !store_.setLoginState(user, 0, false))
                return failedStore();
        }
        return done(kResultAccepted);
    }
    }
    // Not reached, since operations 1 to 6 each return inside the switch, but the function needs a
    // return on this path.
    return done(kResultNotEnabled);
}

static bool dayExists(uint8_t day, uint8_t month, uint8_t year) {
    // The month is checked first because it indexes kDays below.
    if (month < 1 || month > 12 || day < 1 || year > 99) return false;
    static const uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Dividing by four is enough in this range, since 2000 is a leap year and 2100 lies outside
    // it. Year 24 allows 29 February; year 23 stops at 28.
    const bool leap = year % 4 == 0;  // 2000 to 2099
    return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

static std::string dayText(uint8_t day, uint8_t month, uint8_t year) {
    char text[16];
    // Even unchecked values fit: three fields of 255 give 13 characters and the terminator.
    std::snprintf(text, sizeof text, "20%02u-%02u-%02u", year, month, day);
    return text;
}

// The checks run in a fixed order: body, master password, session, dates, operator. The first that
// fails decides the answer. The statement does not list itself, because handle() records its row
// after this returns.
uint8_t HostService::statement(Request &r, Bytes &answer) {
    const ReportRequest q = readReportRequest(r.body);
    const Header &h = r.header;
    auto refuse = [&](uint8_t code) {
        answer = resultOnly(h, code);
        return code;
    };
    if ((q.kind != kReportTerminal && q.kind != kReportOperator) || !q.complete)
        return refuse(kResultInvalid);
    const uint8_t master = checkMaster(q.master);
    if (master == kResultUnexpected) {
        r.storeFailed = true;
        return master;
    }
    // A wrong master password gets a different code here than in the operator transactions.
    if (master != kResultAccepted) return refuse(kResultNotAuthorised);
    if (!r.row.op) return refuse(kResultLoginExpired);
    const std::string first = dayText(q.firstDay, q.firstMonth, q.firstYear);
    const std::string last = dayText(q.lastDay, q.lastMonth, q.lastYear);
    // The text comparison is reached only once both days exist, and it orders them by date:
    // "2024-02-28" is less than "2024-03-01". Equal days are accepted and give a one-day
    // statement.
    if (!dayExists(q.firstDay, q.firstMonth, q.firstYear) || !dayExists(q.lastDay, q.lastMonth, q.lastYear) ||
        last < first)
        return refuse(kResultInvalid);

    StatementHeading heading;
    heading.terminal = h.terminal;
    heading.firstDay = q.firstDay, heading.firstMonth = q.firstMonth, heading.firstYear = q.firstYear;
    heading.lastDay = q.lastDay, heading.lastMonth = q.lastMonth, heading.lastYear = q.lastYear;
    heading.issued = r.now;
    if (q.kind == kReportOperator) {
        std::optional<OperatorRecord> found;
        if (!store_.findOperator(q.user.value(), found)) {
            r.storeFailed = true;
            return kResultUnexpected;
        }
        // Only a missing operator is refused; a cancelled one passes, so past transactions can
        // still be listed.
        if (!found) return refuse(kResultUnknownOperator);
        heading.op = q.user.value();
    }
    std::vector<TransactionRecord> rows;
    // heading.op doubles as the operator filter here and for the sales. For a terminal statement
    // it keeps its default.
    if (!store_.transactionsBetween(h.terminal, first, last, heading.op, rows)) {
        r.storeFailed = true;
        return kResultUnexpected;
    }
    // The two message types share the request body but place the text at different offsets. The
    // same offset must go to textRoom, which gives statementText its limit, and to textAnswer.
    const size_t offset = h.type == kReportQuery ? kReportTextOffset : kStatementTextOffset;
    std::vector<SaleRecord> sales;
    if (!store_.salesBetween(h.terminal, first, last, heading.op, sales)) {
        r.storeFailed = true;
        return kResultUnexpected;
    }
    answer = textAnswer(h, offset, statementText(heading, rows, textRoom(offset), sales));
    return kResultAccepted;
}

}  // namespace vmx::hostemu
