// The terminal's screens under test: keys come from a script instead of the
// keyboard, the console's output is captured to be read back, and each test
// runs in a folder of its own (the settings file is ./terminal.conf).
#pragma once

#include "state/terminal_state.h"
#include "terminal/keypad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace shelltest {

// Run by hand as under ctest: the operator's reading pauses are skipped.
inline const bool pausesSkipped = setenv("VELMORANDIX_NO_PAUSE", "1", 1) == 0;

inline constexpr uint8_t kEnter = kKeyEnter;
inline constexpr uint8_t kEsc = kKeyEscape;
inline constexpr uint8_t kBackspace = kKeyBackspace;

// The keys a test types, in order; kNoKey stands for a key wait in which
// nothing was typed. A script that runs dry is a fault of the test: it is
// reported once, and Enter and Esc then alternate so that every entry ends.
class KeyScript {
public:
    static void type(std::vector<uint8_t> keys)
    {
        queue().assign(keys.begin(), keys.end());
        dry() = false;
        setKeySource(next);
    }
    static size_t left()
    {
        return queue().size();
    }
    static void stop()
    {
        setKeySource(nullptr);
    }

private:
    static std::deque<uint8_t> &queue()
    {
        static std::deque<uint8_t> keys;
        return keys;
    }
    static bool &dry()
    {
        static bool ranDry = false;
        return ranDry;
    }
    static uint8_t next()
    {
        if (queue().empty()) {
            if (!dry()) ADD_FAILURE() << "the screen asked for more keys than the test typed";
            dry() = true;
            static bool enter = false;
            enter = !enter;
            return enter ? kKeyEnter : kKeyEscape;
        }
        uint8_t key = queue().front();
        queue().pop_front();
        return key;
    }
};

// Keys from text, with the named keys spliced in.
inline std::vector<uint8_t> keys(std::initializer_list<std::string> parts)
{
    std::vector<uint8_t> out;
    for (const std::string &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One entry of a host-loaded menu.
inline MenuEntry entry(uint8_t node, const char *name, uint8_t code, uint8_t parent)
{
    MenuEntry e{};
    e.nodeId = node;
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.selectionCode = code;
    e.parentId = parent;
    return e;
}

// Everything written to standard output while it lives. A failure reported
// meanwhile lands there too, so a failing test gets it all on stderr.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(STDOUT_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~ConsoleCapture()
    {
        restore();
    }

    std::string text()
    {
        std::fflush(stdout);
        std::string out;
        std::rewind(file_);
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, got);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

    bool shows(const std::string &fragment)
    {
        return text().find(fragment) != std::string::npos;
    }

private:
    void restore()
    {
        if (saved_ < 0) return;
        const std::string captured = ::testing::Test::HasFailure() ? text() : std::string();
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        std::fclose(file_);
        if (!captured.empty()) std::fprintf(stderr, "--- console ---\n%s\n--- end ---\n", captured.c_str());
    }

    std::FILE *file_ = nullptr;
    int saved_ = -1;
};

// A fresh working folder for the test, left again afterwards; the screens'
// output does not reach the test log unless the test fails.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        folder_ = std::filesystem::temp_directory_path() /
                  ("vmx-shell-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
    }

    void TearDown() override
    {
        KeyScript::stop();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    static std::vector<uint8_t> fileBytes(const std::string &name)
    {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void writeFile(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path folder_;
    std::filesystem::path previous_;
    ConsoleCapture quiet_;
};

// The same without the folder, for screens that touch no file.
class ScreenTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        KeyScript::stop();
    }
    ConsoleCapture quiet_;
};

}  // namespace shelltest
