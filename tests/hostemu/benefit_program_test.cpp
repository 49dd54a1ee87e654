// vmx-benefit-issuer and vmx-reader-emu as people run them: cards issued to
// dump files, served in the contact slots, changed on the FIFO, written back
// and logged APDU by APDU.
#include "emulator/emulator_client.h"
#include "host_fixture.h"

#include <fstream>
#include <sstream>

namespace hostemu {
namespace {

using vmx::emu::test::Bytes;
using vmx::emu::test::Client;

// A file that cannot be opened gives an empty string, so a missing dump or transcript shows up as
// a failed search in the caller.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a directory of its own with a SAM dump and two user cards issued into it. The
// emulator runs only in tests that call start().
class BenefitProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vmx-benefit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        issue("sam sam.dump");
        issue("user first.dump --balance 1500");
        issue("user second.dump --serial 5553520000099999 --card-number 77");
    }
    void TearDown() override {
        // pid_ stays -1 when start() was not called, and kill(-1, ...) would signal every process
        // the user may reach. The program has to catch SIGTERM and exit with 0: dying of the
        // signal makes WIFEXITED false.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (out_ >= 0) ::close(out_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void issue(const std::string &args) {
        ASSERT_EQ(std::system(("cd '" + dir_ + "' && " VMX_BENEFIT_ISSUER " " + args).c_str()), 0) << args;
    }
    std::string start() {
        pid_ = startProgram({VMX_READER_EMU, "--sam", "sam.dump", "--benefit-card", "first.dump", "--control",
                             "control.fifo", "--apdu-transcript", "apdus.txt"},
                            dir_, out_);
        std::string device;
        char c;
        // The first line printed is the device to open. Reading byte by byte takes nothing beyond
        // the newline. Each byte may take 5 seconds; on silence or end of output the caller gets
        // what was gathered, perhaps an empty string.
        pollfd p = {out_, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(out_, &c, 1) == 1 && c != '\n') device += c;
        return device;
    }
    // GET SERIAL of the card in slot 4 after powering it, or the reader status.
    Bytes serialOf(Client &client, uint8_t *status = nullptr) {
        vmx::emu::test::Response r = client.transact(27, {4});
        // Sent only when powering gave status 0; otherwise the caller gets the status and data of
        // the power-up itself.
        if (r.status == 0) r = client.transact(5, {4, 0x10, 0x27, 0x80, 0xF6, 0x00, 0x00, 0x00});
        if (status) *status = r.status;
        return r.data;
    }
    std::string dir_;
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST_F(BenefitProgram, CardsComeFromTheirDumpsAndGoBackToThem) {
    const std::string device = start();
    ASSERT_FALSE(device.empty());
    Client client(device);
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(serialOf(client), (Bytes{0x55, 0x53, 0x52, 0, 0, 0x01, 0x23, 0x45, 0x90, 0x00}));

    // A wrong access code on the SAM: its try counter lands in its file.
    EXPECT_EQ(client.transact(27, {2}).status, 0);
    EXPECT_EQ(client
                  .transact(5, {2, 0x10, 0x27, 0x00, 0x20, 0x20, 0x85, 0x08, '1', '1', '1', '1', '1', '1',
                                '1', '1'})
                  .data,
              (Bytes{0x63, 0xC2}));
    // 63 C2 means two tries left, and the dump must agree. It is read while the emulator still
    // runs, so the write-back cannot wait for shutdown.
    EXPECT_NE(readText(dir_ + "/sam.dump").find("\ntries 2\n"), std::string::npos);

    writeLine(dir_ + "/control.fifo", "insert-benefit second.dump");
    Bytes serial;
    // The FIFO and the reader line are separate channels, so the swap may still be pending when
    // the first request goes out. Byte 7 is 0x45 on the first card and 0x99 on the second; the
    // size is tested first so that a short answer is not indexed.
    for (const int64_t until = vmx::emu::test::nowMs() + 2000; vmx::emu::test::nowMs() < until;) {
        serial = serialOf(client);
        if (serial.size() == 10 && serial[7] == 0x99) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(serial, (Bytes{0x55, 0x53, 0x52, 0, 0, 0x09, 0x99, 0x99, 0x90, 0x00}));

    writeLine(dir_ + "/control.fifo", "remove-benefit");
    uint8_t status = 0;
    for (const int64_t until = vmx::emu::test::nowMs() + 2000; vmx::emu::test::nowMs() < until;) {
        // Unlike serialOf, this does not power the slot first, so the status is that of the APDU
        // exchange itself.
        status = client.transact(5, {4, 0x10, 0x27, 0x80, 0xF6, 0x00, 0x00, 0x00}).status;
        if (status == vmx::emu::kStatusNoModule) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, vmx::emu::kStatusNoModule);

    const std::string apdus = readText(dir_ + "/apdus.txt");
    EXPECT_NE(apdus.find("slot 4 -> 80 F6 00 00 00\nslot 4 <- 55 53 52 00 00 01 23 45 90 00\n"),
              std::string::npos)
        << apdus;
    EXPECT_NE(apdus.find("slot 2 <- 63 C2\n"), std::string::npos) << apdus;
    EXPECT_NE(apdus.find("slot 4 <- (reader status 0x87)\n"), std::string::npos) << apdus;
}

TEST_F(BenefitProgram, IssuerRefusesWhatCannotBeACard) {
    const char *refused[] = {"user x.dump --balance 100 --debit 200", "user x.dump --bad-certificate 82",
                             "master x.dump --records 70000", "sam x.dump --serial 1234", "wallet x.dump"};
    // Every line names x.dump, so the one check after the loop shows that no refusal left a file
    // behind.
    for (const char *args : refused) {
        const int status =
            std::system(("cd '" + dir_ + "' && " VMX_BENEFIT_ISSUER " " + args + " 2>/dev/null").c_str());
        EXPECT_NE(status, 0) << args;
    }
    EXPECT_NE(access((dir_ + "/x.dump").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace hostemu
