// The reader board on a pseudo-terminal: one serving thread reads request
// frames, runs them on the board under the lock, applies the armed faults and
// sends the answer, paced at the line rate when asked.
#include "reader_emulator.h"

#include "benefit/contact_dump.h"
#include "pseudo_terminal.h"
#include "reader_board.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace vmx::emu {

// A frame whose bytes stop coming for this long is abandoned, so a PC that
// gave up halfway does not leave the board waiting for ever.
static constexpr int kInterByteTimeoutMs = 500;
// After a length field that cannot be, the rest of that request is drained
// until the line has been quiet this long.
static constexpr int kDrainQuietMs = 20;
// A PC that does not read its line cannot block the board longer than this.
static constexpr int kWriteTimeoutMs = 1000;
// Largest length field a response can carry (signed 16-bit, data + 3).
static constexpr int kLargestAnnouncedData = 0x7FFF - 3;
static constexpr int kLargestGarbage = 4096;
static constexpr int kLargestDelayMs = 600000;

struct ArmedFault {
    Fault fault;
    int skipLeft = 0;
    int timesLeft = 0;  // 0 or less: fires on every match until cleared
    int writesLeft = 0;
    bool spent = false;
};

// Everything the serving thread and the test thread share, behind `mutex`
// (the pseudo-terminal and the options belong to the serving thread while it
// runs).
struct ReaderCore {
    mutable std::mutex mutex;
    ReaderOptions options;
    PseudoTerminal line;
    std::thread thread;
    std::atomic<bool> stopping{false};
    bool running = false;
    uint64_t startNs = 0;

    BoardState board;
    std::vector<ArmedFault> faults;
    std::vector<Exchange> transcript;
    std::vector<int> written;
    std::vector<ApduExchange> apdus;
    std::string samDumpPath;      // slot 2's card file, when it has one
    std::string benefitDumpPath;  // slot 4's
};

static std::string &dumpPathOf(ReaderCore &s, int slot) {
    return slot == kSamSlot ? s.samDumpPath : s.benefitDumpPath;
}

static void saveContactCard(ReaderCore &s, int slot) {
    const std::string &path = dumpPathOf(s, slot);
    ContactSlot *contact = contactSlot(s.board, slot);
    if (path.empty() || !contact) return;
    if (!saveContactDump(path, contact->card))
        std::fprintf(stderr, "reader emulator: could not save the card of slot %d to %s\n", slot,
                     path.c_str());
}

struct Reader::State : ReaderCore {};

// What the serving thread does with one answer once the lock is released.
struct Delivery {
    std::vector<uint8_t> bytes;
    bool silent = false;
    bool closeLink = false;
    int delayMs = 0;
};

static int impliedCommand(FaultKind kind) {
    switch (kind) {
    case FaultKind::RefuseModuleCheck:
        return 5;
    case FaultKind::FailBlockWrite:
    case FaultKind::PowerCutAfterWrites:
        return 17;
    case FaultKind::StatusWord:
    case FaultKind::OverlongAnswer:
    case FaultKind::PullCard:
        return 5;
    default:
        return -1;
    }
}

// Module message inside command 5's data: | slot | time-out (2) | L | letter | ...
static constexpr int kModuleLetterAt = 4;

// Command 5's data to a contact slot: | slot | time-out (2) | CLA | INS | ...
static constexpr int kApduInsAt = 4;

static bool apduMatches(const Fault &fault, const RequestFrame &request, BoardState &board) {
    const bool apduFilter = fault.slot >= 0 || fault.apduIndex > 0 || fault.apduIns >= 0;
    if (!apduFilter) return true;
    if (request.command != 5 || request.dataLength < 3) return false;
    const int slot = request.data[0];
    ContactSlot *contact = contactSlot(board, slot);
    if (!contact || (fault.slot >= 0 && fault.slot != slot)) return false;
    if (fault.apduIndex > 0 && contact->apduCount + 1 != fault.apduIndex) return false;
    if (fault.apduIns >= 0 &&
        (request.dataLength <= kApduInsAt || request.data[kApduInsAt] != uint8_t(fault.apduIns)))
        return false;
    return true;
}

