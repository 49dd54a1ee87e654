"""Drives the terminal as an operator does: the launcher runs in a real
terminal (a tmux pane of its own), keys are typed with send-keys, and what the
operator would read is taken from the pane. The reader and host emulators run
as programs beside it. Every test gets its own working directory, its own tmux
server and its own ports, so tests run side by side.

Everything the terminal prints is also copied (tmux pipe-pane) into a log,
because a clearScreen wipes the visible pane: expect() reads that log in order,
screen() reads the pane as it stands.
"""

import datetime
import os
import zlib
import re
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("VMX_BUILD_DIR", "")
SOURCE = os.environ.get("VMX_SOURCE_DIR", "")
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Za-z0-9]|\r")

# A sanitized build runs several times slower: its waits are stretched.
SLOWDOWN = float(os.environ.get("VMX_TEST_SLOWDOWN", "1"))
DEFAULT_TIMEOUT = float(os.environ.get("VMX_EXPECT_TIMEOUT", "15")) * SLOWDOWN


def program(name):
    """A program of the build: the launcher in cli/, the emulators in emulator/,
    the tests' own tools in tests/."""
    for folder in ("cli", "emulator", "emulator/host", "tests"):
        path = os.path.join(BUILD, folder, name)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(f"{name} not built under {BUILD}")


def build_setting(name):
    """A value of the build's CMake cache, e.g. VMX_DEFAULT_PIN."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise KeyError(f"{name} is not in the build's CMake cache")


def shell_quote(text):
    return "'" + str(text).replace("'", "'\\''") + "'"


def closed_port():
    """A loopback port that nobody listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s for {what}")
        time.sleep(0.05)


# ---- The settings record, as ./terminal.conf holds it -----------------------

# name, offset, struct format (little-endian); the bytes between are reserved.
SETTINGS_LAYOUT = [
    ("reader_flag", 0, "B"),
    ("terminal_code", 4, "I"),
    ("reserved8", 8, "I"),
    ("host1", 12, "20s"),
    ("host2", 32, "20s"),
    ("port1", 52, "H"),
    ("port2", 54, "H"),
    ("timeout", 56, "B"),
    ("com_port", 60, "B"),
    ("baud", 64, "I"),
    ("data_bits", 68, "B"),
    ("reserved69", 69, "B"),
    ("parity", 72, "I"),
    ("stop_bits", 76, "I"),
    ("mobile_data", 80, "I"),
    ("apn", 84, "40s"),
    ("reserved124", 124, "H"),
    ("pin", 126, "5s"),
    ("reserved132", 132, "B"),
    ("apn_user", 133, "10s"),
    ("apn_password", 143, "10s"),
]
SETTINGS_SIZE = 156


def default_settings():
    """The record the settings menu starts from; the values the build chooses
    come from its CMake cache."""
    server = build_setting("VMX_DEFAULT_SERVER")
    claro = build_setting("VMX_APN_CLARO_CREDENTIAL")
    return dict(
        reader_flag=1, terminal_code=0, reserved8=1, host1=server, host2=server,
        port1=50081, port2=50081, timeout=30, com_port=1, baud=9600, data_bits=8,
        reserved69=1, parity=0, stop_bits=0, mobile_data=0,
        apn=build_setting("VMX_APN_CLARO_2"), reserved124=30,
        pin=build_setting("VMX_DEFAULT_PIN"), reserved132=5,
        apn_user=claro, apn_password=claro)


def settings_record(**changes):
    """The 156 bytes of the defaults with some fields changed."""
    fields = default_settings()
    unknown = set(changes) - set(fields)
    if unknown:
        raise KeyError(f"no such settings field: {sorted(unknown)}")
    fields.update(changes)
    record = bytearray(SETTINGS_SIZE)
    for name, offset, form in SETTINGS_LAYOUT:
        value = fields[name]
        if isinstance(value, str):
            value = value.encode()
        struct.pack_into("<" + form, record, offset, value)
    return bytes(record)


