// The serial port's URL and the Telnet bytes of an RFC 2217 connection,
// without a socket: the URLs taken and refused, IAC doubled and undoubled,
// the negotiation's answers, a subnegotiation split across reads, the
// settings and the purge as they go on the wire.
#include "reader/serial_network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Only the command bytes get names, so the lists below read as line traffic. Option numbers stay
// literal: 0 is BINARY, 3 is SUPPRESS-GO-AHEAD and 44 is COM-PORT-OPTION.
constexpr uint8_t IAC = kTelnetIac, WILL = kTelnetWill, WONT = kTelnetWont, DO = kTelnetDo,
                  DONT = kTelnetDont, SB = kTelnetSb, SE = kTelnetSe;

// Ports 1 and 65535 are the two ends of the accepted range, so an off-by-one in the range check
// fails here.
TEST(SerialUrl, TakesBothSchemesWithAnAddressOrAName)
{
    struct Case {
        const char *text;
        NetworkScheme scheme;
        const char *host;
        uint16_t port;
    } const cases[] = {
        {"rfc2217://127.0.0.1:7000", NetworkScheme::Rfc2217, "127.0.0.1", 7000},
        {"socket://reader-server.shop:1", NetworkScheme::Raw, "reader-server.shop", 1},
        {"socket://10.0.0.9:65535", NetworkScheme::Raw, "10.0.0.9", 65535},
    };
    for (const Case &c : cases) {
        NetworkAddress address;
        ASSERT_EQ(parseSerialUrl(c.text, &address), UrlParse::Parsed) << c.text;
        EXPECT_EQ(address.scheme, c.scheme) << c.text;
        // Compares characters; EXPECT_EQ would compare the addresses of the two strings.
        EXPECT_STREQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

TEST(SerialUrl, RefusesABadUrlWithItsReasonAndTakesADeviceForNoUrl)
{
    // The table keeps only the pointer from c_str(), so this string must outlive it and stay
    // unmodified.
    const std::string longHost = "socket://" + std::string(200, 'h') + ":80";
    struct Case {
        const char *text;
        UrlParse outcome;
        const char *reason;
    } const cases[] = {
        {"/dev/ttyUSB0", UrlParse::NotUrl, "not a URL"},
        {"COM3", UrlParse::NotUrl, "not a URL"},
        {"telnet://host:23", UrlParse::UnknownScheme, "unknown scheme"},
        {"RFC2217://host:23", UrlParse::UnknownScheme, "unknown scheme"},
        {"rfc2217://:7000", UrlParse::EmptyHost, "no host"},
        {"rfc2217://", UrlParse::EmptyHost, "no host"},
        {"socket://host", UrlParse::NoPort, "no port"},
        {"socket://host:", UrlParse::NoPort, "no port"},
        {"socket://host:0", UrlParse::BadPort, "1 to 65535"},
        {"socket://host:65536", UrlParse::BadPort, "1 to 65535"},
        {"socket://host:99999999999", UrlParse::BadPort, "1 to 65535"},
        {"socket://host:70x", UrlParse::BadPort, "1 to 65535"},
        {"socket://host:-1", UrlParse::BadPort, "1 to 65535"},
        {longHost.c_str(), UrlParse::HostTooLong, "too long"},
    };
    for (const Case &c : cases) {
        NetworkAddress address;
        // A marker that appears in none of the URLs, so a parser that stores the port before it
        // has accepted the whole URL is caught below.
        address.port = 4321;
        EXPECT_EQ(parseSerialUrl(c.text, &address), c.outcome) << c.text;
        // Looks for a fragment only, so the message may be reworded around it.
        EXPECT_NE(std::string(urlParseText(c.outcome)).find(c.reason), std::string::npos) << c.text;
        EXPECT_EQ(address.port, 4321) << c.text << ": a refused URL fills nothing";
    }
}

TEST(TelnetData, IacIsDoubledGoingOutAndUndoubledComingInWhereverTheReadsSplit)
{
    // Holds a lone 255 and two adjacent ones: three extra bytes turn these 7 into the 10 of
    // escaped. The CR LF at the end must pass unchanged.
    const Bytes data = {0x02, 0xFF, 0x00, 0xFF, 0xFF, 0x0D, 0x0A};
    const Bytes escaped = {0x02, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x0A};
    Bytes out(32);
    uint16_t taken = 0;
    // The return value counts bytes written (10), while taken counts input bytes consumed (7). A
    // mismatch stops the test before the output is compared.
    ASSERT_EQ(telnetEscape(data.data(), static_cast<uint16_t>(data.size()), out.data(), 32, &taken),
              escaped.size());
    EXPECT_EQ(taken, data.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(escaped.size())), escaped);

    // Never half an escape: with room for 2 bytes, 0x02 goes and 0xFF waits.
    EXPECT_EQ(telnetEscape(data.data(), static_cast<uint16_t>(data.size()), out.data(), 2, &taken), 1);
    // A caller with a small buffer resumes at data + taken, so the waiting 0xFF must not be
    // counted as consumed.
    EXPECT_EQ(taken, 1);

    // Both ends are included, so either read may be empty. A split after 2 falls between the two
    // bytes of the first doubled 255, which works only if the session remembers the pending IAC
    // from one call to the next.
    for (size_t split = 0; split <= escaped.size(); ++split) {
        TelnetSession session;
        Bytes received(escaped.size());
        uint16_t count =
            telnetReceive(&session, escaped.data(), static_cast<uint16_t>(split), received.data());
        // The second read's output goes right behind the first's, at the offset that the first
        // call returned.
        count = static_cast<uint16_t>(count + telnetReceive(&session, escaped.data() + split,
                                                            static_cast<uint16_t>(escaped.size() - split),
                                                            received.data() + count));
        received.resize(count);
        EXPECT_EQ(received, data) << "split after " << split;
        // A doubled IAC is data, so it must not be mistaken for a command that needs a reply.
        EXPECT_EQ(session.replyLength, 0) << "split after " << split;
    }
}

// Loops are avoided by replying only when a request changes an option's state. In the row that
// turns option 3 off, WILL 3 accepts our DO 3 silently, the first WONT 3 draws DONT 3, and the
// second changes nothing and draws no reply.
TEST(TelnetNegotiation, AnswersAsTheRfcsExpectWithoutLoops)
{
    // After the opening (our WILL and DO of BINARY and SUPPRESS-GO-AHEAD,
    // our WILL COM-PORT-OPTION), each line is what the server sends and what
    // must be answered.
    struct Case {
        const char *what;
        Bytes server;
        Bytes answer;
    } const cases[] = {
        {"the server takes what we asked: nothing to answer",
         {IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 44},
         {}},
        {"an option we do not do is refused", {IAC, DO, 1, IAC, WILL, 1}, {IAC, WONT, 1, IAC, DONT, 1}},
        {"the server may not send COM port commands", {IAC, WILL, 44}, {IAC, DONT, 44}},
        {"a request for the state already on gets no answer", {IAC, DO, 0, IAC, DO, 0}, {}},
        {"an option refused and asked again", {IAC, DONT, 0, IAC, DO, 0}, {IAC, WILL, 0}},
        {"an option turned off after it was on is answered once",
         {IAC, WILL, 3, IAC, WONT, 3, IAC, WONT, 3},
         {IAC, DONT, 3}},
        {"turning off what is off gets no answer", {IAC, DONT, 1, IAC, WONT, 1}, {}},
        {"NOP, GA and notices of line and modem state are let pass",
         {IAC, 241, IAC, 249, IAC, SB, 44, 106, 0x10, IAC, SE, IAC, SB, 44, 107, 0xB0, IAC, SE},
         {}},
    };
    for (const Case &c : cases) {
        TelnetSession session;
        uint8_t opening[32];
        // Must come before the server's bytes: it puts our requests on record, so that a DO 0 that
        // follows counts as consent and not as a new request.
        ASSERT_GT(telnetOpen(&session, opening, sizeof opening), 0);
        uint8_t data[64];
        // Negotiation and notices yield no data bytes for the reader's side, hence the 0.
        EXPECT_EQ(telnetReceive(&session, c.server.data(), static_cast<uint16_t>(c.server.size()), data), 0)
            << c.what;
        EXPECT_EQ(Bytes(session.reply, session.reply + session.replyLength), c.answer) << c.what;
        // No row contains DONT 44. The server's WILL 44 concerns its own side of the option, so
        // turning it down must leave our offer standing.
        EXPECT_FALSE(session.comPortRefused) << c.what;
    }
}

TEST(TelnetNegotiation, TheOpeningAsksForBinaryNoGoAheadAndTheComPort)
{
    TelnetSession session;
    uint8_t opening[32];
    const uint16_t length = telnetOpen(&session, opening, sizeof opening);
    EXPECT_EQ(Bytes(opening, opening + length),
              (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 44}));
    // The opening is five commands of 3 bytes, 15 in all, so 14 is one byte short.
    EXPECT_EQ(telnetOpen(&session, opening, 14), 0) << "no room, nothing written";

    const Bytes refusal = {IAC, DONT, 44};
    uint8_t data[4];
    telnetReceive(&session, refusal.data(), 3, data);
    EXPECT_TRUE(session.comPortRefused);
    EXPECT_EQ(session.replyLength, 0) << "a refusal of our own request is not answered";
}

