// The serial port on POSIX. COM port n is the device named by
// VELMORANDIX_COM<n> (read at every open), else /dev/ttyS<n-1>.
//
// It keeps the behaviour of the Windows port that the reader protocol was
// tuned for: a read of n bytes returns as soon as n bytes are in, or after
// its total time-out (n x multiplier + 15 ms) with what has arrived. VMIN and
// VTIME cannot express that (they time the gap between bytes, in tenths of a
// second), so the descriptor is non-blocking and reads poll against a
// deadline.
//
// On Linux the open also asks the driver for low-latency mode, which a USB
// serial adapter's driver (ftdi_sio among them) takes as a latency timer of
// 1 ms; the flags it found are put back at close.
#include "reader/serial_port_posix.h"

#include "library/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

int portFd = -1;
uint32_t readMultiplierMs = 2;
// What the descriptor is, so that after a failed close it can be told
// whether the number still names this port or has been given to another
// file since.
dev_t portDevice = 0;
ino_t portInode = 0;

int systemSerialInfo(int fd, unsigned long request, void *argument)
{
    return ioctl(fd, request, argument);
}

SerialSystemCalls systemCalls{::close, systemSerialInfo};

#ifdef TIOCGSERIAL
// The driver's flag word is an int; the header spells the bit unsigned.
constexpr int kLowLatencyFlag = static_cast<int>(ASYNC_LOW_LATENCY);

// The driver's flags as the open found them, when it turned low-latency
// mode on: put back at close.
serial_struct flagsBefore{};
bool restoreFlags = false;

LowLatency requestLowLatency(int fd)
{
    serial_struct serial{};
    if (systemCalls.serialInfo(fd, TIOCGSERIAL, &serial) != 0) {
        return LowLatency::NotOffered;
    }
    if ((serial.flags & kLowLatencyFlag) != 0) {
        return LowLatency::On;  // already (setserial, a udev rule)
    }
    serial_struct wanted = serial;
    wanted.flags |= kLowLatencyFlag;
    serial_struct now{};
    if (systemCalls.serialInfo(fd, TIOCSSERIAL, &wanted) != 0 ||
        systemCalls.serialInfo(fd, TIOCGSERIAL, &now) != 0 || (now.flags & kLowLatencyFlag) == 0) {
        return LowLatency::Refused;
    }
    flagsBefore = serial;
    restoreFlags = true;
    return LowLatency::On;
}

void restoreLowLatency(int fd)
{
    if (restoreFlags) {
        systemCalls.serialInfo(fd, TIOCSSERIAL, &flagsBefore);
    }
    restoreFlags = false;
}
#else
LowLatency requestLowLatency(int)
{
    return LowLatency::NotOffered;
}

void restoreLowLatency(int) {}
#endif

struct BaudCode {
    uint32_t baud;
    speed_t code;
};