static bool faultMatches(const Fault &fault, const RequestFrame &request, BoardState &board) {
    const int command = fault.command >= 0 ? fault.command : impliedCommand(fault.kind);
    if (command >= 0 && command != request.command) return false;
    if (!apduMatches(fault, request, board)) return false;
    if (fault.moduleLetter != 0) {
        if (request.command != 5 || request.dataLength <= kModuleLetterAt ||
            request.data[kModuleLetterAt] != uint8_t(fault.moduleLetter))
            return false;
    }
    if (fault.block >= 0) {
        if ((request.command != 16 && request.command != 17) || request.dataLength < 1 ||
            request.data[0] != fault.block)
            return false;
    }
    return true;
}

static void fired(ArmedFault &armed) {
    if (armed.timesLeft > 0 && --armed.timesLeft == 0) armed.spent = true;
}

static void applyWireFaults(const std::vector<const Fault *> &wire, const CommandResult &result,
                            uint8_t command, Delivery &delivery) {
    std::array<uint8_t, kMaxFrameData + kResponseOverhead> frame{};
    std::span<const uint8_t> data = result.dataView();
    for (const Fault *f : wire) {
        if (f->kind == FaultKind::ShortAnswer)
            data = data.first(std::min(data.size(), size_t(std::max(0, f->dataBytes))));
    }
    const size_t size = buildResponseFrame(command, result.status, data, frame);
    delivery.bytes.assign(frame.begin(), frame.begin() + size);

    for (const Fault *f : wire) {
        if (f->kind != FaultKind::OversizedLength) continue;
        // Announce, and send, more data than any frame may carry, with a CRC
        // that matches: only the length tells the PC something is wrong.
        const int count = std::clamp(f->oversizedData, kMaxFrameData + 1, kLargestAnnouncedData);
        std::vector<uint8_t> big(size_t(count) + kResponseOverhead, 0xEE);
        std::copy_n(frame.begin(), 5 + data.size(), big.begin());
        const int length = count + 3;
        big[1] = uint8_t(length);
        big[2] = uint8_t(length >> 8);
        big.back() = crc8Update(std::span<const uint8_t>(big.data() + 1, big.size() - 2), 0xFF);
        delivery.bytes = std::move(big);
    }
    for (const Fault *f : wire) {
        switch (f->kind) {
        case FaultKind::CorruptCrc:
            delivery.bytes.back() ^= 0xFF;
            break;
        case FaultKind::DropCrc:
            delivery.bytes.pop_back();
            break;
        default:
            break;
        }
    }
    for (const Fault *f : wire) {
        if (f->kind != FaultKind::TruncatedFrame) continue;
        // Part of the data, never the CRC; with no data to cut, a header cut
        // short (STX and the length's first byte).
        const size_t dataCount = delivery.bytes.size() > 6 ? delivery.bytes.size() - 6 : 0;
        delivery.bytes.resize(dataCount > 0 ? 5 + dataCount / 2 : 2);
    }
    for (const Fault *f : wire) {
        if (f->kind != FaultKind::GarbageBeforeStx) continue;
        // Noise a line can carry, flow-control characters among it, never an STX.
        static constexpr uint8_t kNoise[] = {0x55, 0xAA, 0x00, 0xFF, 0x11, 0x13, 0x7E, 0x03};
        const int count = std::clamp(f->garbage, 0, kLargestGarbage);
        std::vector<uint8_t> noisy;
        for (int i = 0; i < count; ++i) noisy.push_back(kNoise[i % sizeof kNoise]);
        noisy.insert(noisy.end(), delivery.bytes.begin(), delivery.bytes.end());
        delivery.bytes = std::move(noisy);
    }
    for (const Fault *f : wire) {
        switch (f->kind) {
        case FaultKind::SlowAnswer:
            delivery.delayMs = std::min(kLargestDelayMs, delivery.delayMs + std::max(0, f->delayMs));
            break;
        case FaultKind::Silence:
            delivery.silent = true;
            break;
        case FaultKind::CloseLink:
            delivery.closeLink = true;
            break;
        default:
            break;
        }
    }
    if (delivery.silent || delivery.closeLink) delivery.bytes.clear();
}

static bool isWireFault(FaultKind kind) {
    switch (kind) {
    case FaultKind::CorruptCrc:
    case FaultKind::Silence:
    case FaultKind::DropCrc:
    case FaultKind::GarbageBeforeStx:
    case FaultKind::OversizedLength:
    case FaultKind::TruncatedFrame:
    case FaultKind::ShortAnswer:
    case FaultKind::SlowAnswer:
    case FaultKind::CloseLink:
        return true;
    default:
        return false;
    }
}

