# What the tests written in bash share (sourced): their verdicts, and the
# reader emulator program started for one of them.
#   check WHAT COMMAND...    runs the command, prints "ok: WHAT" or
#                            "FAILED: WHAT", counts it in passes or
#                            failures, and returns the command's status
#   contains TEXT PART       TEXT holds PART
#   start_reader_emulator EMULATOR CARD RUN [ARG...]
#                            starts the reader emulator on the card file CARD
#                            with its output in RUN/emulator.out and .err;
#                            sets emu_pid and device (its pseudo-terminal),
#                            or shows its errors and exits 1
#   start_serial_server SCHEME LINE RUN
#                            starts ser2net on a loopback port of the
#                            system's choosing, serving the device LINE over
#                            SCHEME (rfc2217 or socket), its config and log
#                            in RUN; sets server_pid and server_url (the URL
#                            the library opens)

passes=0 failures=0

check() {
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passes=$((passes + 1))
  else
    local status=$?
    echo "FAILED: $what"; failures=$((failures + 1))
    return "$status"
  fi
}

contains() { grep -qF -- "$2" <<<"$1"; }

start_reader_emulator() {
  local emulator=$1 card=$2 run=$3
  shift 3
  "$emulator" --card "$card" "$@" >"$run/emulator.out" 2>"$run/emulator.err" &
  emu_pid=$!
  local _
  for _ in $(seq 200); do [[ -s $run/emulator.out ]] && break; sleep 0.05; done
  device=$(head -n 1 "$run/emulator.out")
  if [[ ! -c $device ]]; then
    cat "$run/emulator.err"
    echo "ERROR: the reader emulator printed no pseudo-terminal"
    exit 1
  fi
}

start_serial_server() {
  local scheme=$1 line=$2 run=$3 port accepter _
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  accepter="tcp,127.0.0.1,$port"
  [[ $scheme == rfc2217 ]] && accepter="telnet(rfc2217),$accepter"
  # The line at 9600 baud until a client sets it.
  printf 'connection: &reader\n  accepter: %s\n  connector: serialdev,%s,9600n81,local\n' \
    "$accepter" "$line" >"$run/ser2net.yaml"
  "${ser2net:-ser2net}" -n -d -c "$run/ser2net.yaml" >"$run/ser2net.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  server_url=$scheme://127.0.0.1:$port
}
