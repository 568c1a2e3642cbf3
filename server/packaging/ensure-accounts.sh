#!/usr/bin/env bash
# Creates the relay's accounts and their shared group when missing; a second run changes nothing.
#   tarvenroll  registration only (the key lookup forces the registration handler)
#   tarvsvc     the kits' claim wait and tunnel; also runs the key lookup
#   tarveng     every engineer, each with a key of their own
# All three are in the group tarvel-relay, which owns the registry's folder. Each gets /bin/sh
# (sshd runs forced commands through the login shell), the password "*" (without PAM sshd
# refuses useradd's "!" as locked) and the root-owned home /var/lib/tarvel-relay.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "ensure-accounts.sh: run as root" >&2
  exit 1
fi

home=/var/lib/tarvel-relay
group=tarvel-relay
install -d -o root -g root -m 0755 "$home"
getent group "$group" >/dev/null || groupadd --system "$group"

for user in tarvenroll tarvsvc tarveng; do
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --shell /bin/sh --home-dir "$home" --no-create-home "$user"
  fi
  if [[ $(getent shadow "$user" | cut -d: -f2) != '*' ]]; then
    usermod -p '*' "$user"
  fi
  if ! id -nG "$user" | tr ' ' '\n' | grep -qxF "$group"; then
    usermod -a -G "$group" "$user"
  fi
done