// Runs one well-formed request under the lock: faults that act before the
// command, the command, the write count of a power cut, then the wire faults.
static void answerRequest(ReaderCore &s, const RequestFrame &request, Delivery &delivery, uint8_t &status,
                          ApduExchange &lastApdu, bool &hasApdu) {
    std::vector<ArmedFault *> firing;
    std::vector<ArmedFault *> powerCuts;
    for (ArmedFault &armed : s.faults) {
        if (armed.spent || !faultMatches(armed.fault, request, s.board)) continue;
        if (armed.skipLeft > 0) {
            --armed.skipLeft;
            continue;
        }
        if (armed.fault.kind == FaultKind::PowerCutAfterWrites)
            powerCuts.push_back(&armed);
        else
            firing.push_back(&armed);
    }

    BoardState &board = s.board;
    CommandOverrides overrides;
    const Fault *statusFault = nullptr;
    std::vector<const Fault *> wire;
    for (ArmedFault *armed : firing) {
        const Fault &f = armed->fault;
        switch (f.kind) {
        case FaultKind::RemoveCard:
            cardLeavesField(board);
            break;
        case FaultKind::SwapCard:
            cardEntersField(board, f.swapCard);
            break;
        case FaultKind::Status:
            if (!statusFault) statusFault = &f;
            break;
        case FaultKind::RefuseModuleCheck:
            overrides.refuseModuleCheck = true;
            break;
        case FaultKind::FailBlockWrite:
            overrides.failBlockWrite = true;
            break;
        case FaultKind::StatusWord:
            overrides.overrideStatusWord = true;
            overrides.statusWord = f.statusWord;
            break;
        case FaultKind::OverlongAnswer:
            overrides.overlongData = std::max(1, f.overlongData);
            break;
        case FaultKind::PullCard:
            if (request.dataLength >= 1) {
                if (ContactSlot *contact = contactSlot(board, request.data[0]); contact && contact->present) {
                    contact->present = false;
                    contact->powered = false;
                    resetSession(contact->session);
                    saveContactCard(s, request.data[0]);
                }
            }
            break;
        default:
            if (isWireFault(f.kind)) wire.push_back(&f);
            break;
        }
        fired(*armed);
    }
    for (ArmedFault *cut : powerCuts) {
        if (cut->writesLeft <= 0) {  // the field is gone before this write
            cardLeavesField(board);
            cut->writesLeft = cut->fault.writes;
            fired(*cut);
        }
    }

    // The APDU is counted whatever becomes of it: faults match the n-th sent.
    ContactSlot *apduSlot =
        request.command == 5 && request.dataLength >= 3 ? contactSlot(board, request.data[0]) : nullptr;
    if (apduSlot) ++apduSlot->apduCount;

    CommandResult result;
    if (statusFault) {
        result.status = statusFault->status;
    } else {
        runCommand(board, request, overrides, result);
    }

    if (result.blockWritten >= 0) {
        s.written.push_back(result.blockWritten);
        if (!s.options.dumpPath.empty() &&
            !saveCardDump(s.options.dumpPath, board.card, s.options.dumpAsText))
            std::fprintf(stderr, "reader emulator: could not save the card to %s\n",
                         s.options.dumpPath.c_str());
        for (ArmedFault *cut : powerCuts) {
            if (cut->spent || --cut->writesLeft > 0) continue;
            cardLeavesField(board);  // the write is on the card; the card is not
            cut->writesLeft = cut->fault.writes;
            fired(*cut);
        }
    }
    if (result.contactWritten) saveContactCard(s, result.contactWritten);
    applyWireFaults(wire, result, request.command, delivery);
    status = result.status;
    if (apduSlot) {
        ApduExchange apdu;
        apdu.slot = request.data[0];
        apdu.command.assign(request.data.begin() + 3, request.data.begin() + request.dataLength);
        apdu.readerStatus = result.status;
        if (result.status == 0 && !delivery.silent && !delivery.closeLink) {
            apdu.answer.assign(result.data.begin(), result.data.begin() + result.dataLength);
            for (const Fault *f : wire)  // what went back: the answer as cut
                if (f->kind == FaultKind::ShortAnswer)
                    apdu.answer.resize(std::min(apdu.answer.size(), size_t(std::max(0, f->dataBytes))));
        }
        s.apdus.push_back(apdu);
        lastApdu = apdu;
        hasApdu = true;
    }

    std::erase_if(s.faults, [](const ArmedFault &a) { return a.spent; });
}