// The wire codes differ from the settings' own: parity goes out as its value plus one (0 as 1, 4
// as 5), while stop bits 0, 1 and 2 go out as 1, 3 and 2. The rate takes four bytes, high byte
// first: 9600 is 0x2580, sent as 0, 0, 0x25, 0x80.
TEST(ComPortOption, SettingsGoOutInTheRfcsCodesWithTheirIacsDoubled)
{
    struct Case {
        SerialSettings settings;
        Bytes wire;
    } const cases[] = {
        {{1, 9600, 8, 0, 0}, {IAC, SB,  44, 1,  0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 2,   8, IAC,
                              SE,  IAC, SB, 44, 3, 1, IAC,  SE,   IAC, SB, 44,  4,  1,  IAC, SE}},
        // 0x0001C2FF baud is made up to put a 255 in the rate; odd parity,
        // one and a half stop bits, then even and mark and space with two.
        {{1, 0x1C2FF, 7, 1, 1}, {IAC, SB, 44,  1,  0,  1, 0xC2, IAC, IAC, IAC, SE, IAC, SB, 44, 2,   7,
                                 IAC, SE, IAC, SB, 44, 3, 2,    IAC, SE,  IAC, SB, 44,  4,  3,  IAC, SE}},
        {{1, 115200, 5, 4, 2}, {IAC, SB,  44, 1,  0, 1, 0xC2, 0x00, IAC, SE, IAC, SB, 44, 2,   5, IAC,
                                SE,  IAC, SB, 44, 3, 5, IAC,  SE,   IAC, SB, 44,  4,  2,  IAC, SE}},
    };
    for (const Case &c : cases) {
        uint8_t out[64];
        const uint16_t length = comPortSettings(c.settings, out, sizeof out);
        EXPECT_EQ(Bytes(out, out + length), c.wire) << c.settings.baudRate;
    }
    // Each entry spoils one field: data bits above and below the range, parity, stop bits, then
    // the rate. A rate of 0 must not go out, because in RFC 2217 it asks for the current rate and
    // does not set one.
    const SerialSettings unusable[] = {
        {1, 9600, 9, 0, 0}, {1, 9600, 4, 0, 0}, {1, 9600, 8, 5, 0}, {1, 9600, 8, 0, 3}, {1, 0, 8, 0, 0}};
    for (const SerialSettings &settings : unusable) {
        uint8_t out[64];
        // The result is 0 even where only the last field is bad, so a caller is not told to send
        // part of the settings.
        EXPECT_EQ(comPortSettings(settings, out, sizeof out), 0)
            << settings.byteSize << " " << settings.parity << " " << settings.stopBits;
    }
}

