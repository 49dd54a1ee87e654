// The terminal's entry: banner, start-up sequence, then the idle loop.
#include <cstdio>
#include <cstring>

#include "host/host_message.h"
#include "sales/unfinished_sale.h"
#include "library/bytes.h"
#include "library/console.h"
#include "reader/card_session.h"
#include "reader/commands.h"
#include "reader/serial_port.h"
#include "state/build_settings.h"
#include "state/journal.h"
#include "state/settings.h"
#include "state/state_file.h"
#include "terminal/keypad.h"
#include "terminal/settings_menu.h"
#include "terminal/terminal_app.h"

namespace {

// How long the failed start-up screen offers the settings entry.
constexpr int kServiceOfferKeyWaits = 30;  // 30 key waits of 500 ms

// A state file that is there and cannot be read, said on the console with
// why, for whoever mends it.
void stateFileUnreadable(const char *what, const char *name, const char *why)
{
    char line[480];
    std::snprintf(line, sizeof line, "\n%s %s ilegivel (%s): o arquivo fica como esta\n", what, name,
                  why != nullptr ? why : "");
    consolePrint(line);
}

// Settings: the file, or at first start the menu and then the file. A file
// that is there and cannot be a settings record stops the start-up, with the
// field at fault on the screen: nothing of it is used, and it is not
// silently replaced by the defaults either.
uint8_t startupSettings()
{
    TerminalSettings &settings = liveSettings();
    settings = TerminalSettings{};
    const char *fault = nullptr;
    const uint8_t loaded = loadSettings(settings, &fault);
    if (loaded == kSettingsLoaded) {
        return kStartupDone;
    }
    if (loaded == kSettingsDamaged) {
        showMessage("Config. invalida", fault, 5000);
        return kStartupSettingsDamaged;
    }
    if (loaded == kSettingsUnreadable) {
        // Not known to be missing: neither the first start's menu nor the
        // defaults take the place of settings that may be sound.
        stateFileUnreadable("Configuracao", kSettingsFileName, fault);
        showMessage("Config. ilegivel", kSettingsFileName, 5000);
        return kStartupStateUnusable;
    }
    TerminalSettings edited;
    setDefaultSettings(edited);
    if (editSettings(edited) != 0) {
        return kStartupSettingsNotConfirmed;
    }
    settings = edited;
    if (saveSettings(settings) != 0) {
        // The terminal runs on what was typed; the next start asks again.
        showMessage("Erro ao gravar", "configuracoes", 2000);
    }
    return kStartupDone;
}

// The journal beside the settings: what the host must still hear. A damaged
// one is set aside and said, never taken for an empty one; one that cannot
// be read, a folder where it cannot be kept and a folder whose journal
// another terminal keeps stop the start-up, since the terminal would then
// lose what it owes, or tell the host about sales it did not make.
uint8_t startupJournal()
{
    char aside[320];
    const JournalOpening opening = openJournal(kJournalFileName, aside, sizeof aside);
    if (opening != JournalOpening::Unusable) {
        // An older journal kept no terminal codes: what it owes was made
        // under the settings in force now, as far as anyone can tell.
        journalAssignTerminal(liveSettings().terminalCode);
    }
    if (opening == JournalOpening::Opened || opening == JournalOpening::SetAside) {
        // The folder is this terminal's now (the journal's opening took its
        // lock): what a process ended in the middle of a write left is
        // nobody's.
        removeLeftoverTemporaries(kJournalFileName);
        removeLeftoverTemporaries(kSettingsFileName);
    }
    switch (opening) {
    case JournalOpening::Opened:
        return kStartupDone;
    case JournalOpening::SetAside: {
        char line[480];
        std::snprintf(
            line, sizeof line,
            "\nJornal danificado, guardado como %s: o que ele guardava pode estar pendente no servidor\n",
            aside);
        consolePrint(line);
        showMessage("JORNAL DANIFICADO", "GUARDADO A PARTE", 5000);
        return kStartupDone;
    }
    case JournalOpening::Unreadable:
        stateFileUnreadable("Jornal", kJournalFileName, aside);
        break;
    case JournalOpening::Unusable:
        consolePrint("\nJornal terminal.journal nao pode ser gravado nesta pasta\n");
        break;
    case JournalOpening::HeldElsewhere:
        consolePrint("\nOutro terminal ja trabalha nesta pasta (terminal.journal.lock)\n");
        showMessage("OUTRO TERMINAL", "NESTA PASTA", 5000);
        return kStartupStateUnusable;
    }
    showMessage("ERRO NO JORNAL", "DO TERMINAL", 5000);
    return kStartupStateUnusable;
}

// The serial port and the reader with its security module: the module's
// serial number in moduleSerial.
uint8_t startupReader(uint32_t &moduleSerial)
{
    showMessage("Inicializando", "Serial ...", 2000);
    if (openSerialPort(liveSettings().serial) != 1) {
        showMessage("Erro Abrindo", "Porta Serial", 2000);
        return kStartupSerialPortFailed;
    }
    ReaderSession session(kReaderStateStartUp);
    showMessage("Carregando", "Serial PIC ...", 2000);
    uint8_t serial[4] = {};
    if (readModuleSerial(serial) != 0) {
        showMessage("Leitora Cartao", "Ausente/sem PIC", 5000);
        closeSerialPort();
        return kStartupReaderAbsent;
    }
    moduleSerial = getU32(serial);
    session.endIn(kReaderStateIdle);
    return kStartupDone;
}

uint8_t startupMobileData()
{
    TerminalSettings &settings = liveSettings();
    if (std::strcmp(settings.accessPointName, kBuildApnClaro1) == 0) {
        setAccessPointProfile(settings, 2);
        saveSettings(settings);
    }
    showMessage("Inicializando", "Rede GPRS ...", 1000);
    return connectModem(settings.accessPointName) == 0 ? kStartupDone : kStartupMobileDataFailed;
}

}  // namespace