// Sends the answer: after its delay, and at the line rate when pacing is on
// (the request's own wire time, the turnaround, then one byte at a time, each
// on an absolute deadline so the rate does not drift). With an adapter in
// between, the bytes reach the PC a packet at a time: each full packet when
// its last byte is in, the rest of the answer when the latency timer runs
// out after the answer's last byte.
static void deliver(ReaderCore &s, const Delivery &delivery, size_t requestBytes, uint64_t arrivalNs) {
    if (delivery.closeLink) {
        closeLine(s.line);
        return;
    }
    if (delivery.delayMs > 0 && !waitMs(s.line, delivery.delayMs)) return;
    if (delivery.silent || delivery.bytes.empty()) return;

    const ReaderOptions &o = s.options;
    if (o.paceBaud == 0 && o.latencyTimerMs == 0) {
        writeLine(s.line, delivery.bytes.data(), delivery.bytes.size(), kWriteTimeoutMs);
        return;
    }
    // When each byte is in off the line: paced, or all at once.
    uint64_t byteNs = 0;
    uint64_t startNs = monotonicNs();
    if (o.paceBaud != 0) {
        byteNs = uint64_t(std::max<uint32_t>(o.bitsPerByte, 1)) * 1000000000u / o.paceBaud;
        const uint64_t requestDoneNs = arrivalNs + requestBytes * byteNs;
        startNs = requestDoneNs + uint64_t(o.turnaroundMs) * 1000000u;
        if (delivery.delayMs > 0) startNs = std::max(startNs, monotonicNs());
    }
    const size_t count = delivery.bytes.size();
    const size_t packet = o.latencyTimerMs > 0 ? std::max<uint32_t>(o.adapterPacketBytes, 1) : 1;
    size_t sent = 0;
    for (size_t i = packet - 1; i < count; i += packet) {
        if (s.stopping) return;
        sleepUntilNs(startNs + (i + 1) * byteNs);
        if (!writeLine(s.line, &delivery.bytes[sent], i + 1 - sent, kWriteTimeoutMs)) return;
        sent = i + 1;
    }
    if (sent == count || s.stopping) return;
    sleepUntilNs(startNs + count * byteNs + uint64_t(o.latencyTimerMs) * 1000000u);
    writeLine(s.line, &delivery.bytes[sent], count - sent, kWriteTimeoutMs);
}

static void record(ReaderCore &s, uint8_t command, std::vector<uint8_t> request, const Delivery &delivery,
                   uint8_t status, uint64_t arrivalNs, Exchange &out) {
    out.atMs = uint32_t((arrivalNs - s.startNs) / 1000000u);
    out.command = command;
    out.request = std::move(request);
    out.response = delivery.bytes;
    out.status = status;
    s.transcript.push_back(out);
}

// One request answered and recorded, for its line to deliver.
struct Answered {
    Delivery delivery;
    Exchange exchange;
    ApduExchange apdu;
    bool hasApdu = false;
    size_t requestBytes = 0;
    uint64_t arrivalNs = 0;
};

// Takes the request at the front of pending (noise before its STX already
// dropped) when it is whole or cannot be, answers it under the lock and
// records the exchange; false while it is still incomplete. After a length
// field that cannot be, drainRest collects the rest of that request.
template <typename DrainRest>
static bool answerFront(ReaderCore &s, std::vector<uint8_t> &pending, uint64_t arrivalNs, DrainRest drainRest,
                        Answered &out) {
    RequestFrame request;
    size_t frameSize = 0;
    const FrameCheck check =
        pending.empty() ? FrameCheck::Incomplete : parseRequestFrame(pending, request, frameSize);
    if (check == FrameCheck::Incomplete) return false;
    std::vector<uint8_t> raw;
    uint8_t status = kStatusBadFrame;
    uint8_t command = 0;
    if (check == FrameCheck::BadLength) {
        raw = pending;
        pending.clear();
        drainRest(raw);
        CommandResult bad;
        bad.status = kStatusBadFrame;
        applyWireFaults({}, bad, 0, out.delivery);
    } else {
        raw.assign(pending.begin(), pending.begin() + frameSize);
        pending.erase(pending.begin(), pending.begin() + frameSize);
        command = request.command;
        std::lock_guard lock(s.mutex);
        if (check == FrameCheck::BadCrc) {
            CommandResult bad;
            bad.status = kStatusBadFrame;
            applyWireFaults({}, bad, command, out.delivery);
        } else {
            answerRequest(s, request, out.delivery, status, out.apdu, out.hasApdu);
        }
    }
    out.requestBytes = raw.size();
    out.arrivalNs = arrivalNs;
    std::lock_guard lock(s.mutex);
    record(s, command, std::move(raw), out.delivery, status, arrivalNs, out.exchange);
    return true;
}

