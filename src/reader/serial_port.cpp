// The part of the serial port that both platforms share: the port's state,
// the read time-out table, the rule that nothing touches the device unless
// the port is open, the trace's line about each open, and the choice of the
// platform's device or a serial server's URL (serial_network.h).
#include "reader/serial_port.h"

#include "reader/serial_network.h"
#include "reader/trace.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Closed until an open succeeds. CloseRefused: the system would not close
// the handle, which stays with the platform part for the next close to try
// again; nothing is read or written through it meanwhile.
enum class PortState : uint8_t { Closed, Open, CloseRefused };
PortState portState = PortState::Closed;
uint32_t portChanges = 0;
uint32_t openMultiplierMs = 2;
// The open port is a serial server's, reached by URL.
bool portIsNetwork = false;

const char *lowLatencyText(LowLatency outcome)
{
    switch (outcome) {
    case LowLatency::On:
        return "on";
    case LowLatency::Refused:
        return "refused by the driver";
    case LowLatency::DriverSetting:
        return "as the driver's settings have it";
    case LowLatency::NotOffered:
        break;
    }
    return "not offered";
}

void traceOpen(uint8_t portNumber, const SerialSettings &settings, uint8_t opened,
               const SerialOpenReport &report)
{
    char text[256];
    if (opened != 0) {
        std::snprintf(text, sizeof text, "COM%u %s opened, %lu baud, low latency %s",
                      static_cast<unsigned>(portNumber), report.device,
                      static_cast<unsigned long>(settings.baudRate), lowLatencyText(report.lowLatency));
    } else {
        std::snprintf(text, sizeof text, "COM%u%s%s did not open", static_cast<unsigned>(portNumber),
                      report.device[0] != '\0' ? " " : "", report.device);
    }
    tracePort(text);
}

// A URL in VELMORANDIX_COM<n> opens the port on a serial server, on every
// platform; anything else is the platform's own business.
uint8_t openNetworkPort(uint8_t portNumber, const SerialSettings &settings, uint32_t multiplier,
                        SerialOpenReport *report, bool *isUrl)
{
    *isUrl = false;
    if (portNumber == 0) {
        return 0;  // there is no COM0, and the platform part says so
    }
    char variable[32];
    std::snprintf(variable, sizeof variable, "VELMORANDIX_COM%u", static_cast<unsigned>(portNumber));
    const char *named = std::getenv(variable);
    NetworkAddress address;
    const UrlParse parsed = named != nullptr ? parseSerialUrl(named, &address) : UrlParse::NotUrl;
    if (parsed == UrlParse::NotUrl) {
        return 0;
    }
    *isUrl = true;
    if (parsed != UrlParse::Parsed) {
        std::snprintf(report->device, sizeof report->device, "%.80s (%s)", named, urlParseText(parsed));
        return 0;
    }
    std::snprintf(report->device, sizeof report->device, "%s", named);
    return serialNetworkOpen(address, settings, multiplier);
}

}  // namespace

uint32_t readTimeoutMultiplier(uint32_t baudRate)
{
    switch (baudRate) {
    case 1200:
        return 16;
    case 2400:
        return 8;
    case 4800:
        return 4;
    case 9600:
        return 2;
    case 19200:
    case 38400:
    case 57600:
    case 115200:
        return 1;
    default:
        return 2;
    }
}

uint16_t serialReadCountWithin(uint32_t milliseconds)
{
    if (milliseconds <= kSerialReadTimeoutConstantMs) {
        return 0;
    }
    uint32_t count = (milliseconds - kSerialReadTimeoutConstantMs) / openMultiplierMs;
    return static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
}

uint8_t openSerialPort(const SerialSettings &settings)
{
    if (portState != PortState::Closed) {
        closeSerialPort();
    }
    // The link's trace follows the port: each open picks up its setting anew.
    traceReconfigure();

    // Only the low byte of the port number names the port: 257 is COM1.
    uint8_t portNumber = static_cast<uint8_t>(settings.portNumber & 0xFF);
    if (portState == PortState::CloseRefused) {
        char text[64];
        std::snprintf(text, sizeof text, "COM%u not opened: the port before it would not close",
                      static_cast<unsigned>(portNumber));
        tracePort(text);
        return 0;
    }
    uint32_t multiplier = readTimeoutMultiplier(settings.baudRate);
    SerialOpenReport report;
    bool isUrl = false;
    uint8_t opened = openNetworkPort(portNumber, settings, multiplier, &report, &isUrl);
    if (!isUrl) {
        opened = serialPlatformOpen(portNumber, settings, multiplier, &report);
    }
    portIsNetwork = isUrl && opened != 0;
    portState = opened ? PortState::Open : PortState::Closed;
    openMultiplierMs = multiplier;
    ++portChanges;
    traceOpen(portNumber, settings, opened, report);
    return opened ? 1 : 0;
}

uint16_t serialWrite(const uint8_t *data, uint16_t count)
{
    if (portState != PortState::Open || count == 0) {
        return 0;
    }
    return portIsNetwork ? serialNetworkWrite(data, count) : serialPlatformWrite(data, count);
}

uint16_t serialRead(uint8_t *buffer, uint16_t count)
{
    if (portState != PortState::Open || count == 0) {
        return 0;
    }
    return portIsNetwork ? serialNetworkRead(buffer, count) : serialPlatformRead(buffer, count);
}

uint8_t purgeSerialInput()
{
    if (portState != PortState::Open) {
        return 0;
    }
    return portIsNetwork ? serialNetworkPurgeInput() : serialPlatformPurgeInput();
}

uint8_t closeSerialPort()
{
    if (portState == PortState::Closed) {
        return 0;
    }
    if (portState == PortState::Open) {
        ++portChanges;  // the line the link knew ends here, whatever the close reports
    }
    if (portIsNetwork) {
        serialNetworkClose();
        portIsNetwork = false;
        portState = PortState::Closed;
        return 1;
    }
    SerialClose outcome = serialPlatformClose();
    portState = outcome == SerialClose::FailedHeld ? PortState::CloseRefused : PortState::Closed;
    return outcome == SerialClose::Closed ? 1 : 0;
}

uint32_t serialPortChanges()
{
    return portChanges;
}
