// The keypad thread on POSIX: standard input, in non-canonical no-echo mode
// when it is a terminal, one byte at a time. The terminal's own mode comes
// back at exit and on SIGINT/SIGTERM, so a stopped terminal never leaves the
// operator's shell without echo.
#include "terminal/keypad.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The key arrival event: a flag under a mutex, waited for on a condition
// variable that measures its time-out on the monotonic clock (a change of
// the wall clock must not stretch a key wait).
pthread_mutex_t arrivalLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t arrival;
pthread_once_t arrivalOnce = PTHREAD_ONCE_INIT;
bool arrived = false;

void makeArrivalCondition()
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&arrival, &attributes);
    pthread_condattr_destroy(&attributes);
}

termios savedMode{};
volatile sig_atomic_t savedModeValid = 0;

void restoreTerminalMode()
{
    if (savedModeValid) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    }
}

void restoreAndDie(int signalNumber)
{
    restoreTerminalMode();  // tcsetattr is async-signal-safe
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void restoreOnSignal(int signalNumber)
{
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
        return;  // started to ignore it (nohup): leave it so
    }
    struct sigaction action {};
    action.sa_handler = restoreAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

void enterKeypadMode()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0) {
        return;  // a pipe or a file: bytes arrive as they are
    }
    termios keypadMode = savedMode;
    keypadMode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // CR and LF as the terminal sends them: the decoder makes both Enter.
    keypadMode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
    keypadMode.c_cc[VMIN] = 1;
    keypadMode.c_cc[VTIME] = 0;
    savedModeValid = 1;
    std::atexit(restoreTerminalMode);
    restoreOnSignal(SIGINT);
    restoreOnSignal(SIGTERM);
    // TCSANOW: keys typed before the start stay in the input.
    tcsetattr(STDIN_FILENO, TCSANOW, &keypadMode);
}

int readConsoleByte(int waitMs)
{
    for (;;) {
        if (waitMs >= 0) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            int ready = poll(&input, 1, waitMs);
            if (ready == 0) {
                return kConsoleNoByte;
            }
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return kConsoleEnd;
            }
        }
        unsigned char byte = 0;
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            return byte;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return kConsoleEnd;
    }
}

void *keypadThread(void *)
{
    KeyDecoder decoder;
    for (;;) {
        int key = decodeTerminalKey(readConsoleByte, decoder);
        if (key == kConsoleEnd) {
            keypadDeliverEnd();
            return nullptr;
        }
        if (key != kNoKey) {
            keypadDeliver(static_cast<uint8_t>(key));
        }
    }
}

}  // namespace

void keyArrivalSignal()
{
    pthread_once(&arrivalOnce, makeArrivalCondition);
    pthread_mutex_lock(&arrivalLock);
    arrived = true;
    pthread_cond_signal(&arrival);
    pthread_mutex_unlock(&arrivalLock);
}

void keyArrivalWait(uint32_t limitMs)
{
    pthread_once(&arrivalOnce, makeArrivalCondition);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(limitMs / 1000u);
    deadline.tv_nsec += static_cast<long>(limitMs % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&arrivalLock);
    while (!arrived) {
        if (pthread_cond_timedwait(&arrival, &arrivalLock, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    arrived = false;
    pthread_mutex_unlock(&arrivalLock);
}

void keypadPlatformStart()
{
    enterKeypadMode();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, keypadThread, nullptr) == 0) {
        pthread_detach(thread);
    } else {
        keypadDeliverEnd();  // no keys will come: say so rather than wait
    }
}
