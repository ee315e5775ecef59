#!/usr/bin/env bash
# service_test.sh BUILD: installs BUILD under a temporary prefix (and once
# more under DESTDIR) and checks the service as installed: the unit and its
# LAN drop-in name the installed files, systemd-analyze verifies them and
# rates their exposure, the configuration shows every option with its
# default, and the unit's own ExecStart lines run the installed server with
# the installed configuration: the camera protocol as installed, and with
# the drop-in ONVIF GetStatus, RTSP and the page signed in from a users file
# made by `vzcamd users add` and handed over as systemd hands a credential,
# to clients on other addresses than the server's: one the drop-in lets
# control, one it lets only watch, and one outside its lists, shut out.
set -euo pipefail
# The LAN drop-in switches discovery on, which joins the WS-Discovery group
# on UDP 3702: the test runs in a network namespace of its own with only
# loopback, so that it neither speaks to the host's network nor meets the
# discovery tests' listeners. There the server and its clients are given
# addresses of the drop-in's example network (and one outside it), and the
# drop-in's listen addresses and ports are used as they are.
if [ -z "${VZCAM_SERVICE_TEST_NETNS:-}" ] && command -v unshare >/dev/null &&
  unshare --net true 2>/dev/null; then
  export VZCAM_SERVICE_TEST_NETNS=1
  exec unshare --net bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
build=$1
here=$(cd "$(dirname "$0")" && pwd)
# The server, a host of the drop-in's --control-from, one only of its
# --watch-from, and one in neither.
server_ip=127.0.0.1 controller_ip=127.0.0.1 watcher_ip=127.0.0.1 outsider_ip=""
if [ -n "${VZCAM_SERVICE_TEST_NETNS:-}" ] && ip addr add 192.0.2.1/32 dev lo 2>/dev/null; then
  ip addr add 192.0.2.10/32 dev lo
  ip addr add 192.0.2.77/32 dev lo
  ip addr add 198.51.100.7/32 dev lo
  server_ip=192.0.2.1 controller_ip=192.0.2.10 watcher_ip=192.0.2.77 outsider_ip=198.51.100.7
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vzcam-service.XXXXXX")
prefix=$work/prefix
server_pid=""
sim_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "service_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"
unit=$prefix/lib/systemd/system/vzcamd.service
lan=$prefix/share/doc/vzcam/vzcamd.service.d/lan.conf
conf=$prefix/etc/vzcamd/vzcamd.conf
for file in "$unit" "$lan" "$conf"; do [ -f "$file" ] || fail "not installed: $file"; done

# The last ExecStart= of a unit file, as systemd keeps it.
exec_start() { sed -n 's/^ExecStart=\(..*\)$/\1/p' "$1" | tail -n 1; }
grep -qx "ExecStart=$prefix/bin/vzcamd --config $conf" "$unit" ||
  fail "the unit's ExecStart does not name the installed server and configuration: $(grep ^ExecStart "$unit")"
case $(exec_start "$lan") in
  "$prefix/bin/vzcamd --config $conf "*) ;;
  *) fail "the drop-in's ExecStart does not name the installed server: $(exec_start "$lan")" ;;
esac
grep -qx "LoadCredential=users:$prefix/etc/vzcamd/users" "$lan" || fail "the drop-in's credential"
# The prefix given at install time is the one the files name, under DESTDIR too.
DESTDIR=$work/dest cmake --install "$build" --prefix /opt/vzcam >"$work/install-destdir.log" ||
  fail "cmake --install with DESTDIR failed"
grep -qx "ExecStart=/opt/vzcam/bin/vzcamd --config /opt/vzcam/etc/vzcamd/vzcamd.conf" \
  "$work/dest/opt/vzcam/lib/systemd/system/vzcamd.service" || fail "DESTDIR: the unit's ExecStart"
[ -f "$work/dest/opt/vzcam/etc/vzcamd/vzcamd.conf" ] || fail "DESTDIR: the configuration"
[ ! -e "$prefix/opt" ] && [ ! -e /opt/vzcam/bin/vzcamd ] || fail "DESTDIR not put in front"