static void dropNoise(std::vector<uint8_t> &pending) {
    auto stx = std::find(pending.begin(), pending.end(), kStx);
    pending.erase(pending.begin(), stx);
}

static void serve(ReaderCore &s) {
    // Paced bytes and an adapter's packets go out on their deadlines, not up
    // to the kernel's slack later; a late last byte would count against the
    // PC's side.
    if (s.options.paceBaud != 0 || s.options.latencyTimerMs != 0) requestPreciseSleeps();
    std::vector<uint8_t> pending;
    uint8_t chunk[512];
    bool woken = false;
    // The rest of a request whose length cannot be, until the line is quiet.
    const auto drainLine = [&](std::vector<uint8_t> &raw) {
        for (;;) {
            size_t got = 0;
            const LineRead r = readLine(s.line, chunk, sizeof chunk, kDrainQuietMs, got);
            if (r == LineRead::Woken) woken = true;
            if (r != LineRead::Data) break;
            if (raw.size() < kMaxRequestFrame * 4) raw.insert(raw.end(), chunk, chunk + got);
        }
    };
    for (;;) {
        dropNoise(pending);
        Answered answered;
        if (answerFront(s, pending, monotonicNs(), drainLine, answered)) {
            if (woken) return;
            // Written down before the answer goes out, so that whoever has
            // the answer finds the exchange in the transcripts.
            if (s.options.onExchange) s.options.onExchange(answered.exchange);
            if (answered.hasApdu && s.options.onApdu) s.options.onApdu(answered.apdu);
            deliver(s, answered.delivery, answered.requestBytes, answered.arrivalNs);
            if (s.stopping) return;
            continue;
        }

        // A frame begun and not finished waits only so long for its next byte.
        const int timeout = pending.empty() ? -1 : kInterByteTimeoutMs;
        size_t got = 0;
        const LineRead r = readLine(s.line, chunk, sizeof chunk, timeout, got);
        if (r == LineRead::Woken) return;
        if (r == LineRead::Closed) {
            waitMs(s.line, kLargestDelayMs * 100);
            if (s.stopping) return;
            continue;
        }
        if (r == LineRead::Timeout) {
            if (!pending.empty()) pending.erase(pending.begin());  // drop the stalled STX
            continue;
        }
        pending.insert(pending.end(), chunk, chunk + got);
    }
}

std::vector<LineAnswer> Reader::answerLine(std::vector<uint8_t> &fromPc, uint32_t nowMs) {
    ReaderCore &s = *state_;
    std::vector<LineAnswer> answers;
    // Whatever follows a length that cannot be has arrived with it.
    const auto nothingMore = [](std::vector<uint8_t> &) {};
    for (;;) {
        dropNoise(fromPc);
        Answered answered;
        if (!answerFront(s, fromPc, s.startNs + nowMs * 1000000ull, nothingMore, answered)) break;
        LineAnswer answer;
        answer.bytes = answered.delivery.bytes;  // none when silent or closing
        answer.delayMs = answered.delivery.delayMs;
        answer.closesLine = answered.delivery.closeLink;
        answers.push_back(std::move(answer));
        if (s.options.onExchange) s.options.onExchange(answered.exchange);
        if (answered.hasApdu && s.options.onApdu) s.options.onApdu(answered.apdu);
    }
    return answers;
}

Reader::Reader() : state_(new State) {}

Reader::~Reader() {
    stop();
    delete state_;
}

bool Reader::start(const ReaderOptions &options, std::string *error) {
    State &s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.running) {
            if (error) *error = "the reader emulator is already running";
            return false;
        }
        if (!openPseudoTerminal(s.line, error)) return false;
        s.options = options;
        s.board.modulePresent = options.modulePresent;
        s.board.moduleSerial = options.moduleSerial;
        s.startNs = monotonicNs();
        s.stopping = false;
        s.running = true;
    }
    s.thread = std::thread([&s] { serve(s); });
    return true;
}

