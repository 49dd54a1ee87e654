// The TCP link against a peer on 127.0.0.1: connects that fail at once or
// after their time-out, answers that arrive in pieces, and a link that stays
// usable whatever the peer does.
#include "host/tcp_link.h"

#include "host_peer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace {

using namespace hosttest;

// Each text runs through parseDottedAddress with the output preset to 9s, and the four bytes are
// compared just for the accepted texts; what a refused text leaves in them is not laid down here.
// "0127.000.000.01" is 15 characters long, so its length passes and the four-digit field alone has
// to refuse it.
TEST(DottedAddress, OnlyFourDecimalFieldsOfAtMostFifteenCharacters)
{
    struct Case {
        const char *text;
        bool accepted;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"010.001.000.009", true, {10, 1, 0, 9}},  // decimal, not octal
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"256.0.0.1", false, {}},
        {"1.2.3", false, {}},  // inet_addr's short form
        {"1.2.3.4.5", false, {}},
        {"0x7f.0.0.1", false, {}},  // nor its hexadecimal one
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"1..2.3", false, {}},
        {"1.2.3.", false, {}},
        {"1234.1.1.1", false, {}},
        {"localhost", false, {}},
        {"", false, {}},
        {"0127.000.000.01", false, {}},   // four digits in a field
        {"192.168.100.1001", false, {}},  // 16 characters
        {"-1.2.3.4", false, {}},
    };
    for (const Case &c : cases) {
        uint8_t bytes[4] = {9, 9, 9, 9};
        EXPECT_EQ(parseDottedAddress(c.text, bytes), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(0, std::memcmp(bytes, c.bytes, 4)) << c.text;
        }
    }
    // The output pointer is null too, so a null text has to be refused before anything is written
    // through it.
    EXPECT_FALSE(parseDottedAddress(nullptr, nullptr));
}

// Either entry being empty or null makes the whole call fail, even when the other one could be
// reached. The second call shows it: its first address is the listening peer, yet nothing is
// traced and no connection arrives.
TEST(HostConnect, AnEmptyAddressFailsAtOnceWithoutATrace)
{
    HostPeer peer;
    // Success is 0, so the zeros preset here cannot pass for the expected failures of 1.
    uint8_t results[3] = {};
    const std::string shown = shownWhile([&] {
        results[0] = hostConnect("", peer.port(), "127.0.0.1", peer.port(), 5);
        results[1] = hostConnect("127.0.0.1", peer.port(), "", peer.port(), 5);
        results[2] = hostConnect(nullptr, peer.port(), "127.0.0.1", peer.port(), 5);
    });
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], 1);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(peer.connections(), 0);
}

