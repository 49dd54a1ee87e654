// The state files on the disk: only a file that is not there is missing,
// nothing waits on what is not a plain file, every failed system call fails
// the whole replace and leaves the old file, and one process at a time
// holds a folder's journal.
#include "state/journal.h"
#include "state/state_file.h"

#include <gtest/gtest.h>

#include "state/state_test_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test runs the state functions on real files in a folder of its own, with path as the file
// under test. SetUp and TearDown clear the fault variable and close the journal, because both
// belong to the process and would otherwise carry over into the next test. Tests cause system call
// failures by setting that variable, then check the returned outcome and what is left on the disk.
// Replace cases run in child processes and leave the parent to inspect the files.
class StateFiles : public testing::Test {
protected:
    void SetUp() override
    {
        folder = freshTestFolder("vmx-state-");
        path = folder / "terminal.journal";
        ::unsetenv("VELMORANDIX_STATE_FAULT");
        closeJournal();
    }
    void TearDown() override
    {
        ::unsetenv("VELMORANDIX_STATE_FAULT");
        // Closed before its folder is removed, so no journal stays open on a deleted path.
        closeJournal();
        fs::remove_all(folder);
    }

    // Reads whatever path names at the time of the call, so a test may point it elsewhere first.
    // Only the outcome and reason come back; the bytes and length are dropped.
    StateFileRead read(std::string *reason = nullptr)
    {
        uint8_t data[64];
        size_t length = 0;
        char why[96] = {};
        const StateFileRead got = readStateFile(path.c_str(), data, sizeof data, length, why, sizeof why);
        if (reason != nullptr) {
            *reason = why;
        }
        return got;
    }

    // The files in the folder but the one named: what a replace left behind.
    std::vector<std::string> othersThan(const fs::path &kept)
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder)) {
            // A lock file beside the journal is not a leftover, so it is not counted.
            if (entry.path() != kept && entry.path().extension() != ".lock") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    fs::path folder;
    fs::path path;
};