def parse_settings(record):
    """The fields of a record (texts up to their first zero) and the reserved
    bytes, which must all be 0."""
    fields = {}
    reserved = bytearray(record)
    for name, offset, form in SETTINGS_LAYOUT:
        (value,) = struct.unpack_from("<" + form, record, offset)
        if isinstance(value, bytes):
            value = value.split(b"\0", 1)[0].decode()
        fields[name] = value
        reserved[offset:offset + struct.calcsize(form)] = bytes(struct.calcsize(form))
    fields["reserved_nonzero"] = [i for i, b in enumerate(reserved) if b]
    return fields


# ---- Programs beside the terminal -------------------------------------------

class Process:
    """A program started in the background whose first line of output it waits for."""

    def __init__(self, argv, workdir, name):
        self.name = name
        self.out_path = os.path.join(workdir, f"{name}.out")
        self.err_path = os.path.join(workdir, f"{name}.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(argv, cwd=workdir, stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def output(self):
        with open(self.out_path, "rb") as out:
            return out.read().decode(errors="replace")

    def first_line(self, timeout=10 * SLOWDOWN):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.output()
            if "\n" in text:
                return text.split("\n", 1)[0]
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError(f"{self.name} printed no first line; stderr: {self.stderr()}")

    def stderr(self):
        with open(self.err_path, "rb") as err:
            return err.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def write_control(path, line):
    """One line to an emulator's control FIFO (the emulator holds it open, so
    this never blocks)."""
    fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    try:
        os.write(fd, (line + "\n").encode())
    finally:
        os.close(fd)


class HostMessage:
    """One message of the host's transcript. Masked bytes (password digits)
    are None."""

    def __init__(self, connection, direction, data):
        self.connection = connection
        self.direction = direction
        self.data = data

    @property
    def type(self):
        return self.data[4]

    @property
    def sequence(self):
        return int.from_bytes(bytes(self.data[5:9]), "little")

    @property
    def body(self):
        return self.data[13:]

    def __repr__(self):
        shown = " ".join("**" if b is None else f"{b:02X}" for b in self.data)
        return f"#{self.connection} {self.direction} {shown}"


TRANSCRIPT_LINE = re.compile(r"^\S+ \S+ #(\d+) (in|out) +(.*)$")
CONTROL_TAKEN = re.compile(r"^\S+ \S+ #0 -- +control: ", re.M)


class HostEmulator:
    """vmx-host-emu on a free port of its own, with the sample operator
    (000001, password 123456, master password 999999), a control FIFO and a
    transcript in the test's directory."""

    OPERATOR = "000001"
    PASSWORD = "123456"
    MASTER = "999999"

    def __init__(self, case, options=(), name="host"):
        self.control_path = case.path(f"{name}.control")
        self.transcript_path = case.path(f"{name}.transcript")
        argv = [program("vmx-host-emu"), "--db", case.path(f"{name}.db"), "--port", "0", "--seed",
                "--control", self.control_path, "--transcript", self.transcript_path, *options]
        self.process = case.start(argv, name)
        self.port = int(self.process.first_line())
        self.controls = 0

    def control(self, line):
        """A control line, waited for until the host has taken it."""
        write_control(self.control_path, line)
        self.controls += 1

        def taken():
            text = self.transcript()
            if "control refused: " + line in text:
                raise AssertionError(f"the host refused the control line '{line}':\n{text}")
            return len(CONTROL_TAKEN.findall(text)) >= self.controls

        wait_until(taken, 5 * SLOWDOWN, f"the host to take '{line}'")

    def transcript(self):
        try:
            with open(self.transcript_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def messages(self, direction=None, type=None):
        found = []
        for line in self.transcript().splitlines():
            match = TRANSCRIPT_LINE.match(line)
            if not match:
                continue
            data = [None if b == "**" else int(b, 16) for b in match.group(3).split()]
            message = HostMessage(int(match.group(1)), match.group(2), data)
            if direction and message.direction != direction:
                continue
            if type is not None and (len(data) < 5 or message.type != type):
                continue
            found.append(message)
        return found

    def requests(self, type=None):
        return self.messages("in", type)


class ReaderEmulator:
    """vmx-reader-emu with the sample card, reached through a link in the
    test's directory; the card goes in and out through its control FIFO."""

    def __init__(self, case, options=(), name="reader"):
        self.link = case.path(name)
        self.control_path = case.path(f"{name}.control")
        argv = [program("vmx-reader-emu"), "--card", case.path(f"{name}-card.txt"), "--text",
                "--link", self.link, "--control", self.control_path, *options]
        self.process = case.start(argv, name)
        self.device = self.process.first_line()

    def insert(self):
        write_control(self.control_path, "insert")

    def remove(self):
        write_control(self.control_path, "remove")


# ---- The terminal in a tmux pane --------------------------------------------

class Pane:
    """One program in a tmux pane of a private tmux server. A second pane in
    the same directory (a restart) takes another name for its files."""

    def __init__(self, workdir, argv, env, width=100, height=40, name="pane"):
        self.workdir = workdir
        self.program = os.path.basename(argv[0])
        self.socket = os.path.join(workdir, "tmux.sock" if name == "pane" else f"{name}.sock")
        self.log_path = os.path.join(workdir, f"{name}.log")
        self.exit_path = os.path.join(workdir, f"{name}.exit")
        go_path = os.path.join(workdir, f"{name}.go")
        self.cursor = 0
        self.keypad_seen = False
        envs = " ".join(f"{k}={shell_quote(v)}" for k, v in env.items())
        # The program starts only once the pane's output is piped to the log,
        # so not even its first line is missed. The shell outlives a Ctrl-C
        # that stops the program (a trap, not an ignore: the program gets
        # SIGINT as from any shell), so its exit code is kept.
        command = (f"trap : INT; while [ ! -e {shell_quote(go_path)} ]; do sleep 0.01; done; "
                   f"cd {shell_quote(workdir)} && env {envs} "
                   + " ".join(shell_quote(a) for a in argv)
                   + f"; echo $? > {shell_quote(self.exit_path)}; sleep 600")
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", str(width), "-y", str(height),
                  "sh", "-c", command)
        self.tmux("set-option", "-t", "t", "history-limit", "50000")
        self.tmux("pipe-pane", "-t", "t", "-o", f"cat >> {shell_quote(self.log_path)}")
        open(go_path, "w").close()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout

    def tty_mode(self):
        """The pane's terminal flags of interest: {"icanon", "echo"} as a
        shell leaves them, {"-icanon", "-echo"} while the keypad reads."""
        tty = self.tmux("display-message", "-p", "-t", "t", "#{pane_tty}").decode().strip()
        flags = subprocess.run(["stty", "-F", tty, "-a"], check=True, stdout=subprocess.PIPE).stdout.decode()
        return {flag for flag in flags.split() if flag.lstrip("-") in ("icanon", "echo")}

    def wait_for_keypad(self):
        """The terminal starts its keypad at its first key wait, after it has
        shown that screen: keys typed before would be echoed by the line
        discipline. The first key typed waits for the keypad's mode."""
        if not self.keypad_seen:
            wait_until(lambda: self.tty_mode() == {"-icanon", "-echo"}, DEFAULT_TIMEOUT, "the keypad's mode")
            self.keypad_seen = True

    def type(self, text):
        """Types text literally, one key after another."""
        self.wait_for_keypad()
        self.tmux("send-keys", "-t", "t", "-l", text)

    def key(self, *names):
        """Presses named keys: Enter, Escape, BSpace, Up, F1, C-j, ..."""
        self.wait_for_keypad()
        self.tmux("send-keys", "-t", "t", *names)

    def screen(self):
        """The pane as the operator sees it now."""
        return self.tmux("capture-pane", "-t", "t", "-p").decode(errors="replace")

    def scrollback_lines(self):
        """How many lines have scrolled off the top of the pane so far."""
        return int(self.tmux("display-message", "-p", "-t", "t", "#{history_size}").decode())

    def raw_output(self):
        """Every byte the program has printed so far, as it printed them."""
        try:
            with open(self.log_path, "rb") as log:
                return log.read()
        except FileNotFoundError:
            return b""

    def output(self):
        """Everything the program has printed so far, escape sequences removed."""
        return ANSI.sub(b"", self.raw_output()).decode(errors="replace")

    def expect(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits for text to be printed after what the last expect() matched;
        returns everything printed between the two."""
        deadline = time.monotonic() + timeout
        while True:
            out = self.output()
            found = out.find(text, self.cursor)
            if found >= 0:
                between = out[self.cursor:found]
                self.cursor = found + len(text)
                return between
            if time.monotonic() > deadline:
                raise AssertionError(
                    f"waited {timeout} s for {text!r}; printed since the last match:\n"
                    f"{out[self.cursor:][-3000:]}\n--- screen ---\n{self.screen()}")
            time.sleep(0.05)

    def expect_match(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Waits for a regular expression to match what was printed after the
        last expect(); returns the match."""
        pattern = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            out = self.output()
            match = pattern.search(out, self.cursor)
            if match:
                self.cursor = match.end()
                return match
            if time.monotonic() > deadline:
                raise AssertionError(
                    f"waited {timeout} s for /{pattern.pattern}/; printed since the last match:\n"
                    f"{out[self.cursor:][-3000:]}\n--- screen ---\n{self.screen()}")
            time.sleep(0.05)

    def expect_all(self, *texts, timeout=DEFAULT_TIMEOUT):
        """Waits for each text in turn; returns what came before the first."""
        before = self.expect(texts[0], timeout)
        for text in texts[1:]:
            self.expect(text, timeout)
        return before

    def printed_since(self):
        return self.output()[self.cursor:]

    def settle(self, seconds):
        """What the program prints in the next seconds (no key typed)."""
        time.sleep(seconds)
        out = self.printed_since()
        self.cursor = len(self.output())
        return out

    def exit_code(self, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.exit_path):
                with open(self.exit_path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        raise AssertionError(f"the program did not exit within {timeout} s; screen:\n{self.screen()}")

    def running(self):
        return not os.path.exists(self.exit_path)

    def program_pid(self):
        """The pid of the program the pane runs: the pane's shell's child of
        that name (the shell runs it through env, which execs it)."""
        shell = int(self.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").decode().strip())

        def child():
            try:
                with open(f"/proc/{shell}/task/{shell}/children") as f:
                    pids = [int(p) for p in f.read().split()]
            except FileNotFoundError:
                return None
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        if f.read().strip() == self.program[:15]:
                            return pid
                except FileNotFoundError:
                    pass
            return None

        return wait_until(child, DEFAULT_TIMEOUT, f"{self.program} to run in the pane")

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)


# The idle screen's prompt for a card selection (line 1, line 2).
IDLE_PROMPTS = {
    1: ("SALDO - FAVOR", "INSERIR CARTAO"),
    14: ("RECARGA - FAVOR", "INSERIR CARTAO"),
    24: ("POR FAVOR", "INSERIR CARTAO"),
    100: ("PRESSIONE ENTER", "OU INSIRA O CARTAO"),
}
OTHER_PROMPT = ("PRESSIONE ENTER", " ")

# What the address and undefined-behaviour sanitizers print when they find a
# fault in a sanitized build.
SANITIZER_REPORT = re.compile(r"ERROR: AddressSanitizer.*|ERROR: LeakSanitizer.*|runtime error: .*")

TIME_LINE = re.compile(r"\n(\d{4}) (\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\n")


class TerminalTestCase(unittest.TestCase):
    """A working directory, and helpers to start the emulators and the terminal in it."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="vmx-terminal-")
        self.processes = []
        self.panes = []
        self.host = None
        self.reader = None

    def tearDown(self):
        reports = []
        for pane in self.panes:
            pane.close()
            reports += SANITIZER_REPORT.findall(pane.output())
        for process in self.processes:
            process.stop()
            reports += SANITIZER_REPORT.findall(process.stderr())
        if os.environ.get("VMX_KEEP_WORKDIR") != "1":
            shutil.rmtree(self.workdir, ignore_errors=True)
        self.assertEqual(reports, [], "a sanitizer reported a fault")

    def fresh_directory(self):
        """Stops what runs and starts over in a new directory: for a table of
        cases inside one test."""
        self.tearDown()
        self.setUp()

    def path(self, name):
        return os.path.join(self.workdir, name)

    def ledger(self):
        """The host emulator's sale ledger in this test's host.db: (type,
        product, amount, reference, state, code) of each sale, in order."""
        db = sqlite3.connect(self.path("host.db"))
        try:
            return db.execute("SELECT type, product, amount, reference, state, code FROM sales ORDER BY id").fetchall()
        finally:
            db.close()

    def assert_ledger(self, expected, timeout=5):
        """Asserts the ledger's rows, giving the host up to timeout to record
        them: it stores a confirmation a moment after the terminal has said
        the sale is done."""
        deadline = time.monotonic() + timeout
        rows = self.ledger()
        while rows != expected and time.monotonic() < deadline:
            time.sleep(0.05)
            rows = self.ledger()
        self.assertEqual(rows, expected)

    def start(self, argv, name):
        process = Process(argv, self.workdir, name)
        self.processes.append(process)
        return process

    def start_host(self, *options):
        self.host = HostEmulator(self, options)
        return self.host

    def start_reader(self, *options):
        self.reader = ReaderEmulator(self, options)
        return self.reader

    def write_settings(self, **changes):
        """./terminal.conf for the terminal: the defaults with changes; the
        host's port and terminal code 1 (the host's sample terminal) when a
        host runs, and no reader unless one runs."""
        fields = {"reader_flag": 1 if self.reader else 0}
        if self.host:
            fields.update(terminal_code=1, port1=self.host.port, port2=self.host.port, timeout=10)
        fields.update(changes)
        with open(self.path("terminal.conf"), "wb") as f:
            f.write(settings_record(**fields))

    def settings_file(self):
        with open(self.path("terminal.conf"), "rb") as f:
            return f.read()

    def start_terminal(self, args=(), env=None, argv=None):
        environment = {"VELMORANDIX_NO_PAUSE": "1", "TERM": "xterm"}
        if self.reader:
            environment["VELMORANDIX_COM1"] = self.reader.link
        environment.update(env or {})
        name = "pane" if not self.panes else f"pane{len(self.panes) + 1}"
        pane = Pane(self.workdir, argv or [program("velmorandix-terminal"), *args], environment, name=name)
        self.panes.append(pane)
        return pane

    def kill_terminal(self, pane):
        """SIGKILL to the terminal the pane runs, as a crash or a power cut
        ends it: nothing of it runs after."""
        os.kill(pane.program_pid(), signal.SIGKILL)
        self.assertEqual(pane.exit_code(), 128 + signal.SIGKILL)

    def journal(self):
        """./terminal.journal as the terminal keeps it (read_journal)."""
        with open(self.path("terminal.journal"), "rb") as f:
            return read_journal(f.read())

    def journal_terminals(self):
        """The terminal codes ./terminal.journal keeps (journal_terminals)."""
        with open(self.path("terminal.journal"), "rb") as f:
            return journal_terminals(f.read())

    def restart_terminal(self):
        """The terminal started again in the same folder, up to its idle
        screen: what its journal held is delivered before its start-up."""
        pane = self.start_terminal()
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        return pane

    def query(self, sql):
        """The rows of a query on this test's host.db."""
        db = sqlite3.connect(self.path("host.db"))
        try:
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def assert_query(self, sql, expected, timeout=5):
        """Asserts the rows of a query on host.db, giving the host up to
        timeout to store them."""
        deadline = time.monotonic() + timeout
        rows = self.query(sql)
        while rows != expected and time.monotonic() < deadline:
            time.sleep(0.05)
            rows = self.query(sql)
        self.assertEqual(rows, expected)

    def confirmations_of(self, confirmed_type):
        """(confirmed type, result) of each confirmation of that type the
        host received, in order."""
        return [tuple(m.body[:2]) for m in self.host.requests(10) if m.body[:1] == [confirmed_type]]

    def confirmations_taken(self, transaction_type):
        """(confirmed type, result) of each confirmation the host took (acted
        on) for its transactions of that type."""
        return self.query("SELECT c.confirmed_type, c.result FROM confirmations c JOIN transactions t"
                          f" ON t.id = c.transaction_id WHERE t.type = {int(transaction_type)} ORDER BY c.rowid")

    def idle_terminal(self, host_options=(), reader_options=("--no-card",), env=None, **settings):
        """Host, reader and a terminal that has started up and shows its idle
        screen; env adds to the terminal's environment."""
        self.start_host(*host_options)
        if reader_options is not None:
            self.start_reader(*reader_options)
        self.write_settings(**settings)
        pane = self.start_terminal(env=env)
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        return pane

    # ---- What an operator does at the idle screen -------------------------

    def open_operator_menu(self, pane):
        """"@" at the idle screen; what was printed before the menu."""
        pane.type("@")
        before = pane.expect("AUTENTICACAO\n-----------------------------")
        pane.expect("\n7 - DOWNLOAD")
        return before

    def enter_digits(self, pane, prompt, digits):
        pane.expect(prompt)
        pane.type(digits)
        pane.key("Enter")

    def login(self, pane, user=HostEmulator.OPERATOR, password=HostEmulator.PASSWORD):
        self.open_operator_menu(pane)
        pane.type("1")
        self.enter_digits(pane, "USUARIO:", user)
        self.enter_digits(pane, "SENHA:", password)

    def open_statement(self, pane, item):
        """A statement from the sample menu (1 the terminal's, 2 an
        operator's), up to its date entry."""
        pane.key("Enter")
        pane.expect("1-RELATORIOS\n2-SERVIDOR")
        pane.type("1")
        pane.expect("1-EXTRATO TERMINAL\n2-EXTRATO OPERADOR")
        pane.type(item)
        pane.expect("Relatorio\nExtrato do dia:\n__/__/__")

    def print_statement(self, pane, date=None):
        """From a statement's date entry: the date ("DDMMYY", today's when not
        given) and the master password; the receipt the terminal prints."""
        pane.expect("Extrato do dia:\n__/__/__")
        if date is None:
            today = datetime.date.today()
            date = f"{today.day:02d}{today.month:02d}{today.year % 100:02d}"
        pane.type(date)
        pane.key("Enter")
        self.enter_digits(pane, "SENHA MESTRE:", HostEmulator.MASTER)
        pane.expect("Imprimindo\nRecibo")
        return pane.expect("\n\n\n\n")

    def logged_in_terminal(self, **options):
        pane = self.idle_terminal(**options)
        self.login(pane)
        pane.expect("Terminal Logado")
        return pane

    def today(self):
        """Today as the terminal's time line shows it: (day, month)."""
        now = datetime.datetime.now()
        return now.day, now.month


# ---- The journal, as ./terminal.journal holds it ----------------------------

JOURNAL_SIZE = 1292


def read_journal(data):
    """The journal's owed confirmations [(confirmed type, result, sequence)]
    and its sale in flight (None, or a dict), from the file's bytes; the
    file's magic, version and CRC-32 are checked. journal_terminals() gives
    the terminal codes they go under."""
    return dict(owed=[owed[:3] for owed in _owed(data)], sale=_sale(data))


def journal_terminals(data):
    """The terminal code of each owed confirmation, and of the sale in flight
    (None without one)."""
    sale = _sale(data)
    return [owed[3] for owed in _owed(data)], sale and sale["terminal"]


def _checked(data):
    assert len(data) == JOURNAL_SIZE, f"a journal of {len(data)} bytes"
    assert data[:4] == b"VMXJ" and data[4] == 2, "the journal's magic and version"
    (check,) = struct.unpack_from("<I", data, JOURNAL_SIZE - 4)
    assert check == zlib.crc32(data[:JOURNAL_SIZE - 4]), "the journal's check"
    return data


def _owed(data):
    _checked(data)
    return [(data[8 + 12 * i], data[9 + 12 * i]) + struct.unpack_from("<II", data, 12 + 12 * i)
            for i in range(data[5])]


def _sale(data):
    _checked(data)
    if data[56] == 0:
        return None
    sequence, amount, product, terminal = struct.unpack_from("<IIII", data, 60)
    (length,) = struct.unpack_from("<H", data, 84)
    return dict(phase=data[56], type=data[57], confirmed_type=data[58], unfinished=data[59],
                sequence=sequence, amount=amount, product=product, terminal=terminal,
                serial=data[76:84], detail=data[86:86 + length])


def service_password(terminal_code):
    """Today's password of the guarded settings entry, from the build's own
    derivation. Waits past midnight when the day is about to change, so the
    terminal reckons with the same day."""
    now = datetime.datetime.now()
    if now.hour == 23 and now.minute == 59 and now.second >= 50:
        time.sleep(61 - now.second)
    return subprocess.run([program("vmx-service-password"), str(terminal_code)], check=True,
                          stdout=subprocess.PIPE).stdout.decode().strip()
