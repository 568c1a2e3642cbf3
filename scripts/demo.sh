#!/usr/bin/env bash
# A whole session on this machine against the local stand-ins: the relay (tarvel-relay on
# OpenSSH sshd, run from a folder by tools/relay), an emulated scope, a local HTTPS server with a
# platform-tools archive made from Debian's adb, and Debian's adb as the engineer's client. Run
# as root (the relay stand-in needs it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
run=$root/build/demo-run
tools=$root/build/linux/tools
# A demo that was killed may have left its relay running; its keys go with the folder.
[[ -d $run/relay ]] && "$root/tools/relay/relay-stop" "$run/relay" >/dev/null 2>&1
rm -rf "$run"
mkdir -p "$run"/{relay,https/android/repository,https-state,home/Tarvel,engineer-home}

pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [[ -d $run/relay ]] && "$root/tools/relay/relay-stop" "$run/relay" >/dev/null 2>&1
}
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local limit=$1
  shift
  for ((i = 0; i < limit * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "demo: gave up waiting for: $*" >&2
  return 1
}
kit_says() { grep -q -- "$1" "$run/kit.out"; }

say "platform-tools archive from Debian's adb, served over HTTPS on loopback"
archive=$run/https/android/repository/platform-tools_r37.0.3-win.zip
"$root/tools/demo/make-platform-tools" "$archive"
"$root/tools/demo/https-serve" "$run/https" "$run/https-state" &
pids+=($!)
wait_for 20 test -s "$run/https-state/port"
url="https://127.0.0.1:$(cat "$run/https-state/port")/android/repository/platform-tools_r37.0.3-win.zip"
"$tools/pin-platform-tools/pin-platform-tools" "$archive" "$url" > "$run/pin.json"
cat "$run/pin.json"

say "relay stand-in (tarvel-relay on OpenSSH sshd with the relay's accounts)"
"$root/tools/relay/relay-start" "$run/relay" --relay-program "$root/build/linux/server/tarvel-relay" \
  --kit-config "$run/kit-config.json" \
  --adb-port 15137 --allowed-serial emulator-5554 --platform-tools "$run/pin.json"

say "emulated scope on the emulator port 5555 (adb calls it emulator-5554)"
"$tools/emulated-device/tarv-emulated-device" --port 5555 --model Tarvel_Scope > "$run/scope.out" &
pids+=($!)
wait_for 10 grep -q ready "$run/scope.out"

say "the headless kit, built with the stand-in's configuration"
cmake --preset linux -B "$root/build/demo" -DTARV_CONFIG_JSON="$run/kit-config.json" > /dev/null
cmake --build "$root/build/demo" --target tarvel-kit > /dev/null
# The kit trusts only the system's certificate authorities. In a mount namespace of its own
# the system bundle also holds the demo authority, so nothing outside changes.
cat /etc/ssl/certs/ca-certificates.crt "$run/https-state/ca.pem" > "$run/ca-bundle.crt"
LOCALAPPDATA=$run/home HOME=$run/home unshare -m sh -c \
  'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && exec "$2"' sh \
  "$run/ca-bundle.crt" "$root/build/demo/app/tarvel-kit" > "$run/kit.out" 2>&1 &
kit=$!
pids+=($kit)
tail -f --pid="$kit" "$run/kit.out" &
pids+=($!)

wait_for 90 kit_says "Номер сеанса: "
number=$(grep -o 'Номер сеанса: [0-9]\{4\}' "$run/kit.out" | head -1 | grep -o '[0-9]\{4\}')
port=$("$root/tools/relay/engineer" "$run/relay" list | awk -v n="$number" '$1 == n {print $2}')

say "engineer: claims session $number, then holds it"
"$root/tools/relay/engineer" "$run/relay" claim "$number"
wait_for 60 kit_says "state=Инженер Tarvel принял сеанс $number. Ожидаю подключения."
"$root/tools/relay/engineer" "$run/relay" hold "$number"
wait_for 30 kit_says "phase=access"

# The kit serves the scope only: the engineer names it (-s, or ANDROID_SERIAL).
say "engineer: adb -H 127.0.0.1 -P $port -s emulator-5554 shell ... through the tunnel"
export HOME=$run/engineer-home
for command in "getprop ro.product.model" "echo hello from the scope" "id"; do
  printf '$ adb -s emulator-5554 shell %s\n' "$command"
  adb -H 127.0.0.1 -P "$port" -s emulator-5554 shell "$command" | sed 's/^/  /'
done
adb -H 127.0.0.1 -P "$port" devices -l | sed 's/^/  /'

say "engineer: closes the session on the relay"
"$root/tools/relay/engineer" "$run/relay" close "$number" done
set +e
wait "$kit"
code=$?
set -e
sleep 0.2

say "the kit's session log"
cat "$run/home/Tarvel/service/last-session.log"
say "the kit ended with exit code $code"
[[ $code -eq 0 ]]
