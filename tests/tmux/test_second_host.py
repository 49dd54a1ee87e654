"""The second host: each transaction connects to host 1 first and, when that
connect fails, to host 2 on the same time-out. A refused host 1 is tried
first again at the next transaction; a silent one is passed over for a while.
Host 2 here is the host emulator's own port; host 1 a closed port, a port
that never takes a connect, or a second door to the same host."""

import re
import socket
import threading
import unittest

from harness import DEFAULT_TIMEOUT, TerminalTestCase, closed_port, wait_until
from test_transit import SALES_MENU

CONNECT = re.compile(r"Connecting to \[127\.0\.0\.1:(\d+)\]\n\t(\S+)")


class Door:
    """Another port of the same host: each connection it takes is relayed to
    the host's port, until it is shut; then connects to it are refused."""

    def __init__(self, host_port):
        self.host_port = host_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self.sockets = []
        self.open = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.open:
            try:
                caller, _ = self.listener.accept()
            except socket.timeout:
                continue
            self.connections += 1
            self.sockets.append(caller)
            try:
                host = socket.create_connection(("127.0.0.1", self.host_port))
            except OSError:
                caller.close()  # the host is gone: the caller is dropped
                continue
            self.sockets.append(host)
            for source, sink in ((caller, host), (host, caller)):
                threading.Thread(target=self.pipe, args=(source, sink), daemon=True).start()
        self.listener.close()

    @staticmethod
    def pipe(source, sink):
        try:
            while data := source.recv(4096):
                sink.sendall(data)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def shut(self):
        if self.open:
            self.open = False
            self.thread.join()
        for end in self.sockets:
            end.close()


def silent_port(case):
    """A port whose listener has no room in its backlog: a connect to it is
    never answered and runs into its time-out."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    filler = socket.create_connection(listener.getsockname())
    case.addCleanup(listener.close)
    case.addCleanup(filler.close)
    return listener.getsockname()[1]


class SecondHost(TerminalTestCase):

    def host1_door(self, host_port):
        """Host 1 as a Door to the host (self.door1), shut when the test
        ends: its port."""
        self.door1 = Door(host_port)
        self.addCleanup(self.door1.shut)
        return self.door1.port

    def connects(self, shown):
        """The connect attempts in a stretch of the console: (host 1 or 2,
        outcome) each."""
        hosts = {self.host1: 1, self.host.port: 2}
        return [(hosts[int(port)], outcome) for port, outcome in CONNECT.findall(shown)]

    def terminal_with_host1(self, host1, timeout=2):
        """Host 2 is the host emulator; host1(host_port) gives host 1's port.
        The terminal up to its idle screen; what its start-up printed."""
        self.start_host(*SALES_MENU)
        self.start_reader("--no-card")
        self.host1 = host1(self.host.port)
        self.write_settings(port1=self.host1, timeout=timeout)
        pane = self.start_terminal()
        startup = pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        return pane, startup

    def log_in(self, pane):
        self.login(pane)
        return pane.expect("Terminal Logado")

    def sell(self, pane):
        """A VT recharge of the card in the reader; what it printed."""
        self.reader.insert()
        pane.settle(0.3)
        pane.key("Enter")
        pane.expect("1-VALE TRANSPORTE\n2-VALE COMUM")
        pane.type("1")
        return pane.expect("Retire o Cartao")

    def test_which_host_takes_each_transaction(self):
        # what host 1 does, then the connects of the start-up, the login and
        # the sale: (host, outcome) each.
        refused = [(1, "WSAECONNREFUSED"), (2, "CONNECTED")]
        cases = [
            ("host 1 refuses", lambda port: closed_port(), [refused, refused, refused]),
            ("host 1 silent", lambda port: silent_port(self),
             [[(1, "WSATIMEOUT"), (2, "CONNECTED")], [(2, "CONNECTED")], [(2, "CONNECTED")]]),
            ("host 1 up", self.host1_door, [[(1, "CONNECTED")]] * 3),
        ]
        for name, host1, expected in cases:
            with self.subTest(name):
                self.fresh_directory()
                pane, startup = self.terminal_with_host1(host1)
                login = self.log_in(pane)
                sale = self.sell(pane)
                self.assertEqual([self.connects(shown) for shown in (startup, login, sale)], expected)
                # The operator sees the sale through; the host has it done.
                self.assertEqual([(m.body[0], m.body[1]) for m in self.host.requests(10) if m.body[0] == 52],
                                 [(52, 0)])
                self.assert_ledger([(52, 2, 5000, self.ledger()[0][3], "done", 0)])
                self.assertEqual(self.journal()["owed"], [])

    def test_host_2_only_once_host_1_goes_away(self):
        pane, startup = self.terminal_with_host1(self.host1_door)
        self.assertEqual(self.connects(self.log_in(pane)), [(1, "CONNECTED")])
        self.door1.shut()
        self.assertEqual(self.connects(self.sell(pane)), [(1, "WSAECONNREFUSED"), (2, "CONNECTED")])
        self.open_operator_menu(pane)
        pane.type("2")
        self.assertEqual(self.connects(pane.expect("LogOut Ok")), [(1, "WSAECONNREFUSED"), (2, "CONNECTED")])
        self.assertEqual(self.door1.connections, 2)  # the start-up and the login

    def test_both_hosts_down_the_operator_is_told_as_with_one(self):
        pane, _ = self.terminal_with_host1(self.host1_door)
        self.log_in(pane)
        # Both doors of the host go.
        self.door1.shut()
        self.host.process.stop()
        self.open_operator_menu(pane)
        pane.type("2")
        shown = pane.expect("SEM RESPOSTA DO SERVIDOR")
        self.assertEqual(self.connects(shown), [(1, "WSAECONNREFUSED"), (2, "WSAECONNREFUSED")])
        self.assertNotIn("LogOut", shown)
        pane.expect("PRESSIONE ENTER")

    def test_a_confirmation_owed_to_a_sale_on_host_1_is_delivered_through_host_2(self):
        pane, _ = self.terminal_with_host1(self.host1_door)
        self.log_in(pane)
        # The host takes the sale's confirmation but does not answer it: owed.
        self.host.control("withhold-confirmation times=0 on=10")
        self.assertEqual(self.connects(self.sell(pane)), [(1, "CONNECTED")])
        (sale,) = self.host.requests(52)
        wait_until(lambda: self.journal()["owed"], DEFAULT_TIMEOUT, "the confirmation owed")
        (owed,) = self.journal()["owed"]
        self.assertEqual(owed, (52, 0, sale.sequence))

        self.door1.shut()
        self.host.control("clear")
        since_shut = len(pane.output())
        # A logout offers what is owed first, on its own connection.
        self.open_operator_menu(pane)
        pane.type("2")
        pane.expect("LogOut Ok")
        self.assertEqual(self.journal()["owed"], [])
        delivered = [m for m in self.host.requests(10) if m.sequence == sale.sequence][-1]
        self.assertEqual(delivered.body[:2], [52, 0])
        self.assertNotEqual(delivered.connection, sale.connection)
        # Every connect since: host 1 refused, host 2 took it; the door took
        # nothing more.
        connects = self.connects(pane.output()[since_shut:])
        self.assertEqual(connects, [(1, "WSAECONNREFUSED"), (2, "CONNECTED")] * (len(connects) // 2))
        self.assertGreaterEqual(len(connects), 2)
        self.assertEqual(self.door1.connections, 3)  # the start-up, the login, the sale
        self.assert_ledger([(52, 2, 5000, self.ledger()[0][3], "done", 0)])


if __name__ == "__main__":
    unittest.main()
