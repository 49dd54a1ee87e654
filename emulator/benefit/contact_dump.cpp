// Contact card dumps as text.
#include "contact_dump.h"

#include "dump_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vmx::emu {

namespace {

// Turns a contact card into line-based text and back again. Bytes are written as upper-case
// hexadecimal, and reading takes either case. The parser goes line by line, splits each into words
// and fills a card of its own, which replaces the caller's only once the whole text has passed. A
// record file spans several lines, so the parser remembers that file and how many record lines it
// still owes. Loading and saving are thin steps around the two conversions. A refused dump yields
// false and, if the caller passed a string, a message with the line number.
std::string hex(const uint8_t *bytes, size_t count) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

std::string hex(const std::vector<uint8_t> &bytes) {
    return hex(bytes.data(), bytes.size());
}

// High byte first whatever the host's byte order, so 0x3F00 is written as 3F00, the order
// unhexNumber reads back.
std::string hex16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return hex(b, 2);
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two digits make a byte, so an odd length is refused before out is touched. Empty text succeeds
// with an empty out, so callers that need bytes must check the size themselves. After a bad digit,
// out holds the bytes decoded so far.
bool unhex(const std::string &text, std::vector<uint8_t> &out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        // nibble gives -1 for a character that is no hexadecimal digit, so both halves are tested
        // before they are joined: '3' and 'F' give 3 << 4 | 15, which is 0x3F.
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// The digit count must match exactly, so "84" passes as a two-digit number and "084" does not.
// Bytes are joined most significant first: "3F00" gives 0x3F, then 0x3F << 8 | 0x00 = 0x3F00. Up
// to 8 digits fit the 32-bit value, which is left alone on failure.
bool unhexNumber(const std::string &text, size_t digits, uint32_t &value) {
    std::vector<uint8_t> bytes;
    if (text.size() != digits || !unhex(text, bytes)) return false;
    value = 0;
    for (uint8_t b : bytes) value = value << 8 | b;
    return true;
}

// Returns false in every case, so the parser can report and leave in one statement. The error
// string is optional.
bool fail(std::string *error, int line, const std::string &what) {
    if (error) *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

}  // namespace

std::string formatContactDump(const ContactCard &card) {
    std::ostringstream out;
    out << "# benefit contact card\n";
    out << "kind " << contactCardKindName(card.kind) << "\n";
    out << "serial " << hex(card.serial.data(), card.serial.size()) << "\n";
    out << "atr " << hex(card.atr) << "\n";
    out << "answers-61xx " << (card.answers61xx ? 1 : 0) << "\n";
    // An empty code has no line at all, because the parser insists on 8 digits after the word.
    if (!card.accessCode.empty()) out << "code " << card.accessCode << "\n";
    out << "tries " << card.triesLeft << "\n";
    if (card.behaviour.kind == CardBehaviour::Reflecting)
        out << "behaviour reflecting "
            << hex(card.behaviour.fixedChallenge.data(), card.behaviour.fixedChallenge.size()) << "\n";
    if (card.behaviour.kind == CardBehaviour::Replaying) out << "behaviour replaying\n";
    for (const ContactKey &k : card.keys)
        out << "key " << hex16(k.directory) << " " << hex(&k.reference, 1) << " "
            << hex(k.key.data(), k.key.size()) << "\n";
    // Each record file is followed at once by its records, numbered from 1, since the parser
    // accepts no other item until the announced count has been read.
    for (const ContactFile &f : card.files) {
        out << "file " << hex16(f.directory) << " " << hex16(f.id) << " ";
        if (f.kind == kFileKindRecords) {
            out << "records " << int(f.recordLength) << " " << f.records.size() << "\n";
            for (size_t i = 0; i < f.records.size(); ++i)
                out << "record " << i + 1 << " " << hex(f.records[i]) << "\n";
        } else {
            out << (f.kind == kFileKindCounter ? "counter " : "transparent ") << hex(f.bytes) << "\n";
        }
    }
    return out.str();
}

// Leaves card untouched on failure. Items may come in any order and a repeated single-value item
// overrides the earlier one. Only kind and serial are required, and other absent items keep what a
// new ContactCard holds, except files, which start empty.
bool parseContactDump(const std::string &text, ContactCard &card, std::string *error) {
    ContactCard parsed;
    parsed.files.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool haveKind = false, haveSerial = false;
    // Points into parsed.files, so it would dangle if the vector grew. It stays valid while
    // needed: no other item is accepted until recordsLeft is 0, and from then on a record line is
    // refused before the pointer is used.
    ContactFile *recordsOf = nullptr;  // the record file whose records follow
    size_t recordsLeft = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline drops only the line feed, so a dump with CR LF line ends would otherwise keep a
        // CR at the end of each line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string item;
        // Blank lines and lines holding only a comment have no first word. They are skipped but
        // still counted, so reported line numbers match the file.
        if (!(words >> item)) continue;
        if (recordsLeft > 0 && item != "record") return fail(error, number, "a record line is missing");
        std::string a, b, c, d, e;
        if (item == "kind") {
            words >> a;
            if (a == "user")
                parsed.kind = ContactCardKind::User;
            else if (a == "sam")
                parsed.kind = ContactCardKind::Sam;
            else if (a == "master")
                parsed.kind = ContactCardKind::Master;
            else
                return fail(error, number, "unknown kind '" + a + "'");
            haveKind = true;
        } else if (item == "serial") {
            std::vector<uint8_t> bytes;
            if (!(words >> a) || !unhex(a, bytes) || bytes.size() != 8)
                return fail(error, number, "the serial is 16 hexadecimal digits");
            std::copy(bytes.begin(), bytes.end(), parsed.serial.begin());
            haveSerial = true;
        } else if (item == "atr") {
            // The read itself is not tested: with no word after it, a stays empty, unhex accepts
            // that and the ATR becomes empty.
            words >> a;
            if (!unhex(a, parsed.atr) || parsed.atr.size() > 33)
                return fail(error, number, "the ATR is up to 33 bytes in hexadecimal");
        } else if (item == "answers-61xx") {
            if (!(words >> a) || (a != "0" && a != "1")) return fail(error, number, "answers-61xx is 0 or 1");
            parsed.answers61xx = a == "1";
        } else if (item == "code") {
            if (!(words >> a) || a.size() != 8 || a.find_first_not_of("0123456789") != std::string::npos)
                return fail(error, number, "the access code is 8 digits");
            parsed.accessCode = a;
        } else if (item == "tries") {
            if (!(words >> a) || a.size() != 1 || a[0] < '0' || a[0] > '0' + kAccessCodeTries)
                return fail(error, number, "tries is 0 to 3");
            parsed.triesLeft = a[0] - '0';
        } else if (item == "behaviour") {
            std::vector<uint8_t> bytes;
            words >> a;
            if (a == "replaying") {
                parsed.behaviour.kind = CardBehaviour::Replaying;
            } else if (a == "reflecting" && (words >> b) && unhex(b, bytes) && bytes.size() == 8) {
                parsed.behaviour.kind = CardBehaviour::Reflecting;
                std::copy(bytes.begin(), bytes.end(), parsed.behaviour.fixedChallenge.begin());
            } else {
                return fail(error, number, "behaviour is 'reflecting HEX16' or 'replaying'");
            }
        } else if (item == "key") {
            uint32_t directory = 0, reference = 0;
            std::vector<uint8_t> bytes;
            if (!(words >> a >> b >> c) || !unhexNumber(a, 4, directory) || !unhexNumber(b, 2, reference) ||
                !unhex(c, bytes) || bytes.size() != 16)
                return fail(error, number, "a key is DIR REF and 32 hexadecimal digits");
            ContactKey k;
            k.directory = uint16_t(directory);
            k.reference = uint8_t(reference);
            std::copy(bytes.begin(), bytes.end(), k.key.begin());
            parsed.keys.push_back(k);
        } else if (item == "file") {
            uint32_t directory = 0, id = 0;
            if (!(words >> a >> b >> c) || !unhexNumber(a, 4, directory) || !unhexNumber(b, 4, id))
                return fail(error, number, "a file is DIR ID KIND ...");
            // Directory and id together identify a file, so the same id may appear under two
            // directories.
            if (parsed.file(uint16_t(directory), uint16_t(id)))
                return fail(error, number, "file given twice");
            ContactFile f;
            f.directory = uint16_t(directory);
            f.id = uint16_t(id);
            if (c == "records") {
                unsigned long width = 0, count = 0;
                if (!(words >> d >> e)) return fail(error, number, "a record file is records WIDTH COUNT");
                // Text that is no number converts to 0 and a negative one wraps to a huge value,
                // so the range check below refuses both. The upper limit also lets the width fit
                // the 8-bit recordLength.
                width = std::strtoul(d.c_str(), nullptr, 10);
                count = std::strtoul(e.c_str(), nullptr, 10);
                if (width < 1 || width > 254 || count < 1 || count > 255)
                    return fail(error, number, "record width 1 to 254, count 1 to 255");
                f.kind = kFileKindRecords;
                f.recordLength = uint8_t(width);
                parsed.files.push_back(f);
                recordsOf = &parsed.files.back();
                recordsLeft = count;
            } else if (c == "transparent" || c == "counter") {
                f.kind = c == "counter" ? kFileKindCounter : kFileKindTransparent;
                // A missing word leaves d empty, which unhex accepts, so the size test is what
                // refuses a file without bytes.
                words >> d;
                if (!unhex(d, f.bytes) || f.bytes.empty() || f.bytes.size() > 0x7FFF ||
                    (f.kind == kFileKindCounter && f.bytes.size() != 8))
                    return fail(error, number, "file bytes in hexadecimal (a counter holds 8)");
                parsed.files.push_back(f);
            } else {
                return fail(error, number, "unknown file kind '" + c + "'");
            }
        } else if (item == "record") {
            std::vector<uint8_t> bytes;
            if (recordsLeft == 0) return fail(error, number, "a record outside a record file");
            // The number must be the next one in plain decimal: with two records stored only "3"
            // is accepted, not "03" or "4". Each record must also fill the announced width
            // exactly.
            if (!(words >> a >> b) || std::to_string(recordsOf->records.size() + 1) != a ||
                !unhex(b, bytes) || bytes.size() != recordsOf->recordLength)
                return fail(error, number, "record N and the record's bytes, in order");
            recordsOf->records.push_back(bytes);
            --recordsLeft;
        } else {
            return fail(error, number, "unknown item '" + item + "'");
        }
    }
    // Catches text that stops early, such as a count of 5 followed by 3 records, which the check
    // inside the loop cannot see because no further item arrives.
    if (recordsLeft > 0) return fail(error, number, "the dump ends inside a record file");
    if (!haveKind || !haveSerial) return fail(error, number, "a dump needs its kind and serial");
    card = std::move(parsed);
    return true;
}

// A parse failure is reported with the path in front of the line message, and card keeps its old
// content whichever step fails.
bool loadContactDump(const std::string &path, ContactCard &card, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    // The whole file is read before parsing. An empty file gives empty text, which the parser
    // refuses for lacking kind and serial, with line number 0.
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    if (!parseContactDump(text.str(), card, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

bool saveContactDump(const std::string &path, const ContactCard &card) {
    // The dump holds the card's keys: readable by its owner only.
    return replaceDumpFile(path, formatContactDump(card), 0600);
}

}  // namespace vmx::emu
