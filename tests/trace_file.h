// Helpers for tests of the field trace in every suite: an environment
// variable set for one test, and a trace file of its own that goes with it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tracetest {

// Sets (or, with nullptr, removes) a variable and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = std::getenv(name);
        hadValue_ = old != nullptr;
        if (hadValue_) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadValue_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadValue_ = false;
};

// A trace file in a directory of its own, named by VELMORANDIX_TRACE for as
// long as this lives (the library reads the setting at the next port open).
// The files and the directory go with it.
class TraceFile {
public:
    TraceFile()
    {
        char pattern[] = "/tmp/vmx-trace-XXXXXX";
        if (mkdtemp(pattern) != nullptr) directory_ = pattern;
        path_ = directory_ + "/reader.trace";
        setting_.emplace("VELMORANDIX_TRACE", path_.c_str());
    }
    ~TraceFile()
    {
        setting_.reset();
        for (const char *suffix : {"", ".1", ".2"}) std::remove((path_ + suffix).c_str());
        rmdir(directory_.c_str());
    }
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    const std::string &path() const
    {
        return path_;
    }
    std::string rotated() const
    {
        return path_ + ".1";
    }

    // The lines of the file (or of another, e.g. rotated()), without their
    // line ends.
    std::vector<std::string> lines(const std::string &which = "") const
    {
        std::ifstream file(which.empty() ? path_ : which);
        std::vector<std::string> result;
        for (std::string text; std::getline(file, text);) result.push_back(text);
        return result;
    }
    // The text of each line after its timestamp, e.g. "PORT COM1 ...".
    std::vector<std::string> bodies(const std::string &which = "") const
    {
        std::vector<std::string> result;
        for (const std::string &text : lines(which)) result.push_back(text.substr(text.find(' ') + 1));
        return result;
    }

private:
    std::string directory_;
    std::string path_;
    std::optional<ScopedEnv> setting_;
};

}  // namespace tracetest