# systemd-analyze on the unit alone and with the drop-in beside it, as
# /etc/systemd/system/vzcamd.service.d/ would hold it.
units=$work/units
mkdir -p "$units/vzcamd.service.d"
cp "$unit" "$units/vzcamd.service"
if systemd-analyze --version >/dev/null 2>&1; then
  exposure() {
    systemd-analyze security --offline=yes "$units/vzcamd.service" 2>&1 |
      sed -n 's/.*Overall exposure level for vzcamd.service: \([0-9.]*\).*/\1/p'
  }
  # Documentation=man:vzcamd(8) is looked up in the installed pages.
  MANPATH=$prefix/share/man systemd-analyze verify "$units/vzcamd.service" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify, the unit: $(cat "$work/verify.log")"
  [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify, the unit: $(cat "$work/verify.log")"
  alone=$(exposure)
  cp "$lan" "$units/vzcamd.service.d/lan.conf"
  MANPATH=$prefix/share/man systemd-analyze verify "$units/vzcamd.service" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify, with lan.conf: $(cat "$work/verify.log")"
  [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify, with lan.conf: $(cat "$work/verify.log")"
  with_lan=$(exposure)
  # systemd 252 rates the unit 1.3 and with the drop-in 1.4 (out of 10).
  for score in "$alone" "$with_lan"; do
    [ -n "$score" ] && awk "BEGIN { exit !($score <= 1.5) }" ||
      fail "systemd-analyze security: exposure ${score:-unread} (unit ${alone:-?}, with lan.conf ${with_lan:-?})"
  done
  echo "systemd-analyze: verified; exposure $alone, with lan.conf $with_lan"
else
  echo "service_test: systemd-analyze cannot run here; the unit is not verified" >&2
fi

# Every option of the server, with the default --help shows, in the
# configuration; those lines uncommented make a file the server takes.
"$prefix/bin/vzcamd" --help >"$work/help.txt"
python3 "$here/service_clients.py" config-defaults "$work/help.txt" "$conf" "$work/defaults.conf" ||
  fail "the configuration does not show every option with its default"

# The environment a unit's Environment= lines give, one KEY=VALUE a line.
unit_environment() {
  sed -n 's/^Environment=//p' "$@" | sed 's/^"\(.*\)"$/\1/'
}
# Starts a command line as systemd would run it, in the environment given
# as KEY=VALUE arguments before it, with the test's own devices; waits for
# its first line.
start_server() {
  local name=$1; shift
  local -a environment=()
  while IFS= read -r line; do environment+=("$line"); done < <(unit_environment "${unit_files[@]}")
  mkdir -p "$work/$name-state"
  # The devices of this test: the simulated scene (and head, unless the
  # configuration names one), as an operator would name theirs in a
  # drop-in; a profile folder of its own.
  environment+=(${head:+VZCAM_COM1=$head} VZCAM_VIDEO=sim "VZCAM_PROFILE_DIR=$work/$name-state")
  # shellcheck disable=SC2086
  env -i PATH="$PATH" ${CREDENTIALS_DIRECTORY:+CREDENTIALS_DIRECTORY=$CREDENTIALS_DIRECTORY} \
    "${environment[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  server_pid=$!
  for _ in $(seq 100); do
    if grep -q '^listening ' "$work/$name.out"; then return 0; fi
    kill -0 "$server_pid" 2>/dev/null || fail "$name: vzcamd exited: $(cat "$work/$name.err")"
    sleep 0.1
  done
  fail "$name: vzcamd gave no address within 10 s: $(cat "$work/$name.err")"
}
stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" || fail "vzcamd did not exit 0 on SIGTERM"
  server_pid=""
}
camera_status() {
  local address
  address=$(sed -n 's/^listening //p' "$work/$1.out" | head -n 1 | sed 's/^0\.0\.0\.0:/127.0.0.1:/')
  env -u LD_LIBRARY_PATH "$prefix/bin/vzcam" --camera "$address" status >"$work/$1.status" ||
    fail "$1: vzcam status against $address: $(cat "$work/$1.status")"
  grep -q "^position  pan " "$work/$1.status" && grep -q "control allowed" "$work/$1.status" ||
    fail "$1: vzcam status: $(cat "$work/$1.status")"
}

# The configuration's camera examples are settings the library takes, VISCA
# and Pelco-D among them.
examples=$(sed -n 's/^#   camera = "\([^"]*\)".*/\1/p' "$conf")
grep -q '^visca:' <<<"$examples" && grep -q '^pelco-d:' <<<"$examples" ||
  fail "the configuration shows no VISCA or no Pelco-D camera: $examples"
mkdir -p "$work/probe"
for setting in $examples; do
  VZCAM_COM1=$setting VZCAM_PROFILE_DIR=$work/probe timeout 10 "$prefix/bin/vzcam" --camera COM1 \
    status >/dev/null 2>"$work/setting.err" || true
  if grep -q 'setting "' "$work/setting.err"; then
    fail "the example camera = \"$setting\" is refused: $(cat "$work/setting.err")"
  fi
done

# The defaults, uncommented, are a configuration the server runs with.
head=sim
unit_files=("$unit")
start_server defaults "$prefix/bin/vzcamd" --config "$work/defaults.conf" --listen 127.0.0.1:0
camera_status defaults
stop_server

# The unit as installed, on a free port rather than 5100.
read -r -a command <<<"$(exec_start "$unit")"
start_server unit "${command[@]}" --listen 127.0.0.1:0
camera_status unit
stop_server

# The LAN drop-in, on a VISCA head (a simulated one on a pseudo-terminal)
# named in the configuration as its example shows: the users file made by the tool, handed over as systemd
# does (a copy in the credentials folder, 0400, and where the file system
# takes access lists the service's user named in one), the listen
# addresses on loopback with free ports.
mkdir -p "$prefix/etc/vzcamd"
printf 'admin-secret\n' | "$prefix/bin/vzcamd" users --file "$prefix/etc/vzcamd/users" \
  add admin Administrator || fail "vzcamd users add"
credentials=$work/credentials/vzcamd.service
mkdir -p "$credentials"
cp "$prefix/etc/vzcamd/users" "$credentials/users"
chmod 0400 "$credentials/users"
python3 - "$credentials/users" <<'EOF' || true
import os, struct, sys
# owner r, the service's user r, owning group none, mask r, others none
entries = [(1, 4, 0xFFFFFFFF), (2, 4, os.geteuid()), (4, 0, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF),
           (0x20, 0, 0xFFFFFFFF)]
value = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)
try:
    os.setxattr(sys.argv[1], "system.posix_acl_access", value)
