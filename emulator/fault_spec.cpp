// The --fault option's text, turned into a Fault.
#include "fault_spec.h"

#include "program_args.h"

#include <array>
#include <string_view>

namespace vmx::emu {

namespace {

// Turns a fault's text into a Fault in one pass: the kind before the colon is looked up by name,
// then the comma-separated fields are read one after another. Values go into a local Fault that is
// copied out only when the whole text was accepted. Whether a field has any use for the chosen
// kind is not checked here.
struct KindName {
    const char *name;
    FaultKind kind;
};

constexpr std::array<KindName, 17> kKindNames = {{
    {"status", FaultKind::Status},
    {"corrupt-crc", FaultKind::CorruptCrc},
    {"silence", FaultKind::Silence},
    {"drop-crc", FaultKind::DropCrc},
    {"garbage", FaultKind::GarbageBeforeStx},
    {"oversized", FaultKind::OversizedLength},
    {"truncated", FaultKind::TruncatedFrame},
    {"slow", FaultKind::SlowAnswer},
    {"short", FaultKind::ShortAnswer},
    {"refuse-check", FaultKind::RefuseModuleCheck},
    {"fail-write", FaultKind::FailBlockWrite},
    {"power-cut", FaultKind::PowerCutAfterWrites},
    {"remove-card", FaultKind::RemoveCard},
    {"close-link", FaultKind::CloseLink},
    {"sw", FaultKind::StatusWord},
    {"overlong", FaultKind::OverlongAnswer},
    {"pull-card", FaultKind::PullCard},
}};

bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

// A number no larger than `most`.
bool numberUpTo(const std::string &text, uint32_t most, uint32_t &value) {
    // Text that parseNumber refuses and a number above the limit both give false, and the caller
    // reports them alike.
    return parseNumber(text.c_str(), value) && value <= most;
}

}  // namespace

bool parseFault(const std::string &text, Fault &fault, std::string *error) {
    const size_t colon = text.find(':');
    // Without a colon, substr takes the whole text, so "silence" alone is a complete fault.
    const std::string kindName = text.substr(0, colon);
    const KindName *kind = nullptr;
    for (const KindName &entry : kKindNames)
        if (kindName == entry.name) kind = &entry;
    if (kind == nullptr) return fail(error, "unknown fault kind '" + kindName + "'");

    // Fields the text leaves out keep the defaults of Fault.
    Fault parsed;
    parsed.kind = kind->kind;
    // After the colon, every comma promises one more field.
    bool more = colon != std::string::npos;
    // A view into text, which outlives the loop. "status:" still promises a field, and the empty
    // one found is refused as not FIELD=VALUE.
    std::string_view fields = more ? std::string_view(text).substr(colon + 1) : std::string_view();
    while (more) {
        const size_t comma = fields.find(',');
        const std::string field(fields.substr(0, comma));
        // Noted before the view moves on, so a comma at the end leads to one more, empty field and
        // an error, where testing for leftover text would let it pass.
        more = comma != std::string_view::npos;
        fields = more ? fields.substr(comma + 1) : std::string_view();

        const size_t equals = field.find('=');
        if (equals == std::string::npos) return fail(error, "'" + field + "' is not FIELD=VALUE");
        const std::string name = field.substr(0, equals);
        const std::string value = field.substr(equals + 1);
        uint32_t number = 0;
        bool ok = true;
        // A field given twice is accepted and the later value wins.
        if (name == "letter") {
            ok = value.size() == 1;
            if (ok) parsed.moduleLetter = value[0];
        } else if (name == "command") {
            ok = numberUpTo(value, 255, number);
            // Stored even when the number was refused; that does no harm, because parsed is
            // dropped when ok is false.
            parsed.command = int(number);
        } else if (name == "block") {
            // Blocks count from 0, so the highest accepted number is one below the block count.
            ok = numberUpTo(value, kCardBlocks - 1, number);
            parsed.block = int(number);
        } else if (name == "skip") {
            ok = numberUpTo(value, 1000000, number);
            parsed.skip = int(number);
        } else if (name == "times") {
            ok = numberUpTo(value, 1000000, number);
            parsed.times = int(number);
        } else if (name == "status") {
            ok = numberUpTo(value, 255, number);
            parsed.status = uint8_t(number);
        } else if (name == "bytes") {
            ok = numberUpTo(value, 0x7FFF, number);
            // One number serves several kinds, so it goes into all four members and the field
            // needs no knowledge of the kind.
            parsed.garbage = int(number);
            parsed.oversizedData = int(number);
            parsed.dataBytes = int(number);
            parsed.overlongData = int(number);
        } else if (name == "slot") {
            ok = numberUpTo(value, 255, number) && (number == 2 || number == 4);
            parsed.slot = int(number);
        } else if (name == "apdu") {
            // APDUs are counted from 1 here, so 0 is refused.
            ok = numberUpTo(value, 1000000, number) && number > 0;
            parsed.apduIndex = int(number);
        } else if (name == "ins") {
            ok = numberUpTo(value, 255, number);
            parsed.apduIns = int(number);
        } else if (name == "sw") {
            ok = numberUpTo(value, 0xFFFF, number);
            parsed.statusWord = uint16_t(number);
        } else if (name == "delay") {
            ok = numberUpTo(value, 600000, number);
            parsed.delayMs = int(number);
        } else if (name == "writes") {
            // A count and not a block number, so the block count itself is allowed.
            ok = numberUpTo(value, kCardBlocks, number);
            parsed.writes = int(number);
        } else {
            return fail(error, "unknown fault field '" + name + "'");
        }
        if (!ok) return fail(error, "bad value '" + value + "' for the fault field " + name);
    }
    // Reached when each field was accepted; on any earlier return the caller's fault is unchanged.
    fault = parsed;
    return true;
}

}  // namespace vmx::emu