TEST_F(StateFiles, OnlyAFileThatIsNotThereIsMissing)
{
    EXPECT_EQ(read(), StateFileRead::Missing);
    path = folder / "no-folder" / "terminal.journal";
    EXPECT_EQ(read(), StateFileRead::Missing) << "a folder on the way that is not there";
    path = folder / "terminal.journal";

    struct Case {
        const char *what;
        // An ASSERT inside a maker ends only that lambda; the loop still goes on to read.
        void (*make)(const fs::path &);
    };
    // A blocking open of the FIFO would wait for a writer, and /dev/zero never reaches an end, so
    // a reader that took either for a plain file could hang or read without limit.
    const Case cases[] = {
        {"a FIFO, with nobody writing to it",
         [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path &p) { fs::create_directory(p); }},
        {"a link to itself", [](const fs::path &p) { fs::create_symlink(p.filename(), p); }},
        {"a device", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a link itself, not its target, so /dev/zero is untouched.
        fs::remove_all(path);
        c.make(path);
        std::string reason;
        EXPECT_EQ(read(&reason), StateFileRead::Unreadable);
        EXPECT_FALSE(reason.empty());
    }
    fs::remove_all(path);
    // The file itself is readable here, so only the fault set next can make the read fail.
    writeFile(path, Bytes{1, 2, 3});
    ::setenv("VELMORANDIX_STATE_FAULT", "open:EACCES", 1);
    std::string reason;
    EXPECT_EQ(read(&reason), StateFileRead::Unreadable) << "no rights to it";
    EXPECT_EQ(reason, "Permission denied");
}

TEST_F(StateFiles, EveryFailedCallFailsTheReplaceAndTheOldFileStays)
{
    const Bytes old{1, 2, 3};
    // Differs from the old bytes in length and content, so a partial or mixed write cannot pass
    // for either.
    const Bytes replacement{4, 5, 6, 7};
    struct Case {
        const char *fault;
        bool replaced;  // the folder's flush fails after the rename
    };
    const Case cases[] = {
        {"open:ENOSPC", false}, {"open:EACCES", false}, {"write:ENOSPC", false},
        {"write:EIO", false},   {"flush:EIO", false},   {"rename:EACCES", false},
        {"rename:EIO", false},  {"folder:EIO", true},   {"folder:ENOSPC@1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        // Restored for each case, since the folder cases leave the replacement in place.
        writeFile(path, old);
        ::setenv("VELMORANDIX_STATE_FAULT", c.fault, 1);
        // The fault counts from the start of the process: each case's call
        // is its first only in a process of its own.
        EXPECT_EXIT(
            {
                const uint8_t status = replaceFileWhole(path.c_str(), replacement.data(),
                                                        static_cast<uint16_t>(replacement.size()));
                std::exit(status == 1 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
        // The child's exit code 0 stands for a reported failure (status 1). The folder cases
        // report that failure too, although the new bytes are already under the name.
        EXPECT_EQ(fileBytes(path), c.replaced ? replacement : old);
        EXPECT_EQ(othersThan(path), std::vector<std::string>{}) << "no temporary left";
    }
    // Another call, an error of no such name, or a later call: no fault.
    for (const char *fault : {"open:EPERM", "rename", "open:EIO@2", "open:EIO@x", "close:EIO"}) {
        SCOPED_TRACE(fault);
        ::setenv("VELMORANDIX_STATE_FAULT", fault, 1);
        // Here the child exits with the status itself, so 0 means the replace succeeded, unlike in
        // the loop above.
        EXPECT_EXIT(
            {
                const uint8_t status = replaceFileWhole(path.c_str(), replacement.data(),
                                                        static_cast<uint16_t>(replacement.size()));
                std::exit(status);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST_F(StateFiles, AJournalWriteNamedByItsStepFailsAloneAndIsSaid)
{
    ASSERT_EQ(openJournal(path.c_str(), nullptr, 0), JournalOpening::Opened);
    ::setenv("VELMORANDIX_STATE_FAULT", "write:ENOSPC@card@52", 1);
    JournalSale sale;
    sale.type = 52;
    sale.confirmedType = 52;
    sale.sequence = 7;
    // The fault names the card step, so recording the sale still succeeds.
    EXPECT_EQ(journalRecordSale(sale), 0);
    EXPECT_EQ(journalSaleReaches(SalePhase::CardWrite, nullptr, 0), 1) << "the card write's record";
    // A phase marked as reached in memory despite the failed write would make this second call
    // return 0.
    EXPECT_EQ(journalSaleReaches(SalePhase::CardWrite, nullptr, 0), 1)
        << "and again: it never reached the disk";
    // The failed card writes must not stop later records of other steps.
    EXPECT_EQ(journalOwe(OwedConfirmation{52, 1, 7}), 0);
}

TEST_F(StateFiles, AStartUpThatCannotReadTheJournalLeavesItAsItIs)
{
    const Bytes held(kJournalFileSize, 0x5A);
    writeFile(path, held);
    ::setenv("VELMORANDIX_STATE_FAULT", "open:EACCES@open", 1);
    char why[96] = {};
    EXPECT_EQ(openJournal(path.c_str(), why, sizeof why), JournalOpening::Unreadable);
    EXPECT_STREQ(why, "Permission denied");
    EXPECT_FALSE(journalKept());
    // The fill bytes would differ after any rewrite, and the empty list below rules out a copy set
    // aside.
    EXPECT_EQ(fileBytes(path), held) << "not set aside, not replaced";
    EXPECT_EQ(othersThan(path), std::vector<std::string>{});

    // A sound journal that cannot be written back is no journal either.
    closeJournal();
    uint8_t empty[kJournalFileSize];
    // A default record in serialised form reads back well, leaving the failed rename as the only
    // obstacle.
    serialiseJournal(JournalRecord{}, empty);
    writeFile(path, Bytes(empty, empty + sizeof empty));
    ::setenv("VELMORANDIX_STATE_FAULT", "rename:EACCES@open", 1);
    EXPECT_EQ(openJournal(path.c_str(), nullptr, 0), JournalOpening::Unusable);
    EXPECT_FALSE(journalKept());
}

TEST_F(StateFiles, ADamagedJournalSetAsideIsItsOwnersAlone)
{
    writeFile(path, Bytes{1, 2, 3});
    ::chmod(path.c_str(), 0644);
    char aside[512] = {};
    // On this outcome the buffer holds the path of the file set aside, which stat then uses; on
    // Unreadable it holds the reason.
    ASSERT_EQ(openJournal(path.c_str(), aside, sizeof aside), JournalOpening::SetAside);
    struct stat status {};
    ASSERT_EQ(::stat(aside, &status), 0);
    // The mask drops the file type bits. The file began as 0644, so 0600 shows that access was
    // narrowed.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(StateFiles, OneProcessAtATimeKeepsAFoldersJournal)
{
    ASSERT_EQ(openJournal(path.c_str(), nullptr, 0), JournalOpening::Opened);
    EXPECT_EQ(holdFolderLock(path.c_str()), FolderLock::Held) << "this process holds it already";
    // The child returns its outcome as an exit code, which carries only 0 to 255, and the parent
    // casts it back. Leaving by _exit keeps the child from running the test program's exit
    // handlers.
    const auto inAnotherProcess = [this] {
        const pid_t child = ::fork();
        if (child == 0) {
            releaseFolderLock();  // the parent's, inherited: not this process's own
            ::_exit(static_cast<int>(openJournal(path.c_str(), nullptr, 0)));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return static_cast<JournalOpening>(WEXITSTATUS(status));
    };
    const Bytes before = fileBytes(path);
    // Also shows that the child's release of the inherited lock did not free the parent's hold.
    EXPECT_EQ(inAnotherProcess(), JournalOpening::HeldElsewhere);
    EXPECT_EQ(fileBytes(path), before);
    closeJournal();
    EXPECT_EQ(inAnotherProcess(), JournalOpening::Opened) << "released";
}

}  // namespace