TEST(HostConnect, AnAddressThatIsNotDottedIsRefusedWithItsReason)
{
    HostPeer peer;
    // Both entries are the same text and port, so there is no second host to go on to and the
    // refusal is the final result. "127.1" is a short form that inet_addr would take, and
    // "127.000.000.0001" is one character over the limit of 15.
    for (const char *address : {"localhost", "127.1", "127.0.0.1.example", "127.000.000.0001"}) {
        uint8_t result = 0;
        const std::string shown =
            shownWhile([&] { result = hostConnect(address, peer.port(), address, peer.port(), 5); });
        EXPECT_EQ(result, 1) << address;
        EXPECT_NE(shown.find("\tINVALID_ADDRESS\n"), std::string::npos) << shown;
    }
    EXPECT_EQ(peer.connections(), 0);

    // With a second host, the connect goes on to it.
    uint8_t result = 1;
    // hostClose runs inside the capture, so anything it printed would break the exact comparison
    // of the trace below.
    const std::string shown = shownWhile([&] {
        result = hostConnect("localhost", peer.port(), "127.0.0.1", peer.port(), 5);
        hostClose();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, "Connecting to [localhost:" + std::to_string(peer.port()) + "]\n\tINVALID_ADDRESS\n" +
                         "Connecting to [127.0.0.1:" + std::to_string(peer.port()) + "]\n\tCONNECTED\n");
}

// The same address and port in both entries count as one host, so a successful connect leaves one
// pair of trace lines and one connection at the peer.
TEST(HostConnect, ConnectsAndTracesIt)
{
    HostPeer peer;
    uint8_t result = 1;
    const std::string shown = shownWhile([&] {
        result = hostConnect("127.0.0.1", peer.port(), "127.0.0.1", peer.port(), 5);
        hostClose();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, "Connecting to [127.0.0.1:" + std::to_string(peer.port()) + "]\n\tCONNECTED\n");
    peer.settle(1);
    EXPECT_EQ(peer.connections(), 1);
}

TEST(HostConnect, ARefusedConnectFailsAtOnceAndNamesTheError)
{
    const uint16_t port = closedPort();
    // With a time-out of 0 the refusal still has to be reported as a refusal, not as a time-out;
    // with 20 s it has to come back long before the time is up.
    for (uint16_t timeout : {uint16_t(0), uint16_t(20)}) {
        const auto start = std::chrono::steady_clock::now();
        uint8_t result = 0;
        const std::string shown =
            shownWhile([&] { result = hostConnect("127.0.0.1", port, "127.0.0.1", port, timeout); });
        EXPECT_EQ(result, 1);
        // Well before the 20 s it was given: the refusal ends the wait.
        EXPECT_LT(elapsedMs(start), 5000u) << timeout;
        EXPECT_EQ(shown, "Connecting to [127.0.0.1:" + std::to_string(port) + "]\n\tWSAECONNREFUSED\n");
        // 26 bytes hold the longest text the name function is tested with: the 25 characters of
        // UNEXPECTED_FAILURE_STATUS and the terminator.
        char name[26];
        socketErrorName(name);
        EXPECT_STREQ(name, "WSAECONNREFUSED");
    }
}

TEST(HostConnect, AHostThatDoesNotTakeTheConnectionRunsIntoTheTimeOut)
{
    // A listener with no room in its backlog: the first connect fills it,
    // the next one is never answered.
    sockaddr_in local{};
    const int listener = loopbackSocket(local);
    // On Linux a backlog of 0 still queues one finished connection. Nobody calls accept here, so
    // the filler keeps that place and the next connect gets no answer at all, neither an
    // acceptance nor a refusal.
    listen(listener, 0);
    const uint16_t port = ntohs(local.sin_port);
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    // This must succeed before the timing starts: with the place still free, hostConnect itself
    // would take it and connect.
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);

    const auto start = std::chrono::steady_clock::now();
    uint8_t result = 0;
    const std::string shown =
        shownWhile([&] { result = hostConnect("127.0.0.1", port, "127.0.0.1", port, 1); });
    const uint32_t took = elapsedMs(start);
    EXPECT_EQ(result, 1);
    // The trace says WSATIMEOUT while socketErrorName below gives WSAETIMEDOUT; the two spellings
    // are separate texts, and a change to one must not be carried over to the other.
    EXPECT_EQ(shown, "Connecting to [127.0.0.1:" + std::to_string(port) + "]\n\tWSATIMEOUT\n");
    // The time-out is 1 s; the 100 ms of slack allow for coarse timers.
    EXPECT_GE(took, 900u);
    char name[26];
    socketErrorName(name);
    EXPECT_STREQ(name, "WSAETIMEDOUT");
    close(filler);
    close(listener);
}

TEST(HostChoice, ASecondEntryIsASecondHostOnlyWhenItNamesAnotherDoor)
{
    struct Case {
        const char *address2;
        uint16_t port2;
        bool secondHost;
    };
    const Case cases[] = {
        {"10.0.0.2", 50081, true},   // another address
        {"10.0.0.1", 50082, true},   // another port of the same address
        {"10.0.0.1", 50081, false},  // the first entry again: the settings' default
        {"", 50082, false},          // empty
        {nullptr, 50082, false},     // none
        {"0.0.0.0", 50081, false},   // zero
        {"10.0.0.2", 0, false},      // port zero
    };
    for (const Case &c : cases) {
        // Streaming a null char pointer is undefined, so the null case is named in words.
        EXPECT_EQ(isSecondHost("10.0.0.1", 50081, c.address2, c.port2), c.secondHost)
            << (c.address2 ? c.address2 : "null") << ":" << c.port2;
    }
}

// hostConnectOrder returns entry indexes, 0 for the first host and 1 for the second, of which the
// leading count are valid. Passing over changes the order but drops no host: with both flags set
// the order is 1, 0, so the first host remains as the fallback.
TEST(HostChoice, TheFirstHostIsTriedFirstUnlessItIsPassedOver)
{
    struct Case {
        bool secondHost;
        bool firstPassedOver;
        std::vector<int> entries;
    };
    const Case cases[] = {
        {false, false, {0}},
        {false, true, {0}},  // nothing to pass over to
        {true, false, {0, 1}},
        {true, true, {1, 0}},  // the first only when the second fails
    };
    for (const Case &c : cases) {
        const HostConnectOrder order = hostConnectOrder(c.secondHost, c.firstPassedOver);
        EXPECT_EQ(std::vector<int>(order.entries, order.entries + order.count), c.entries)
            << c.secondHost << c.firstPassedOver;
    }
    // A time-out passes a host over; a refusal or another error does not.
    EXPECT_TRUE(isSilentHost(kConnectTimedOut));
    EXPECT_TRUE(isSilentHost(kWsaEtimedout));  // a blocking connect that ran out
    EXPECT_FALSE(isSilentHost(kWsaEconnrefused));
    EXPECT_FALSE(isSilentHost(kWsaEinval));
    // The period, across the tick counter's wrap.
    EXPECT_TRUE(passOverRuns(1000 + kSilentHostPassOverMs, 1000));
    // The first argument is the tick at which the period ends, the second the current tick. One
    // tick before the end the period still runs; at the end itself it is over.
    EXPECT_TRUE(passOverRuns(1000 + kSilentHostPassOverMs, 1000 + kSilentHostPassOverMs - 1));
    EXPECT_FALSE(passOverRuns(1000 + kSilentHostPassOverMs, 1000 + kSilentHostPassOverMs));
    // 0xFFFFF000 lies 4,096 ticks before the 32-bit counter wraps, so a longer period ends at a
    // small number. A plain "now < end" would then call the period over as soon as it began; the
    // comparison has to work on the difference.
    EXPECT_TRUE(passOverRuns(0xFFFFF000u + kSilentHostPassOverMs, 0xFFFFF000u));
    EXPECT_FALSE(passOverRuns(0xFFFFF000u + kSilentHostPassOverMs, 0xFFFFF000u + kSilentHostPassOverMs + 5));
}

// The two trace lines of one attempt on 127.0.0.1. Joining the results for several ports gives the
// expected order of attempts, so a comparison checks which hosts were tried and in which sequence.
std::string connectLines(uint16_t port, const char *outcome)
{
    return "Connecting to [127.0.0.1:" + std::to_string(port) + "]\n\t" + outcome + "\n";
}

// Two rounds are needed: the second shows that the refusal in the first was not remembered. The
// closed port is traced first again, whereas a time-out would have sent the second round straight
// to the other host.
TEST(HostConnect, ARefusingFirstHostCostsNothingAndIsTriedFirstEachTime)
{
    HostPeer second;
    const uint16_t first = closedPort();
    for (int transaction = 0; transaction < 2; ++transaction) {
        uint8_t result = 1;
        const std::string shown = shownWhile([&] {
            result = hostConnect("127.0.0.1", first, "127.0.0.1", second.port(), 5);
            hostClose();
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(shown, connectLines(first, "WSAECONNREFUSED") + connectLines(second.port(), "CONNECTED"));
    }
    second.settle(2);
    EXPECT_EQ(second.connections(), 2);
}

// The steps build on each other, because the link remembers between calls that the first host was
// silent. A step that is moved or left out changes the trace the following ones should expect.
TEST(HostConnect, ASilentFirstHostIsPassedOverUntilTheSecondFails)
{
    // The first host: a listener with no room in its backlog.
    sockaddr_in local{};
    const int listener = loopbackSocket(local);
    listen(listener, 0);
    const uint16_t first = ntohs(local.sin_port);
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    HostPeer second;

    // The first entry and the 1 s time-out stay fixed while the second port varies. The link is
    // closed after each connect but keeps what it knows about the silent host, which is what the
    // later calls test.
    const auto connectOnce = [&](uint16_t secondPort, uint8_t &result) {
        return shownWhile([&] {
            result = hostConnect("127.0.0.1", first, "127.0.0.1", secondPort, 1);
            hostClose();
        });
    };
    uint8_t result = 1;
    EXPECT_EQ(connectOnce(second.port(), result),
              connectLines(first, "WSATIMEOUT") + connectLines(second.port(), "CONNECTED"));
    EXPECT_EQ(result, 0);
    // Within the period: straight to the second, no time-out waited.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connectOnce(second.port(), result), connectLines(second.port(), "CONNECTED"));
    EXPECT_EQ(result, 0);
    // The limit is half of the 1 s time-out, so an attempt on the silent host could not hide in
    // it.
    EXPECT_LT(elapsedMs(start), 500u);

    // The first comes back (its backlog has room again) while the second
    // is gone: the second is tried, then the first, which is taken back.
    const int taken = accept(listener, nullptr, nullptr);
    ASSERT_GE(taken, 0);
    const uint16_t gone = closedPort();
    // The second entry now names another port, yet it is still tried before the first: passing
    // over the first host does not end when the second entry changes.
    EXPECT_EQ(connectOnce(gone, result),
              connectLines(gone, "WSAECONNREFUSED") + connectLines(first, "CONNECTED"));
    EXPECT_EQ(result, 0);
    // The connection just made took the place in the backlog and stays queued although the link
    // has closed its end. It has to be accepted, or the last connect would meet a silent host once
    // more.
    const int takenAgain = accept(listener, nullptr, nullptr);
    ASSERT_GE(takenAgain, 0);
    // The successful connect ended the passing over, so the first host is tried first again, and
    // the refusing port does not appear in the trace.
    EXPECT_EQ(connectOnce(gone, result), connectLines(first, "CONNECTED"));
    EXPECT_EQ(result, 0);
    close(takenAgain);
    close(taken);
    close(filler);
    close(listener);
}

// The ports must differ for this trace: two equal entries would count as one host and give a
// single attempt. The error name can still be read after the call has failed.
TEST(HostConnect, BothHostsDownFailsAfterTryingEach)
{
    const uint16_t first = closedPort();
    const uint16_t second = closedPort();
    uint8_t result = 0;
    const std::string shown =
        shownWhile([&] { result = hostConnect("127.0.0.1", first, "127.0.0.1", second, 5); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shown, connectLines(first, "WSAECONNREFUSED") + connectLines(second, "WSAECONNREFUSED"));
    char name[26];
    socketErrorName(name);
    EXPECT_STREQ(name, "WSAECONNREFUSED");
}

// The numbers are those of Windows Sockets, so a system errno has to be translated before it is
// looked up. On Linux a refused connect is errno 111, which gets the fallback text here, while its
// Windows number 10061 gets its name.
TEST(SocketErrorName, NamesTheWindowsErrorsAndNothingElse)
{
    EXPECT_STREQ(socketErrorText(10061), "WSAECONNREFUSED");
    EXPECT_STREQ(socketErrorText(10004), "WSAEINTR");
    EXPECT_STREQ(socketErrorText(10093), "WSANOTINITIALISED");
    EXPECT_STREQ(socketErrorText(10054), "WSAECONNRESET");
    EXPECT_STREQ(socketErrorText(0), "UNEXPECTED_FAILURE_STATUS");
    EXPECT_STREQ(socketErrorText(111), "UNEXPECTED_FAILURE_STATUS");  // a raw errno
    // The fallback text and its terminator fill exactly the 26 bytes that the callers of
    // socketErrorName provide.
    EXPECT_EQ(std::strlen(socketErrorText(12345)) + 1, 26u);
}

// Connects the link to a peer whose connection runs script.
class LinkToPeer : public testing::Test {
protected:
    // The script is queued before the connect, so that it is there when the connection arrives.
    // The capture only keeps the trace out of the test's output. A failed ASSERT leaves this
    // helper alone; the calling test body runs on.
    void connectWith(ConnectionScript script)
    {
        peer.then(std::move(script));
        uint8_t result = 1;
        shownWhile([&] { result = hostConnect("127.0.0.1", peer.port(), "127.0.0.1", peer.port(), 5); });
        ASSERT_EQ(result, 0);
    }
    // The link is closed before the peer is settled, because many scripts end in waitForClose and
    // need the link's end to go away first.
    void TearDown() override
    {
        hostClose();
        peer.settle();
    }
    HostPeer peer;
    // One byte more than the capacity, because the link writes a zero behind what it received,
    // even when the message fills the capacity.
    uint8_t buffer[kResponseCapacity + 1];
};

TEST_F(LinkToPeer, AnAnswerCutIntoPiecesIsCollectedByItsLengthField)
{
    // The length field counts the bytes behind itself, so the whole message is four bytes longer
    // than its value. The first piece holds two of those four bytes, so the link cannot know the
    // length after its first read and has to go on collecting.
    const Bytes answer = message(54, 7, 12, textAt(55, std::string(300, 'r')));
    connectWith([=](PeerConnection &connection) {
        connection.readMessage();
        // Inside the length field, then inside the header, then the rest.
        connection.sendInPieces(answer, {2, 9, 100}, 60);
        connection.waitForClose();
    });
    const Bytes request = message(54, 7, 12, {34});
    // The filling makes the zero behind the answer meaningful: it must have been written by the
    // exchange.
    std::memset(buffer, 0xEE, sizeof buffer);
    const int count =
        hostExchange(request.data(), static_cast<uint16_t>(request.size()), buffer, kResponseCapacity, 5);
    ASSERT_EQ(count, static_cast<int>(answer.size()));
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), buffer));
    EXPECT_EQ(buffer[answer.size()], 0);  // the terminator behind it
}

TEST_F(LinkToPeer, ALongerMessageThanTheBufferFillsItAndNoMore)
{
    // A length field that promises 5,000 bytes: the capacity bounds it.
    Bytes answer(1500, 'x');
    putLe32(answer, 0, 5000);
    connectWith([=](PeerConnection &connection) {
        connection.readMessage();
        connection.send(answer);
        connection.waitForClose();
    });
    const Bytes request = message(50, 1, 12, {});
    buffer[kResponseCapacity] = 0xEE;
    EXPECT_EQ(
        hostExchange(request.data(), static_cast<uint16_t>(request.size()), buffer, kResponseCapacity, 5),
        kResponseCapacity);
    EXPECT_EQ(buffer[kResponseCapacity], 0);
}

// A cut message is reported by its byte count, not as an error. The whole answer has 17 bytes, 13
// of header and 4 of body; 10 arrive and 10 is returned, so callers must compare the count with
// what they are about to read.
TEST_F(LinkToPeer, APeerThatClosesEarlyGivesWhatCameOrNothing)
{
    const Bytes answer = message(59, 1, 12, {0, 0, 0, 0});
    connectWith([=](PeerConnection &connection) {
        connection.readMessage();
        connection.send(Bytes(answer.begin(), answer.begin() + 10));  // then closes
    });
    const Bytes request = message(59, 1, 12, {2});
    EXPECT_EQ(
        hostExchange(request.data(), static_cast<uint16_t>(request.size()), buffer, kResponseCapacity, 5),
        10);
    EXPECT_EQ(buffer[10], 0);

    // The connection is gone: a second receive finds the peer closed.
    EXPECT_EQ(hostReceive(buffer, kResponseCapacity, 1), 0);
}

// The peer holds the connection for 4 s, well past the 1 s time-out, so it is the time-out that
// ends the receive. The result is 0, the same as for a peer that has closed.
TEST_F(LinkToPeer, ASilentPeerGivesZeroAfterTheTimeOut)
{
    connectWith([](PeerConnection &connection) {
        connection.readMessage();
        connection.waitForClose(4000);
    });
    const Bytes request = message(50, 1, 12, {});
    const auto start = std::chrono::steady_clock::now();
    buffer[0] = 0x55;
    EXPECT_EQ(
        hostExchange(request.data(), static_cast<uint16_t>(request.size()), buffer, kResponseCapacity, 1), 0);
    EXPECT_GE(elapsedMs(start), 900u);
    EXPECT_EQ(buffer[0], 0);  // terminated, nothing received
}

TEST_F(LinkToPeer, AMessageOfExactlyTheCapacityIsTerminatedBehindIt)
{
    Bytes answer(64, 'a');
    // The length field leaves out its own four bytes: 60 + 4 = 64, exactly the capacity passed
    // below. The array has 65 bytes, so the terminator lands at index 64.
    putLe32(answer, 0, 60);
    connectWith([=](PeerConnection &connection) {
        connection.readMessage();
        connection.send(answer);
        connection.waitForClose();
    });
    const Bytes request = message(50, 1, 12, {});
    uint8_t small[65];
    std::memset(small, 0xEE, sizeof small);
    EXPECT_EQ(hostExchange(request.data(), static_cast<uint16_t>(request.size()), small, 64, 5), 64);
    EXPECT_EQ(small[64], 0);
}

TEST_F(LinkToPeer, SendingToAClosedPeerFailsWithoutKillingTheTerminal)
{
    connectWith([](PeerConnection &) {});  // closed at once
    peer.settle();
    // SIGPIPE left at its default would end this test program.
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    Bytes big(1400, 0x41);
    int result = 1;
    // The first sends can succeed, since the system takes the bytes before the closed peer answers
    // them with a reset. The pauses give that answer time to arrive, and the loop ends at the
    // first send that does not return a positive count.
    for (int attempt = 0; attempt < 20 && result > 0; ++attempt) {
        result = hostSend(big.data(), static_cast<uint16_t>(big.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(result, 0);
    char name[26];
    socketErrorName(name);
    EXPECT_STREQ(name, "WSAECONNRESET");
}

// Without a socket, send and receive return a negative value, which sets this case apart from the
// 0 of a time-out or a closed peer. TearDown closes the link a third time.
TEST_F(LinkToPeer, ClosingTwiceIsHarmlessAndLeavesNothingToUse)
{
    connectWith([](PeerConnection &connection) { connection.waitForClose(); });
    EXPECT_EQ(hostClose(), 0);
    EXPECT_EQ(hostClose(), 0);
    const uint8_t byte = 1;
    EXPECT_LT(hostSend(&byte, 1), 0);
    EXPECT_LT(hostReceive(buffer, kResponseCapacity, 1), 0);
    char name[26];
    socketErrorName(name);
    EXPECT_STREQ(name, "WSAENOTSOCK");
}

// hostReconnect takes no arguments and uses the entry that hostConnect stored. The peer counts two
// connections, so the second call really opened a new one while the first was still open.
TEST(HostReconnect, ConnectsAgainToTheStoredEntry)
{
    HostPeer peer;
    uint8_t first = 1;
    uint8_t again = 1;
    shownWhile([&] {
        first = hostConnect("127.0.0.1", peer.port(), "127.0.0.1", peer.port(), 5);
        again = hostReconnect();
        hostClose();
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(again, 0);
    peer.settle(2);
    EXPECT_EQ(peer.connections(), 2);
}

TEST(HostListen, AcceptsACallerAndNamesItsAddress)
{
    intptr_t listener = kInvalidSocket;
    const uint16_t port = closedPort();
    ASSERT_EQ(hostListen(&listener, port), 0);
    ASSERT_NE(listener, kInvalidSocket);

    // Nobody calls: the accept gives up after its time-out.
    EXPECT_EQ(hostAccept(listener, 1, nullptr), kInvalidSocket);

    // The link's own connect plays the caller, and it needs a thread of its own because hostAccept
    // blocks here. No check stands between start and join: the capture takes over the standard
    // output of the whole process, and an early return would destroy a thread that is still
    // joinable.
    std::thread caller(
        [port] { shownWhile([port] { hostConnect("127.0.0.1", port, "127.0.0.1", port, 5); }); });
    // Room for the longest dotted address, 15 characters, and its terminator.
    char peerAddress[16] = {};
    const intptr_t accepted = hostAccept(listener, 5, peerAddress);
    caller.join();
    hostClose();
    EXPECT_NE(accepted, kInvalidSocket);
    EXPECT_STREQ(peerAddress, "127.0.0.1");
    // The accepted socket and the listener are not closed by hostClose, which ends the caller's
    // side; the test closes both itself.
    close(static_cast<int>(accepted));

    // The port is taken now: a second listener cannot bind it.
    intptr_t second = kInvalidSocket;
    EXPECT_EQ(hostListen(&second, port), 1);
    close(static_cast<int>(listener));
}

}  // namespace
