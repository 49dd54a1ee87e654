// vmx-reader-emu as a program: the card taken out of the field and put
// back through its control channel while it runs.
#include "emulator/emulator_client.h"
#include "host_fixture.h"

namespace hostemu {
namespace {

class ReaderProgram {
public:
    explicit ReaderProgram(std::vector<std::string> args) {
        char pattern[] = "/tmp/vmx-reader-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "/tmp";
        std::vector<std::string> all = {VMX_READER_EMU, "--card",    "card.txt",
                                        "--text",       "--control", "control.fifo"};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = startProgram(all, dir_, out_);
        // The first line is the pseudo-terminal's path.
        char c;
        pollfd p = {out_, POLLIN, 0};
        while (out_ >= 0 && poll(&p, 1, 5000) > 0 && read(out_, &c, 1) == 1 && c != '\n') device_ += c;
    }
    ~ReaderProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "vmx-reader-emu did not leave cleanly";
        }
        if (out_ >= 0) ::close(out_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    const std::string &device() const {
        return device_;
    }
    void control(const std::string &line) {
        writeLine(dir_ + "/control.fifo", line);
    }

private:
    std::string dir_, device_;
    pid_t pid_ = -1;
    int out_ = -1;
};

// The status of a card request (command 11), asked until it is `wanted`
// or two seconds have passed: the control line is taken on a thread of
// the program's own.
uint8_t cardStatus(vmx::emu::test::Client &client, uint8_t wanted) {
    uint8_t status = 0xFF;
    for (const int64_t until = nowMs() + 2000; nowMs() < until;) {
        status = client.transact(11, {1}).status;
        if (status == wanted) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

TEST(ReaderProgram, CardLeavesAndReentersTheFieldOnControlLines) {
    ReaderProgram reader({});
    ASSERT_FALSE(reader.device().empty());
    vmx::emu::test::Client client(reader.device());
    ASSERT_TRUE(client.isOpen());
    uint32_t serial = 0;
    EXPECT_EQ(client.detect(serial), 0);
    EXPECT_EQ(serial, vmx::emu::test::kSerial);

    reader.control("remove");
    EXPECT_EQ(cardStatus(client, vmx::emu::kStatusNoCard), vmx::emu::kStatusNoCard);
    reader.control("insert");
    EXPECT_EQ(cardStatus(client, 0), 0);
    serial = 0;
    EXPECT_EQ(client.detect(serial), 0);
    EXPECT_EQ(serial, vmx::emu::test::kSerial) << "the same card came back";
}

TEST(ReaderProgram, StartsWithoutACardWhenAsked) {
    ReaderProgram reader({"--no-card"});
    vmx::emu::test::Client client(reader.device());
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(client.transact(11, {1}).status, vmx::emu::kStatusNoCard);
    reader.control("insert");
    EXPECT_EQ(cardStatus(client, 0), 0);
}

}  // namespace
}  // namespace hostemu
