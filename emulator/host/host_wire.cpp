// The host protocol's header, answers and request bodies, as the emulated host reads and writes them.

#include "host_wire.h"

#include <algorithm>

namespace vmx::hostemu {

// Reads requests and builds answers as byte buffers in which numbers stand low byte first. The
// answers start from answerHeader, which echoes the request's type, sequence and terminal into a
// zeroed buffer, so gaps and terminators need no code of their own. The request readers report
// missing or malformed fields through flags instead of failing. secretOffsets uses the same field
// table as readOperatorRequest, so what is masked follows the layout that is read.
bool isSaleType(uint8_t type) {
    switch (type) {
    case 4:
    case 25:
    case 52:
    case 53:
    case 55:
    case 56:
    case 57:
    case 58:
        return true;
    default:
        return false;
    }
}

// Codes without a text of their own give nullptr, which the caller has to test before making a
// string of it.
const char *hostTextFor(uint8_t code) {
    switch (code) {
    case kResultBadCredentials:
        return "USUARIO OU SENHA INVALIDOS";
    case kResultPasswordLocked:
        return "SENHA BLOQUEADA PROCURE O SUPERVISOR";
    case kResultBadMasterPassword:
        return "SENHA MESTRE INVALIDA";
    case kResultOperatorNotFound:
        return "USUARIO NAO CADASTRADO";
    default:
        return nullptr;
    }
}

uint32_t getU32(const uint8_t *b) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
    // a signed int.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void putU32(uint8_t *b, uint32_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

Header readHeader(const Bytes &m) {
    Header h;
    // A message too short for a header gives the default Header, not an error.
    if (m.size() < kHeaderSize) return h;
    h.length = getU32(&m[0]);
    h.type = m[4];
    h.sequence = getU32(&m[5]);
    h.terminal = getU32(&m[9]);
    return h;
}

Bytes bodyOf(const Bytes &m) {
    if (m.size() <= kHeaderSize) return {};
    return Bytes(m.begin() + kHeaderSize, m.end());
}

// The length does not count its own four bytes, so a bare 14-byte result carries 10.
void setLength(Bytes &m) {
    if (m.size() >= 4) putU32(&m[0], uint32_t(m.size() - 4));
}

static Bytes answerHeader(const Header &request, uint8_t result, size_t size) {
    // The buffer is never shorter than a header and a result byte, so the writes below stay inside
    // it whatever size is asked for.
    Bytes m(std::max(size, kHeaderSize + 1), 0);
    m[4] = request.type;
    putU32(&m[5], request.sequence);
    putU32(&m[9], request.terminal);
    m[13] = result;
    setLength(m);
    return m;
}

Bytes resultOnly(const Header &request, uint8_t result) {
    return answerHeader(request, result, kHeaderSize + 1);
}

Bytes hostTextAnswer(const Header &request, uint8_t code, const std::string &text) {
    // The text is cut to the limit, and its length goes in byte 14; no terminator is added.
    const size_t n = std::min(text.size(), kLargestHostText);
    Bytes m = answerHeader(request, code, kHostTextOffset + n);
    m[14] = uint8_t(n);
    std::copy_n(text.begin(), n, m.begin() + kHostTextOffset);
    return m;
}

Bytes operatorAccepted(const Header &request) {
    return answerHeader(request, kResultAccepted, kUserCodeOffset);
}

Bytes userCodeAnswer(const Header &request, uint32_t userCode) {
    Bytes m = answerHeader(request, kResultAccepted, kUserCodeOffset + 6);
    m[16] = 6;
    uint32_t v = userCode % 1000000;
    // Fills from the last digit backwards so that leading zeros are kept: 42 becomes "000042".
    for (int i = 5; i >= 0; --i, v /= 10) m[kUserCodeOffset + i] = uint8_t('0' + v % 10);
    return m;
}

size_t textRoom(size_t offset) {
    // One byte is kept for the terminator. The comparison comes first because the unsigned
    // subtraction would wrap for an offset beyond the limit.
    return offset + 1 < kLargestAnswer ? kLargestAnswer - offset - 1 : 0;
}

Bytes textAnswer(const Header &request, size_t offset, const std::string &text) {
    const size_t n = std::min(text.size(), textRoom(offset));
    // The extra byte stays zero and ends the text, even when the text was cut.
    Bytes m = answerHeader(request, kResultAccepted, offset + n + 1);
    std::copy_n(text.begin(), n, m.begin() + offset);
    return m;
}

Bytes startupAnswer(const Header &request, const Bytes &data) {
    Bytes m = answerHeader(request, kResultAccepted, kStartupDataOffset);
    m.insert(m.end(), data.begin(), data.end());
    // answerHeader counted only the part before the data, so the length is set again after the
    // insert.
    setLength(m);
    return m;
}

// Meaningful only when present is true, since digitFieldAt may stop with the digits partly filled.
uint32_t DigitField::value() const {
    uint32_t v = 0;
    for (int i = 0; i < 6; ++i) v = v * 10 + uint32_t(digits[i] - '0');
    return v;
}

DigitField digitFieldAt(const Bytes &body, size_t at) {
    DigitField f;
    // A field takes eight bytes: the length, which must be 6, one byte that is skipped, and six
    // digits.
    if (body.size() < at + 8 || body[at] != 6) return f;
    for (int i = 0; i < 6; ++i) {
        const uint8_t c = body[at + 2 + i];
        if (c < '0' || c > '9') return f;
        f.digits[i] = char(c);
    }
    f.present = true;
    return f;
}

namespace {

// Where each operation's fields stand in the body (their length bytes);
// 0 where the operation has no such field.
struct OperationFields {
    // 0 can stand for "no field" because byte 0 of the body holds the operation itself.
    uint8_t user, password, master, newPassword;
};
constexpr OperationFields kOperationFields[] = {
    {0, 0, 0, 0},    // none
    {3, 13, 0, 0},   // 1 login
    {0, 0, 0, 0},    // 2 logout
    {0, 0, 1, 13},   // 3 register
    {3, 13, 0, 21},  // 4 change password
    {9, 0, 1, 0},    // 5 cancel
    {9, 0, 1, 19},   // 6 unlock
};
// Bounds the index into the table above, so the two must grow together.
constexpr uint8_t kLastOperation = 6;

// The report body's fields (their length bytes).
constexpr uint8_t kReportMasterField = 7;
constexpr uint8_t kReportUserField = 15;

}  // namespace

OperatorRequest readOperatorRequest(const Bytes &body) {
    OperatorRequest r;
    if (body.empty()) return r;
    r.operation = body[0];
    // An unknown operation keeps its number but is left incomplete, and the table is not indexed.
    if (r.operation < 1 || r.operation > kLastOperation) return r;
    const OperationFields &at = kOperationFields[r.operation];
    r.complete = true;
    auto read = [&](uint8_t position, DigitField &field) {
        if (position == 0) return;
        field = digitFieldAt(body, position);
        // One missing field makes the request incomplete for good, but the remaining fields are
        // still read.
        r.complete = r.complete && field.present;
    };
    read(at.user, r.user);
    read(at.password, r.password);
    read(at.master, r.master);
    read(at.newPassword, r.newPassword);
    return r;
}

ReportRequest readReportRequest(const Bytes &body) {
    ReportRequest r;
    if (body.size() < 7) return r;
    r.kind = body[0];
    r.firstDay = body[1];
    r.firstMonth = body[2];
    r.firstYear = body[3];
    r.lastDay = body[4];
    r.lastMonth = body[5];
    r.lastYear = body[6];
    r.master = digitFieldAt(body, kReportMasterField);
    if (r.kind == kReportOperator) r.user = digitFieldAt(body, kReportUserField);
    // The user counts only for the operator report; other kinds are complete with the master
    // password alone.
    r.complete = r.master.present && (r.kind != kReportOperator || r.user.present);
    return r;
}

std::vector<size_t> secretOffsets(const Bytes &m) {
    std::vector<size_t> at;
    if (m.size() <= kHeaderSize) return at;
    // The length bytes of the secret fields within the body; the six
    // secret bytes follow two further on.
    std::vector<uint8_t> fields;
    const uint8_t type = m[4], operation = m[kHeaderSize];
    if (type == kOperatorTransaction && operation >= 1 && operation <= kLastOperation) {
        const OperationFields &f = kOperationFields[operation];
        for (uint8_t position : {f.password, f.master, f.newPassword})
            if (position) fields.push_back(position);
    } else if (type == kReportQuery || type == kStatementQuery) {
        fields.push_back(kReportMasterField);
    }
    for (size_t field : fields)
        for (size_t i = 0; i < 6; ++i) {
            // Offsets count from the start of the message. A login has its password field at 13,
            // so with the 13-byte header its digits stand at 28 to 33.
            const size_t offset = kHeaderSize + field + 2 + i;
            // In a message cut short, the secret bytes that did arrive are still listed. Nothing
            // here depends on the field being well formed.
            if (offset < m.size()) at.push_back(offset);
        }
    return at;
}

}  // namespace vmx::hostemu
