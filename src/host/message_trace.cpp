// What the field trace shows of a host message: every byte in hex, but the
// passwords of a request and the card keys of an answer as "**".

#include <cstdio>
#include <cstring>

#include "host/host_message.h"
#include "host/host_wire.h"
#include "host/tcp_link.h"
#include "library/bytes.h"
#include "reader/trace.h"

namespace host_wire {

namespace {

struct Secret {
    uint16_t offset;  // in the body
    uint16_t length;
};

// The password fields of an operator body, by its operation (byte 0).
struct OperatorSecrets {
    uint8_t operation;
    Secret secrets[2];
};

constexpr uint16_t kFieldLength = 6;
constexpr OperatorSecrets kOperatorSecrets[] = {
    {1, {{15, kFieldLength}, {0, 0}}},              // login: password
    {2, {{0, 0}, {0, 0}}},                          // logout
    {3, {{3, kFieldLength}, {15, kFieldLength}}},   // register: master, new password
    {4, {{15, kFieldLength}, {23, kFieldLength}}},  // change: current, new password
    {5, {{3, kFieldLength}, {0, 0}}},               // cancel: master
    {6, {{3, kFieldLength}, {21, kFieldLength}}},   // unlock: master, new password
};
constexpr Secret kReportSecret = {9, kFieldLength};  // the master password

bool inside(const Secret &secret, uint16_t bodyIndex)
{
    return secret.length > 0 && bodyIndex >= secret.offset && bodyIndex < secret.offset + secret.length;
}

// The access code's digits in a user entry of a log upload: they stay on
// the wire, where the host may rely on them, but not in the trace.
bool isAccessCodeOfLogEntry(const uint8_t *message, uint16_t bodyIndex)
{
    if (bodyIndex < kLogUploadHeaderSize) {
        return false;
    }
    const uint16_t entryStart = static_cast<uint16_t>(
        bodyIndex - (bodyIndex - kLogUploadHeaderSize) % kLogUploadEntrySize);  // at or before bodyIndex
    const uint16_t inEntry = static_cast<uint16_t>(bodyIndex - entryStart);
    return message[kHostHeaderSize + entryStart] != kLogUploadMasterMark &&
           inEntry >= kLogUploadAccessCodeAt && inEntry < kLogUploadAccessCodeAt + kLogUploadAccessCodeLength;
}

// True for a byte of a request that must not reach the trace: the
// passwords of the operator and report bodies, the access code's digits of
// a log upload. An operator body of an operation this terminal does not
// send is masked whole.
bool isRequestSecret(const uint8_t *message, uint16_t length, uint16_t index)
{
    if (index < kHostHeaderSize || length <= kHostHeaderSize) {
        return false;
    }
    const uint16_t bodyIndex = static_cast<uint16_t>(index - kHostHeaderSize);
    switch (message[kTypeOffset]) {
    case kHostOperatorTransaction: {
        const uint8_t operation = message[kHostHeaderSize];
        for (const OperatorSecrets &entry : kOperatorSecrets) {
            if (entry.operation == operation) {
                return inside(entry.secrets[0], bodyIndex) || inside(entry.secrets[1], bodyIndex);
            }
        }
        return bodyIndex > 0;
    }
    case kHostReportQuery:
        return inside(kReportSecret, bodyIndex);
    case kHostLogUpload:
        return isAccessCodeOfLogEntry(message, bodyIndex);
    default:
        return false;
    }
}

// The keys that answers carry, by offset in the answer: the purse key of
// the recharge data (transit sale) and the load answer's 16-byte field
// (benefit load).
constexpr Secret kRechargeKeySecret = {kTransitRechargeKeyOffset, kTransitRechargeKeyLength};
constexpr Secret kLoadKeySecret = {kBenefitLoadKeyFieldOffset, kBenefitLoadKeyFieldSize};

bool isKeyOfAnswerTo(uint8_t type, uint16_t index)
{
    switch (type) {
    case kHostTransitRecharge:
        return inside(kRechargeKeySecret, index);
    case kHostBenefitTransaction:
        return inside(kLoadKeySecret, index);
    default:
        return false;
    }
}

// True for a byte of an answer that must not reach the trace: a key, where
// the answer to the request's type carries one, or where the type the
// answer names would (an answer of another type is not used, and its bytes
// may be a key all the same).
bool isAnswerSecret(uint8_t requestType, const uint8_t *answer, uint16_t length, uint16_t index)
{
    return isKeyOfAnswerTo(requestType, index) ||
           (length > kTypeOffset && isKeyOfAnswerTo(answer[kTypeOffset], index));
}

// The traced line, wiped once written.
char traceText[8 + 3 * kRequestBufferSize + 1];

}  // namespace

void traceMessage(const char *direction, const uint8_t *message, uint16_t length, TraceMasking masking,
                  uint8_t requestType)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t at = static_cast<size_t>(std::snprintf(traceText, sizeof traceText, "%s", direction));
    for (uint16_t index = 0; index < length && at + 4 < sizeof traceText; ++index) {
        const bool hidden =
            (masking == TraceMasking::Request && isRequestSecret(message, length, index)) ||
            (masking == TraceMasking::AnswerTo && isAnswerSecret(requestType, message, length, index));
        traceText[at++] = ' ';
        traceText[at++] = hidden ? '*' : kHex[message[index] >> 4];
        traceText[at++] = hidden ? '*' : kHex[message[index] & 0x0F];
    }
    if (length == 0) {
        std::snprintf(traceText + at, sizeof traceText - at, " [none]");
    } else {
        traceText[at] = '\0';
    }
    traceLine(traceText);
    wipeBytes(traceText, sizeof traceText);
}

int exchange(const uint8_t *message, uint16_t length, uint8_t *answer, uint16_t timeoutSeconds)
{
    traceMessage("HTX", message, length, TraceMasking::Request);
    std::memset(answer, 0, kResponseCapacity + 1);
    const int count = hostExchange(message, length, answer, kResponseCapacity, timeoutSeconds);
    traceMessage("HRX", answer, count > 0 ? static_cast<uint16_t>(count) : 0, TraceMasking::AnswerTo,
                 message[kTypeOffset]);
    return count;
}

bool requestCarriesPasswords(uint8_t type)
{
    return type == kHostOperatorTransaction || type == kHostReportQuery;
}

}  // namespace host_wire