except OSError:
    pass
EOF
chmod 0500 "$credentials"
"$prefix/bin/vzcam-sim" --protocol visca >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
pty=""
for _ in $(seq 100); do
  # Its first line is its setting, visca:/dev/pts/N,...: the device.
  pty=$(head -n 1 "$work/sim.out" | sed -n 's/^visca:\([^,]*\).*/\1/p')
  [ -z "$pty" ] || break
  sleep 0.1
done
[ -n "$pty" ] || fail "vzcam-sim gave no terminal: $(cat "$work/sim.err")"
visca=$(grep -m 1 '^visca:/dev/ttyUSB0' <<<"$examples" | sed "s|/dev/ttyUSB0|$pty|")
sed -i "s|^camera = .*|camera = \"$visca\"|" "$conf"
head=""
lan_line=$(exec_start "$lan" | sed -e "s|%d|$credentials|g")
# Without a namespace of its own the test takes free loopback ports.
[ -n "$outsider_ip" ] || lan_line=$(sed -e 's|0\.0\.0\.0:[0-9]*|127.0.0.1:0|g' <<<"$lan_line")
read -r -a command <<<"$lan_line"
unit_files=("$unit" "$lan")
CREDENTIALS_DIRECTORY=$credentials start_server lan "${command[@]}"
camera_status lan
http_port=$(sed -n 's/^http [0-9.]*:\([0-9]*\)$/\1/p' "$work/lan.out")
rtsp_port=$(sed -n 's|.*RTSP listening on rtsp://[0-9.]*:\([0-9]*\).*|\1|p' "$work/lan.err")
[ -n "$http_port" ] || fail "lan: no http line: $(cat "$work/lan.out")"
[ -n "$rtsp_port" ] || fail "lan: no RTSP line: $(cat "$work/lan.err")"
grep -q "discovery on UDP port 3702" "$work/lan.err" || fail "lan: no discovery: $(cat "$work/lan.err")"
grep -qF "camera $visca open" "$work/lan.err" || fail "lan: the VISCA head: $(cat "$work/lan.err")"
grep -q "users file $credentials/users: 1 users" "$work/lan.err" ||
  fail "lan: the credential was not read: $(cat "$work/lan.err")"
clients() { python3 "$here/service_clients.py" "$@"; }
clients onvif-status "$server_ip" "$http_port" "$watcher_ip" admin admin-secret >"$work/onvif.log" ||
  fail "lan: ONVIF GetStatus: $(cat "$work/onvif.log")"
clients rtsp-describe "$server_ip" "$rtsp_port" "$watcher_ip" admin admin-secret >"$work/rtsp.log" ||
  fail "lan: RTSP DESCRIBE: $(cat "$work/rtsp.log")"
clients page "$server_ip" "$http_port" "$watcher_ip" >"$work/page.log" ||
  fail "lan: the page: $(cat "$work/page.log")"
clients onvif-stop "$server_ip" "$http_port" "$controller_ip" admin admin-secret allowed \
  >>"$work/onvif.log" || fail "lan: ONVIF Stop from $controller_ip: $(cat "$work/onvif.log")"
if [ -n "$outsider_ip" ]; then
  clients onvif-stop "$server_ip" "$http_port" "$watcher_ip" admin admin-secret refused \
    >>"$work/onvif.log" || fail "lan: ONVIF Stop from $watcher_ip: $(cat "$work/onvif.log")"
  for front in "http $http_port" "rtsp $rtsp_port"; do
    read -r kind port <<<"$front"
    clients shut-out "$server_ip" "$port" "$outsider_ip" "$kind" >>"$work/page.log" ||
      fail "lan: $kind from $outsider_ip: $(cat "$work/page.log")"
  done
  grep -q "http client $outsider_ip refused: not in --watch-from" "$work/lan.err" &&
    grep -q "RTSP client $outsider_ip refused: outside --watch-from" "$work/lan.err" ||
    fail "lan: $outsider_ip not refused by the address lists: $(cat "$work/lan.err")"
else
  echo "service_test: no network namespace here; clients on loopback only" >&2
fi
stop_server
if grep -q "admin-secret" "$work/lan.err"; then fail "lan: the password is in the log"; fi
echo "credential: $(stat -c '%a %U' "$credentials/users")"
cat "$work/onvif.log" "$work/rtsp.log" "$work/page.log" | cut -c 1-160

echo "service as installed: unit, drop-in, configuration, ExecStart lines, users tool, credential: ok"
