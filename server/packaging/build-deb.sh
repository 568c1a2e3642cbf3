#!/usr/bin/env bash
# build-deb.sh PROGRAM VERSION OUTDIR: the tarvel-relay Debian package from a built
# tarvel-relay program, with dpkg-deb; prints the package's path.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: build-deb.sh PROGRAM VERSION OUTDIR" >&2; exit 2; }
program=$1 version=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
arch=$(dpkg --print-architecture)
stage=$(mktemp -d)
chmod 0755 "$stage"
trap 'rm -rf "$stage"' EXIT

install -d -m 0755 "$stage/DEBIAN" "$stage/usr/lib/tarvel-relay" "$stage/usr/bin" \
  "$stage/etc/ssh/sshd_config.d" "$stage/etc/tarvel-relay" "$stage/lib/systemd/system" \
  "$stage/usr/share/doc/tarvel-relay" "$stage/usr/share/tarvel-relay/migrations/pg"
install -m 0755 -s "$program" "$stage/usr/lib/tarvel-relay/tarvel-relay"
install -m 0755 "$here/ensure-accounts.sh" "$stage/usr/lib/tarvel-relay/ensure-accounts.sh"
ln -s ../lib/tarvel-relay/tarvel-relay "$stage/usr/bin/tarvel-relay"
install -m 0755 "$here/tarvel-engineer" "$stage/usr/bin/tarvel-engineer"
# The Match blocks are a conffile of the package's own folder, so that the maker's edits survive
# upgrades; what sshd reads from its drop-in folder is one Include line and no conffile, so that
# removing the package (not only purging it) takes the relay's settings out of sshd.
install -m 0644 "$here/sshd-drop-in.conf" "$stage/etc/tarvel-relay/sshd-accounts.conf"
cat >"$stage/etc/ssh/sshd_config.d/tarvel-relay.conf" <<'DROPIN'
# The maker's relay (tarvel-relay): the per-source limits where this OpenSSH has them, then the
# Match blocks of its three accounts. Removing the package removes this file.
Include /etc/tarvel-relay/sshd-limits.d/*.conf
Include /etc/tarvel-relay/sshd-accounts.conf
DROPIN
chmod 0644 "$stage/etc/ssh/sshd_config.d/tarvel-relay.conf"
install -m 0644 "$here/sshd_config" "$stage/etc/tarvel-relay/sshd_config"
# Linked into sshd-limits.d by the scripts where the installed OpenSSH has these settings.
install -m 0644 "$here/sshd-penalties.conf" "$stage/etc/tarvel-relay/sshd-penalties.conf"
install -m 0755 "$here/sshd-limits" "$stage/usr/lib/tarvel-relay/sshd-limits"
for unit in tarvel-relay-sshd.service tarvel-relay-expire.service tarvel-relay-expire.timer; do
  install -m 0644 "$here/$unit" "$stage/lib/systemd/system/$unit"
done
# The shared registry's schema, applied by the relay itself when it opens the database.
install -m 0644 "$here"/../migrations/pg/[0-9][0-9][0-9]-*.sql "$stage/usr/share/tarvel-relay/migrations/pg/"
install -m 0755 "$here/postinst" "$here/prerm" "$here/postrm" "$stage/DEBIAN/"
printf '%s\n' /etc/tarvel-relay/sshd-accounts.conf /etc/tarvel-relay/sshd_config \
  /etc/tarvel-relay/sshd-penalties.conf >"$stage/DEBIAN/conffiles"
# An upgrade of OpenSSH (to one with or without the per-source limits) runs postinst again.
echo 'interest-noawait /usr/sbin/sshd' >"$stage/DEBIAN/triggers"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: tarvel-relay
Version: $version
Architecture: $arch
Maintainer: Tarvel <support@tarvel.invalid>
Installed-Size: $size
Depends: openssh-server (>= 1:9.2), libsqlite3-0 (>= 3.40), libpq5, libc6, libstdc++6 (>= 12), passwd
Section: net
Priority: optional
Description: Tarvel Remote Support relay on OpenSSH
 The maker's relay for the Tarvel Remote Support kit: the handlers the system's
 OpenSSH sshd runs for the kit's two accounts and the engineers' account, a
 registry of sessions, engineers and the audit in SQLite (one host) or in a
 PostgreSQL database several hosts share, and the expiry timer.
CONTROL
mkdir -p "$out"
deb="$out/tarvel-relay_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
echo "$deb"
