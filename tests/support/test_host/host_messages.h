// The host's messages as the test host reads and writes them.
//
//   +--------+------+----------+----------+---------------------------+
//   | length | type | sequence | terminal | body ...                  |
//   +--------+------+----------+----------+---------------------------+
//     0..3     4      5..8       9..12      13..
//
// Numbers are little-endian; the length field counts the bytes after it. An
// answer repeats its request's type, sequence and terminal and carries its
// result at offset 13.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testhost {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderSize = 13;

inline uint32_t le32(const Bytes &bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

inline void putLe32(Bytes &bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// The header's fields, 0 (the body: empty) where the message is too short
// to hold them.
inline uint32_t lengthFieldOf(const Bytes &message)
{
    return message.size() >= 4 ? le32(message, 0) : 0;
}
inline uint8_t typeOf(const Bytes &message)
{
    return message.size() > 4 ? message[4] : 0;
}
inline uint32_t sequenceOf(const Bytes &message)
{
    return message.size() >= 9 ? le32(message, 5) : 0;
}
inline uint32_t terminalOf(const Bytes &message)
{
    return message.size() >= 13 ? le32(message, 9) : 0;
}
inline Bytes bodyOf(const Bytes &message)
{
    return message.size() > kHeaderSize ? Bytes(message.begin() + kHeaderSize, message.end()) : Bytes{};
}

// True when the message is a whole header of this type, sequence and
// terminal, with a length field that counts its bytes.
inline bool headerIs(const Bytes &message, uint8_t type, uint32_t sequence, uint32_t terminal)
{
    return message.size() >= kHeaderSize && lengthFieldOf(message) == message.size() - 4 &&
           typeOf(message) == type && sequenceOf(message) == sequence && terminalOf(message) == terminal;
}

// A message with its length field: type, sequence, terminal, then the rest.
inline Bytes message(uint8_t type, uint32_t sequence, uint32_t terminal, const Bytes &rest = {})
{
    Bytes out;
    out.reserve(kHeaderSize + rest.size());
    out.resize(kHeaderSize, 0);
    putLe32(out, 0, uint32_t(9 + rest.size()));
    out[4] = type;
    putLe32(out, 5, sequence);
    putLe32(out, 9, terminal);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The host's answer to a request: its header repeated, the result at 13,
// then the bytes from offset 14 on.
inline Bytes answerTo(const Bytes &request, uint8_t result, const Bytes &fromOffset14 = {})
{
    Bytes rest = {result};
    rest.insert(rest.end(), fromOffset14.begin(), fromOffset14.end());
    return message(typeOf(request), sequenceOf(request), terminalOf(request), rest);
}

// Bytes from offset 14 that put a zero-terminated text at offset `at`
// (zero-filled between, after `before`).
inline Bytes textAt(size_t at, const std::string &text, Bytes before = {})
{
    before.resize(at - 14, 0);
    before.insert(before.end(), text.begin(), text.end());
    before.push_back(0);
    return before;
}

// The zero-terminated text of a message from an offset.
inline std::string textFrom(const Bytes &message, size_t offset)
{
    std::string text;
    for (size_t i = offset; i < message.size() && message[i] != 0; ++i) text += char(message[i]);
    return text;
}

// ---- the terminal's requests ---------------------------------------------

// The confirmation (type 10) of a transaction of this type with its result.
inline Bytes confirmation(uint32_t sequence, uint32_t terminal, uint8_t type, uint8_t result)
{
    return message(10, sequence, terminal, {type, result});
}

// The terminal's start-up body: a 32-bit 0, then 0, 0, 12, 1 (16-bit).
inline Bytes startupBody()
{
    return {0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 1, 0};
}

// Six characters two bytes after a length byte of 6 at `at`.
inline void putField(Bytes &body, size_t at, const std::string &six)
{
    body[at] = 6;
    for (size_t i = 0; i < 6; ++i) body[at + 2 + i] = uint8_t(six[i]);
}

// An operator body (type 59) as the terminal's menu builds it: the
// operation, then each six-digit field at the offset of its length byte.
struct FieldAt {
    size_t at;
    const std::string &six;
};
inline Bytes operatorBody(uint8_t operation, size_t size, std::initializer_list<FieldAt> fields)
{
    Bytes body(size, 0);
    body[0] = operation;
    for (const FieldAt &field : fields) putField(body, field.at, field.six);
    return body;
}
inline Bytes loginBody(const std::string &user, const std::string &password)
{
    return operatorBody(1, 23, {{3, user}, {13, password}});
}
inline Bytes logoutBody()
{
    return operatorBody(2, 1, {});
}
inline Bytes registerBody(const std::string &master, const std::string &password)
{
    return operatorBody(3, 23, {{1, master}, {13, password}});
}
inline Bytes changeBody(const std::string &user, const std::string &current, const std::string &next)
{
    return operatorBody(4, 29, {{3, user}, {13, current}, {21, next}});
}
inline Bytes cancelBody(const std::string &master, const std::string &user)
{
    return operatorBody(5, 20, {{1, master}, {9, user}});
}
inline Bytes unlockBody(const std::string &master, const std::string &user, const std::string &next)
{
    return operatorBody(6, 28, {{1, master}, {9, user}, {19, next}});
}

// The report body (types 54 and 50): kind 34 (17 bytes) or 36 (23 bytes,
// with the user), the first and the last day alike.
inline Bytes reportBody(uint8_t kind, uint8_t day, uint8_t month, uint8_t year, const std::string &master,
                        const std::string &user = "")
{
    Bytes body(kind == 36 ? 23 : 17, 0);
    body[0] = kind;
    body[1] = body[4] = day;
    body[2] = body[5] = month;
    body[3] = body[6] = year;
    putField(body, 7, master);
    if (kind == 36) putField(body, 15, user);
    return body;
}

// ---- start-up data ---------------------------------------------------------
//
// From offset 18 of the answer to a start-up request:
//   0 day | 1 month | 2 year - 1900 | 3 hour | 4 minute | 5 second
//   6..9 the sequence the terminal goes on from (LE) | 10..13 reference (BE)
//   14 card selection | n, n x (code, hour, minute, second) | m, m x 12 bytes
//   k, k x (node, name length L, name, code, parent)

struct MenuItem {
    uint8_t node;
    std::string name;
    uint8_t code;
    uint8_t parent;
};

struct ScheduleItem {
    uint8_t code, hour, minute, second;
};

// The start-up data as a host lays them out.
struct StartupData {
    uint8_t day = 3, month = 3, year = 107, hour = 9, minute = 5, second = 7;
    uint32_t nextSequence = 500;
    uint32_t reference = 0x01020304;
    uint8_t cardSelection = 24;
    std::vector<ScheduleItem> schedule = {{2, 6, 0, 0}, {7, 0, 30, 0}};
    uint8_t benefitCount = 1;
    std::vector<MenuItem> menu = {{1, "RECARGA", 0, 0}, {0, "VALE COMUM", 5, 1}, {0, "RELATORIO", 14, 0}};
    int menuCount = -1;  // the count written; -1 for the real one

    Bytes bytes() const
    {
        Bytes out = {day, month, year, hour, minute, second, 0, 0, 0, 0};
        putLe32(out, 6, nextSequence);
        out.insert(out.end(), {uint8_t(reference >> 24), uint8_t(reference >> 16), uint8_t(reference >> 8),
                               uint8_t(reference)});
        out.push_back(cardSelection);
        out.push_back(static_cast<uint8_t>(schedule.size()));
        for (const ScheduleItem &item : schedule)
            out.insert(out.end(), {item.code, item.hour, item.minute, item.second});
        out.push_back(benefitCount);
        out.insert(out.end(), benefitCount * 12u, 0xB5);
        out.push_back(static_cast<uint8_t>(menuCount >= 0 ? menuCount : static_cast<int>(menu.size())));
        for (const MenuItem &item : menu) {
            out.push_back(item.node);
            out.push_back(static_cast<uint8_t>(item.name.size()));
            out.insert(out.end(), item.name.begin(), item.name.end());
            out.push_back(item.code);
            out.push_back(item.parent);
        }
        return out;
    }

    // The whole answer to a start-up request: result 0, four bytes up to
    // offset 18, then the data.
    Bytes answerTo(const Bytes &request) const
    {
        Bytes rest = {0, 0, 0, 0};
        const Bytes data = bytes();
        rest.insert(rest.end(), data.begin(), data.end());
        return testhost::answerTo(request, 0, rest);
    }
};

// The start-up data as a terminal reads them, from offset 18, with every
// count checked against the bytes received.
struct StartupReading {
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

inline StartupReading readStartup(const Bytes &m)
{
    StartupReading d;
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
        StartupReading::Entry e;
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

}  // namespace testhost