void Reader::startWithoutLine(const ReaderOptions &options) {
    std::lock_guard lock(state_->mutex);
    state_->options = options;
    state_->board.modulePresent = options.modulePresent;
    state_->board.moduleSerial = options.moduleSerial;
    state_->startNs = 0;
}

void Reader::stop() {
    State &s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) return;
        s.stopping = true;
        wakeServingThread(s.line);
    }
    if (s.thread.joinable()) s.thread.join();
    std::lock_guard lock(s.mutex);
    closePseudoTerminal(s.line);
    s.running = false;
}

std::string Reader::devicePath() const {
    std::lock_guard lock(state_->mutex);
    return state_->line.slavePath;
}

void Reader::insertCard(const CardMemory &card) {
    std::lock_guard lock(state_->mutex);
    cardEntersField(state_->board, card);
}

void Reader::removeCard() {
    std::lock_guard lock(state_->mutex);
    cardLeavesField(state_->board);
}

void Reader::putCardBack() {
    std::lock_guard lock(state_->mutex);
    if (!state_->board.cardPresent) cardEntersField(state_->board, state_->board.card);
}

bool Reader::cardPresent() const {
    std::lock_guard lock(state_->mutex);
    return state_->board.cardPresent;
}

CardMemory Reader::card() const {
    std::lock_guard lock(state_->mutex);
    return state_->board.card;
}

void Reader::setModulePresent(bool present) {
    std::lock_guard lock(state_->mutex);
    state_->board.modulePresent = present;
}

void Reader::insertContactCard(int slot, const ContactCard &card, const std::string &dumpPath) {
    std::lock_guard lock(state_->mutex);
    ContactSlot *contact = contactSlot(state_->board, slot);
    if (!contact) return;
    *contact = ContactSlot{};
    contact->card = card;
    contact->present = true;
    dumpPathOf(*state_, slot) = dumpPath;
}

void Reader::removeContactCard(int slot) {
    std::lock_guard lock(state_->mutex);
    ContactSlot *contact = contactSlot(state_->board, slot);
    if (!contact || !contact->present) return;
    contact->present = false;
    contact->powered = false;
    resetSession(contact->session);
    saveContactCard(*state_, slot);
}

bool Reader::contactCardPresent(int slot) const {
    std::lock_guard lock(state_->mutex);
    ContactSlot *contact = contactSlot(state_->board, slot);
    return contact && contact->present;
}

ContactCard Reader::contactCard(int slot) const {
    std::lock_guard lock(state_->mutex);
    ContactSlot *contact = contactSlot(state_->board, slot);
    return contact ? contact->card : ContactCard{};
}

void Reader::setContactBehaviour(int slot, const ContactBehaviour &behaviour) {
    std::lock_guard lock(state_->mutex);
    if (ContactSlot *contact = contactSlot(state_->board, slot)) contact->card.behaviour = behaviour;
}

std::vector<ApduExchange> Reader::apduTranscript(int slot) const {
    std::lock_guard lock(state_->mutex);
    std::vector<ApduExchange> out;
    for (const ApduExchange &a : state_->apdus)
        if (slot == 0 || a.slot == slot) out.push_back(a);
    return out;
}

void Reader::clearApduTranscript() {
    std::lock_guard lock(state_->mutex);
    state_->apdus.clear();
}

void Reader::addFault(const Fault &fault) {
    std::lock_guard lock(state_->mutex);
    ArmedFault armed;
    armed.fault = fault;
    armed.skipLeft = std::max(0, fault.skip);
    armed.timesLeft = fault.times;
    armed.writesLeft = std::max(0, fault.writes);
    state_->faults.push_back(armed);
}

void Reader::clearFaults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

std::vector<Exchange> Reader::transcript() const {
    std::lock_guard lock(state_->mutex);
    return state_->transcript;
}

void Reader::clearTranscript() {
    std::lock_guard lock(state_->mutex);
    state_->transcript.clear();
    state_->written.clear();
}

std::vector<int> Reader::writtenBlocks() const {
    std::lock_guard lock(state_->mutex);
    return state_->written;
}

}  // namespace vmx::emu