uint8_t terminalStartup()
{
    uint8_t code = startupSettings();
    if (code == kStartupDone) {
        code = startupJournal();
    }
    if (code != kStartupDone) {
        return code;
    }
    uint32_t moduleSerial = 0;  // none without a reader
    if (liveSettings().readerFlag != 0) {
        code = startupReader(moduleSerial);
        if (code != kStartupDone) {
            return code;
        }
    }
    if (liveSettings().mobileDataFlag == 1) {
        code = startupMobileData();
        if (code != kStartupDone) {
            return code;
        }
    }
    // A sale the terminal stopped in the middle of becomes what the host is
    // owed, read back from its card while the reader is at hand; the
    // start-up exchange delivers it first.
    attachHostSettings(&liveSettings(), moduleSerial);
    const bool settled = settleUnfinishedSale();
    showMessage("Conectando", "Servidor", 2000);
    if (hostStartupExchange(true) != 0) {
        showMessage("Servidor", "indisponivel!", 5000);
        return kStartupHostUnavailable;
    }
    // One whose outcome found no place has one now: the host took all
    // that was owed. No new sale may begin over it.
    if (!settled) {
        settleUnfinishedSale();
    }
    return kStartupDone;
}

uint8_t terminalMain()
{
    showLine(1, 0, "REDE QUELMARINDO");
    uint8_t code = terminalStartup();
    if (code != kStartupDone) {
        return code;
    }
    if (liveSettings().readerFlag != 0) {
        ReaderSession idle(kReaderStateIdle);
    }
    for (;;) {
        idlePass();
    }
}

bool offerSettingsAfterFailedStartup()
{
    showLine(1, 0, "ENTER: CONFIGURAR");
    showLine(2, 0, "OUTRA TECLA: SAIR");
    for (int wait = 0; wait < kServiceOfferKeyWaits && !keypadInputEnded(); ++wait) {
        uint8_t key = readKey();
        if (key == kKeyEnter) {
            clearScreen();
            return settingsAccess() == 0;
        }
        if (key != kNoKey) {
            return false;
        }
    }
    return false;
}
