// The trace file as it sits on disk: who may read it, how large it grows and
// where its older lines go, and the setting that bounds it.
#include "reader/frame.h"
#include "reader/serial_port.h"
#include "reader/trace.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using unit::responseFrame;

// Adds to the line fixture what these tests need: closing the trace after each test, probing a
// file's mode and size, and one exchange with a recognisable tag. A test sets its limit and trace
// file before openPort(), because opening the port already writes the first trace line.
class TraceFileTest : public unit::LineTest {
protected:
    void TearDown() override
    {
        // Runs after the test body has returned, so the body's own scoped settings are already
        // gone when the port and then the trace are closed.
        unit::LineTest::TearDown();
        traceClose();
    }

    // Keeps the permission bits and drops the file type. A missing file gives 0, which matches
    // none of the modes expected here.
    static mode_t modeOf(const std::string &path)
    {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) return 0;
        return status.st_mode & 07777;
    }
    // Gives -1 for a missing file, to tell it from an empty one.
    static off_t sizeOf(const std::string &path)
    {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
    }

    // One exchange whose answer carries 256 data bytes of the value tag: an
    // RX line of some 800 characters.
    void exchangeTagged(uint8_t tag)
    {
        // Queued before the request is made: the answering thread holds it back until a whole
        // request frame has arrived.
        line.answerNext(responseFrame(0x00, std::vector<uint8_t>(256, tag)));
        ASSERT_EQ(readerTransact(10, nullptr, 0), 1);
    }
};

// Restores the process's umask.
class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both sets the new one and saves the old.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask()
    {
        umask(old_);
    }

private:
    mode_t old_;
};

TEST_F(TraceFileTest, ANewTraceFileIsReadableByItsOwnerOnly)
{
    ScopedUmask permissive(0);  // the mode is the library's choice, not the umask's
    unit::TraceFile trace;
    ASSERT_TRUE(openPort());
    EXPECT_EQ(modeOf(trace.path()), 0600u);
}

TEST_F(TraceFileTest, AnExistingTraceFileKeepsItsModeAndIsAppendedTo)
{
    unit::TraceFile trace;
    {
        // The inner scope closes the stream, so the line is on disk before the library opens the
        // file.
        std::ofstream earlier(trace.path());
        earlier << "earlier line\n";
    }
    // A mode other than 0600, so that a library resetting it would show.
    ASSERT_EQ(chmod(trace.path().c_str(), 0640), 0);
    ASSERT_TRUE(openPort());
    EXPECT_EQ(modeOf(trace.path()), 0640u);
    const std::vector<std::string> lines = trace.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find(" PORT COM1 "), std::string::npos) << lines[1];
}

TEST_F(TraceFileTest, PastItsLimitTheTraceRotatesToOneDotOneFile)
{
    ScopedUmask permissive(0);
    unit::ScopedEnv limit("VELMORANDIX_TRACE_MAX_BYTES", "4096");
    unit::TraceFile trace;
    {
        // This text must be gone at the end: it starts with no digit, so the stamp check below
        // would fail on it.
        std::ofstream older(trace.rotated());
        older << "a rotated file from before\n";
    }
    ASSERT_TRUE(openPort());
    // Some 800 bytes an exchange: the file fills up twice over and more.
    constexpr int kExchanges = 14;
    for (int tag = 1; tag <= kExchanges; ++tag) exchangeTagged(uint8_t(tag));

    EXPECT_LE(sizeOf(trace.path()), 4096);
    EXPECT_LE(sizeOf(trace.rotated()), 4096);
    // An exchange's RX line takes some 800 bytes, so a file rotated only when the next line did
    // not fit lies within 900 of the limit.
    EXPECT_GT(sizeOf(trace.rotated()), 4096 - 900) << "rotated only once full";
    EXPECT_EQ(sizeOf(trace.path() + ".2"), -1) << "one rotated file, no more";
    EXPECT_EQ(modeOf(trace.path()), 0600u);
    EXPECT_EQ(modeOf(trace.rotated()), 0600u);

    // The rotated file then the current one: whole lines, the newest
    // exchanges in order with none missing between them, up to the last.
    std::vector<std::string> lines = trace.lines(trace.rotated());
    const std::vector<std::string> current = trace.lines();
    ASSERT_FALSE(current.empty());
    lines.insert(lines.end(), current.begin(), current.end());
    std::vector<int> tags;
    unsigned long previousMs = 0;
    for (const std::string &text : lines) {
        const size_t digits = text.find_first_not_of("0123456789");
        ASSERT_TRUE(digits > 0 && digits != std::string::npos) << "not a whole line: " << text;
        const unsigned long stampMs = std::stoul(text.substr(0, digits));
        // Equal stamps are allowed, as two lines can fall in the same millisecond.
        EXPECT_GE(stampMs, previousMs) << text;
        previousMs = stampMs;
        const std::string body = text.substr(digits + 1);
        if (body.rfind("RX ", 0) == 0) {
            ASSERT_GT(body.size(), 20u) << body;
            // "RX " takes 3 characters and each byte 3 more; STX, two length bytes, header and
            // status come first, so the data starts at 3 + 5 * 3 = 18.
            tags.push_back(std::stoi(body.substr(18, 2), nullptr, 16));  // the first data byte
        } else {
            EXPECT_EQ(body.rfind("TX ", 0), 0u) << body;
        }
    }
    ASSERT_GE(tags.size(), 5u);
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i], kExchanges - int(tags.size() - 1 - i)) << "exchange missing";
}

