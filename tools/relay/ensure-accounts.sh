#!/usr/bin/env bash
# Creates the relay stand-in's two accounts when they are missing; a second run changes nothing.
#   tarvenroll  registration only (sshd forces the registration handler)
#   tarvsvc     claim wait and tunnel (sshd forces the session handler)
# Both get /bin/sh (sshd runs forced commands through the login shell), no password, and an
# empty root-owned home, so that sshd neither treats them as locked nor prints a chdir warning
# into every session.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "ensure-accounts.sh: run as root" >&2
  exit 1
fi

home=/var/lib/tarvel-relay
install -d -o root -g root -m 0755 "$home"

for user in tarvenroll tarvsvc; do
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --shell /bin/sh --home-dir "$home" --no-create-home "$user"
  fi
  # "*" rather than useradd's "!": without PAM, sshd refuses a "!" account as locked.
  if [[ $(getent shadow "$user" | cut -d: -f2) != '*' ]]; then
    usermod -p '*' "$user"
  fi
done
