// The serial port on Windows: a COM device opened for synchronous I/O, with
// the driver's total read and write time-outs doing the waiting.
#include "reader/serial_port.h"

#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

HANDLE portHandle = INVALID_HANDLE_VALUE;

uint8_t abandonOpen(HANDLE handle)
{
    CloseHandle(handle);
    return 0;
}

}  // namespace

uint8_t serialPlatformOpen(uint8_t portNumber, const SerialSettings &settings, uint32_t readMultiplierMs,
                           SerialOpenReport *report)
{
    // The device namespace form opens every port; the bare "COMn" name is
    // only understood for COM1 to COM9, and USB adapters often land higher.
    char deviceName[16];
    std::snprintf(deviceName, sizeof deviceName, "\\\\.\\COM%u", static_cast<unsigned>(portNumber));
    std::snprintf(report->device, sizeof report->device, "%s", deviceName);
    // A USB adapter's latency timer is a setting of its driver (Device
    // Manager, the port's Advanced settings); the standard calls reach none.
    report->lowLatency = LowLatency::DriverSetting;

    HANDLE handle =
        CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }

    // The line settings are ours, and so is flow control, which must be off
    // in both kinds, as on POSIX: the reader's frames are binary, so a port
    // left in XON/XOFF mode would swallow the bytes 0x11 and 0x13, and one
    // left in RTS/CTS or DSR/DTR handshake blocks every write for as long as
    // the reader's side does not assert the line it waits for. DTR and RTS
    // are simply raised, as a POSIX open raises them. Every other field stays
    // as the driver had it.
    DCB control{};
    control.DCBlength = sizeof control;
    if (!GetCommState(handle, &control)) {
        return abandonOpen(handle);
    }
    control.BaudRate = settings.baudRate;
    control.ByteSize = static_cast<BYTE>(settings.byteSize);
    control.Parity = static_cast<BYTE>(settings.parity);
    control.StopBits = static_cast<BYTE>(settings.stopBits);
    control.fOutX = FALSE;
    control.fInX = FALSE;
    control.fOutxCtsFlow = FALSE;
    control.fOutxDsrFlow = FALSE;
    control.fDsrSensitivity = FALSE;
    control.fDtrControl = DTR_CONTROL_ENABLE;
    control.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle, &control)) {
        return abandonOpen(handle);
    }

    // A read of n bytes returns once they are in, or after
    // n * multiplier + constant ms with what has come; a write of n bytes
    // gives up after the same bound as on POSIX.
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(handle, &timeouts)) {
        return abandonOpen(handle);
    }
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = readMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = kSerialReadTimeoutConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = readMultiplierMs;
    timeouts.WriteTotalTimeoutConstant = kSerialWriteTimeoutConstantMs;
    if (!SetCommTimeouts(handle, &timeouts)) {
        return abandonOpen(handle);
    }

    portHandle = handle;
    return 1;
}

uint16_t serialPlatformWrite(const uint8_t *data, uint16_t count)
{
    DWORD written = 0;
    if (!WriteFile(portHandle, data, count, &written, nullptr)) {
        return 0;
    }
    return static_cast<uint16_t>(written);
}

uint16_t serialPlatformRead(uint8_t *buffer, uint16_t count)
{
    DWORD received = 0;
    if (!ReadFile(portHandle, buffer, count, &received, nullptr)) {
        return 0;
    }
    return static_cast<uint16_t>(received);
}

uint8_t serialPlatformPurgeInput()
{
    return PurgeComm(portHandle, PURGE_RXCLEAR) ? 1 : 0;
}

SerialClose serialPlatformClose()
{
    if (CloseHandle(portHandle)) {
        portHandle = INVALID_HANDLE_VALUE;
        return SerialClose::Closed;
    }
    // A value that is no handle is nothing to keep. Any other refusal leaves
    // the port open: the handle is kept, for the next close to try again,
    // rather than leaked.
    if (GetLastError() == ERROR_INVALID_HANDLE) {
        portHandle = INVALID_HANDLE_VALUE;
        return SerialClose::FailedReleased;
    }
    return SerialClose::FailedHeld;
}