TEST_F(TraceFileTest, AFileAlreadyPastTheLimitRotatesAtItsFirstLine)
{
    unit::ScopedEnv limit("VELMORANDIX_TRACE_MAX_BYTES", "5000");
    unit::TraceFile trace;
    {
        std::ofstream big(trace.path());
        big << std::string(6000, 'x') << "\n";
    }
    ASSERT_TRUE(openPort());
    // 6000 characters and the line end: the old file is moved whole, not cut to the limit.
    EXPECT_EQ(sizeOf(trace.rotated()), 6001);
    const std::vector<std::string> bodies = trace.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].rfind("PORT COM1 ", 0), 0u) << bodies[0];
}

TEST_F(TraceFileTest, ALineLongerThanTheLimitIsCutToItAndTheTwoFilesStayWithinTwice)
{
    // Another link's line (a host message of 1,500 bytes is some 4,500
    // characters) against the smallest limit.
    unit::ScopedEnv limit("VELMORANDIX_TRACE_MAX_BYTES", "4096");
    unit::TraceFile trace;
    ASSERT_TRUE(openPort());
    const std::string longest = "HTX " + std::string(kTraceLineCapacity, 'A');
    traceLine(longest.c_str());
    // A short line between two long ones, so the last long line has to rotate it out and stand
    // alone in the current file.
    traceLine("HTX after");
    traceLine(longest.c_str());

    EXPECT_LE(sizeOf(trace.path()), 4096);
    EXPECT_LE(sizeOf(trace.rotated()), 4096);
    for (const std::string &file : {trace.rotated(), trace.path()}) {
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Also catches a missing file, whose size of -1 would pass the bounds above.
        ASSERT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.back(), '\n') << file;
    }
    const std::vector<std::string> bodies = trace.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].rfind("HTX AAAA", 0), 0u);
}

TEST(TraceFileLimit, IsADecimalCountOfBytesWithADefaultAndAFloor)
{
    struct Case {
        const char *text;
        uint64_t limit;
    };
    // Text that is not purely decimal digits, or overflows 64 bits, gives the default; a valid
    // number below the floor is raised to it.
    const Case cases[] = {
        {nullptr, kTraceDefaultFileBytes},
        {"", kTraceDefaultFileBytes},
        {"1048576", 1048576},
        {"4096", 4096},
        {"4095", kTraceMinFileBytes},
        {"0", kTraceMinFileBytes},
        {"17179869184", 17179869184ull},  // 16 GiB: past 32 bits
        {"8M", kTraceDefaultFileBytes},
        {"-1", kTraceDefaultFileBytes},
        {" 4096", kTraceDefaultFileBytes},
        {"99999999999999999999999", kTraceDefaultFileBytes},  // past 64 bits
    };
    for (const Case &c : cases) {
        EXPECT_EQ(traceFileLimit(c.text), c.limit) << (c.text != nullptr ? c.text : "(unset)");
    }
    // The cases compare against the constant itself, so its value is pinned here.
    EXPECT_EQ(kTraceDefaultFileBytes, 8u * 1024 * 1024);
}

}  // namespace