// The rates a termios line can be set to. Another rate fails the open, as an
// unsupported rate fails SetCommState.
constexpr BaudCode kBaudCodes[] = {
    {50, B50},         {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},       {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

bool speedFor(uint32_t baud, speed_t *code)
{
    for (const BaudCode &entry : kBaudCodes) {
        if (entry.baud == baud) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

}  // namespace

// Raw mode: no echo, no line editing, no translation, and no flow control of
// either kind (the reader's frames are binary, so 0x11 and 0x13 are data).
bool lineSettingsFor(const SerialSettings &settings, termios *settingsOut)
{
    termios &line = *settingsOut;
    cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    line.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    line.c_cflag |= CLOCAL | CREAD;

    switch (static_cast<uint8_t>(settings.byteSize)) {
    case 5:
        line.c_cflag |= CS5;
        break;
    case 6:
        line.c_cflag |= CS6;
        break;
    case 7:
        line.c_cflag |= CS7;
        break;
    case 8:
        line.c_cflag |= CS8;
        break;
    default:
        return false;
    }

    switch (static_cast<uint8_t>(settings.parity)) {
    case 0:
        break;  // none
    case 1:
        line.c_cflag |= PARENB | PARODD;
        break;  // odd
    case 2:
        line.c_cflag |= PARENB;
        break;  // even
#ifdef CMSPAR
    case 3:
        line.c_cflag |= PARENB | CMSPAR | PARODD;
        break;  // mark
    case 4:
        line.c_cflag |= PARENB | CMSPAR;
        break;  // space
#endif
    default:
        return false;
    }

    // termios knows one or two stop bits; one and a half (code 1) is taken
    // as two, the nearer setting that still gives the receiver its gap.
    switch (static_cast<uint8_t>(settings.stopBits)) {
    case 0:
        break;
    case 1:
    case 2:
        line.c_cflag |= CSTOPB;
        break;
    default:
        return false;
    }

    speed_t speed = 0;
    if (!speedFor(settings.baudRate, &speed)) {
        return false;
    }
    if (cfsetispeed(&line, speed) != 0 || cfsetospeed(&line, speed) != 0) {
        return false;
    }
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    return true;
}

static bool applySettings(int fd, const SerialSettings &settings)
{
    termios line{};
    return tcgetattr(fd, &line) == 0 && lineSettingsFor(settings, &line) &&
           tcsetattr(fd, TCSANOW, &line) == 0;
}

void replaceSerialSystemCalls(const SerialSystemCalls *calls)
{
    systemCalls.close = calls != nullptr && calls->close != nullptr ? calls->close : ::close;
    systemCalls.serialInfo =
        calls != nullptr && calls->serialInfo != nullptr ? calls->serialInfo : systemSerialInfo;
}

uint8_t serialPlatformOpen(uint8_t portNumber, const SerialSettings &settings, uint32_t readMultiplier,
                           SerialOpenReport *report)
{
    if (portNumber == 0) {
        return 0;  // there is no COM0
    }
    char variable[32];
    std::snprintf(variable, sizeof variable, "VELMORANDIX_COM%u", static_cast<unsigned>(portNumber));
    char fallback[32];
    const char *device = std::getenv(variable);
    if (device == nullptr || device[0] == '\0') {
        std::snprintf(fallback, sizeof fallback, "/dev/ttyS%u", static_cast<unsigned>(portNumber - 1));
        device = fallback;
    }
    std::snprintf(report->device, sizeof report->device, "%s", device);

    // O_NONBLOCK: the open must not wait for a carrier, and reads and writes
    // are paced by poll below.
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat identity {};
    if (fstat(fd, &identity) != 0 || !applySettings(fd, settings)) {
        close(fd);
        return 0;
    }
    // A driver without the mode, or one that refuses it, leaves the port as
    // it was: the open goes on as before.
    report->lowLatency = requestLowLatency(fd);
    portFd = fd;
    portDevice = identity.st_dev;
    portInode = identity.st_ino;
    readMultiplierMs = readMultiplier;
    return 1;
}

uint16_t serialPlatformWrite(const uint8_t *data, uint16_t count)
{
    uint32_t start = getTicks();
    uint32_t allowedMs = kSerialWriteTimeoutConstantMs + count * readMultiplierMs;
    uint16_t written = 0;
    while (written < count) {
        ssize_t result = write(portFd, data + written, count - written);
        if (result > 0) {
            written = static_cast<uint16_t>(written + result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            break;  // the line is gone
        }
        uint32_t elapsed = getTicks() - start;
        if (elapsed >= allowedMs) {
            break;
        }
        pollfd waiting{portFd, POLLOUT, 0};
        int ready = poll(&waiting, 1, static_cast<int>(allowedMs - elapsed));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (waiting.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            break;
        }
    }
    return written;
}

uint16_t serialPlatformRead(uint8_t *buffer, uint16_t count)
{
    uint32_t start = getTicks();
    uint32_t allowedMs = count * readMultiplierMs + kSerialReadTimeoutConstantMs;
    uint16_t received = 0;
    while (received < count) {
        uint32_t elapsed = getTicks() - start;
        if (elapsed >= allowedMs) {
            break;
        }
        pollfd waiting{portFd, POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(allowedMs - elapsed));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            break;  // total time-out
        }
        if ((waiting.revents & POLLIN) != 0) {
            ssize_t result = read(portFd, buffer + received, count - received);
            if (result > 0) {
                received = static_cast<uint16_t>(received + result);
                continue;
            }
            if (result < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            break;  // end of file or EIO: the other end hung up
        }
        // Hang-up or error with nothing left to read: waiting longer would
        // only spin until the deadline.
        break;
    }
    return received;
}

uint8_t serialPlatformPurgeInput()
{
    return tcflush(portFd, TCIFLUSH) == 0 ? 1 : 0;
}

SerialClose serialPlatformClose()
{
    restoreLowLatency(portFd);
    if (systemCalls.close(portFd) == 0) {
        portFd = -1;
        return SerialClose::Closed;
    }
    // Linux releases the descriptor even when close fails; another system
    // may keep it open. It is kept only while its number still names this
    // port: a number given to another file since is not ours to close.
    struct stat now {};
    if (fstat(portFd, &now) == 0 && now.st_dev == portDevice && now.st_ino == portInode) {
        return SerialClose::FailedHeld;
    }
    portFd = -1;
    return SerialClose::FailedReleased;
}