// Command 12 is the purge and its value 1 selects the server's receive buffer; 2 would select the
// transmit buffer instead.
TEST(ComPortOption, ThePurgeIsOfTheServersBufferOfDataFromThePort)
{
    uint8_t out[16];
    const uint16_t length = comPortPurgeInput(out, sizeof out);
    EXPECT_EQ(Bytes(out, out + length), (Bytes{IAC, SB, 44, 12, 1, IAC, SE}));
}

TEST(ComPortOption, TheServersAnswersToTheSettingsAreCountedWhereverTheReadsSplit)
{
    // The baud rate's answer with a 255 in it (doubled), amid data.
    const Bytes server = {0x41, IAC, SB,  44, 101, 0,  1,   0xC2, IAC, IAC, IAC, SE,  0x42, IAC,
                          SB,   44,  102, 7,  IAC, SE, IAC, SB,   44,  103, 2,   IAC, SE,   IAC,
                          SB,   44,  104, 3,  IAC, SE, IAC, SB,   44,  112, 1,   IAC, SE,   0x43};
    // The awkward splits are after 9, inside the doubled 255 of the rate, and after 11, between
    // the closing IAC and its SE.
    for (size_t split = 0; split <= server.size(); ++split) {
        TelnetSession session;
        Bytes data(server.size());
        uint16_t count = telnetReceive(&session, server.data(), static_cast<uint16_t>(split), data.data());
        count = static_cast<uint16_t>(count + telnetReceive(&session, server.data() + split,
                                                            static_cast<uint16_t>(server.size() - split),
                                                            data.data() + count));
        data.resize(count);
        EXPECT_EQ(data, (Bytes{0x41, 0x42, 0x43})) << "split after " << split;
        EXPECT_EQ(session.settingsAnswered, kAllSettingsAnswered) << "split after " << split;
        // The rate's bytes 0, 1, 0xC2 and the undoubled 0xFF, read high byte first.
        EXPECT_EQ(session.answeredBaud, 0x1C2FFu) << "split after " << split;
    }

    // A subnegotiation longer than the session keeps is dropped whole; the
    // data after it still comes through.
    Bytes flood = {IAC, SB, 44, 101};
    // With code 101 in front, a session that kept the first bytes and cut off the rest could take
    // this for a baud rate answer of 0x01010101; the zero settingsAnswered below rules that out.
    flood.insert(flood.end(), 40, 0x01);
    flood.insert(flood.end(), {IAC, SE, 0x44});
    TelnetSession session;
    uint8_t data[64];
    // Exactly one byte must come out, or data[0] would be read without having been set.
    ASSERT_EQ(telnetReceive(&session, flood.data(), static_cast<uint16_t>(flood.size()), data), 1);
    EXPECT_EQ(data[0], 0x44);
    EXPECT_EQ(session.settingsAnswered, 0);
}

}  // namespace
