// The state files' fault table for tests, read from VELMORANDIX_STATE_FAULT
// at each call, so that a test process may change it between cases.
#include "state/state_fault.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kCallNames[] = {"open", "write", "flush", "rename", "folder"};
constexpr unsigned kCallCount = sizeof kCallNames / sizeof kCallNames[0];

struct ErrorName {
    const char *name;
    StateError error;
};
constexpr ErrorName kErrorNames[] = {
    {"ENOSPC", StateError::NoSpace}, {"EACCES", StateError::Denied}, {"EIO", StateError::Device}};

unsigned callCounts[kCallCount];

struct JournalWrite {
    const char *step = nullptr;
    uint8_t type = 0;
    unsigned ofStep = 0;
    unsigned ofType = 0;
} during;

// A decimal number after the mark at text (skipped); text is left after it.
bool readNumber(const char *&text, unsigned long &number)
{
    char *end = nullptr;
    number = std::strtoul(text + 1, &end, 10);
    if (end == text + 1) {
        return false;
    }
    text = end;
    return true;
}

// The word at text, up to the first of the stops or the end, equal to word;
// text is left after it.
bool readWord(const char *&text, const char *word, const char *stops)
{
    const size_t length = std::strcspn(text, stops);
    if (std::strlen(word) != length || std::strncmp(text, word, length) != 0) {
        return false;
    }
    text += length;
    return true;
}

bool isNumber(const char *text)
{
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool journalStepNamed(const char *spec, const char *step, uint8_t type, unsigned ofStep, unsigned ofType)
{
    if (spec == nullptr || step == nullptr || !readWord(spec, step, "@:")) {
        return false;
    }
    unsigned long wantedType = 0;
    unsigned long wantedCount = 1;
    const bool typeGiven = *spec == '@';
    if ((typeGiven && !readNumber(spec, wantedType)) || (*spec == ':' && !readNumber(spec, wantedCount))) {
        return false;
    }
    if (*spec != '\0' || (typeGiven && wantedType != type)) {
        return false;
    }
    return (typeGiven ? ofType : ofStep) == wantedCount;
}

void stateFaultDuring(const char *step, uint8_t type, unsigned ofStep, unsigned ofType)
{
    during = JournalWrite{step, type, ofStep, ofType};
}

StateError stateCallFault(StateCall call)
{
    const unsigned index = static_cast<unsigned>(call);
    if (index >= kCallCount) {
        return StateError::None;
    }
    const unsigned count = ++callCounts[index];
    const char *spec = std::getenv("VELMORANDIX_STATE_FAULT");
    if (spec == nullptr || !readWord(spec, kCallNames[index], ":") || *spec != ':') {
        return StateError::None;
    }
    ++spec;
    StateError error = StateError::None;
    for (const ErrorName &named : kErrorNames) {
        if (readWord(spec, named.name, "@")) {
            error = named.error;
            break;
        }
    }
    if (error == StateError::None) {
        return StateError::None;
    }
    if (*spec == '\0') {
        return error;
    }
    if (*spec != '@') {
        return StateError::None;
    }
    ++spec;
    if (isNumber(spec)) {
        return std::strtoul(spec, nullptr, 10) == count ? error : StateError::None;
    }
    return journalStepNamed(spec, during.step, during.type, during.ofStep, during.ofType) ? error
                                                                                          : StateError::None;
}
