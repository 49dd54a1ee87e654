// The part of the serial port that both platforms share: the open/closed
// state, the read time-out table, and the rule that nothing touches the
// device while the port is closed.
#include "reader/serial_port.h"

#include "reader/trace.h"

namespace {

// Starts closed; only a fully successful open clears it.
uint8_t portClosed = 1;
uint32_t portChanges = 0;

} // namespace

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

uint8_t openSerialPort(const SerialSettings &settings)
{
    if (portClosed == 0) {
        closeSerialPort();
    }
    // The link's trace follows the port: each open picks up its setting anew.
    traceReconfigure();

    // Only the low byte of the port number names the port: 257 is COM1.
    uint8_t portNumber = static_cast<uint8_t>(settings.portNumber & 0xFF);
    uint8_t opened = serialPlatformOpen(portNumber, settings,
                                        readTimeoutMultiplier(settings.baudRate));
    portClosed = opened ? 0 : 1;
    ++portChanges;
    return opened ? 1 : 0;
}

uint16_t serialWrite(const uint8_t *data, uint16_t count)
{
    if (portClosed != 0 || count == 0) {
        return 0;
    }
    return serialPlatformWrite(data, count);
}

uint16_t serialRead(uint8_t *buffer, uint16_t count)
{
    if (portClosed != 0 || count == 0) {
        return 0;
    }
    return serialPlatformRead(buffer, count);
}

uint8_t purgeSerialInput()
{
    if (portClosed != 0) {
        return 0;
    }
    return serialPlatformPurgeInput();
}

uint8_t closeSerialPort()
{
    if (portClosed != 0) {
        return 0;
    }
    uint8_t closed = serialPlatformClose();
    if (closed != 0) {
        portClosed = 1;
        ++portChanges;
    }
    return closed;
}

uint32_t serialPortChanges()
{
    return portChanges;
}
