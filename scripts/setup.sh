#!/usr/bin/env bash
# Prepares this machine for building and testing the kit:
#   1. installs Debian's packages that the build and the tests need;
#   2. fetches libssh (trixie, with Debian's patches) and libzip (bookworm)
#      source packages through a private apt configuration;
#   3. builds static libssh (with our patches from scripts/patches/libssh) for
#      Linux and Windows, static libzip and
#      GoogleTest for Windows into a cache outside the source tree;
#   4. makes a Debian trixie root with trixie's Wine 10, in which the Windows
#      tests run (bookworm's Wine 8 hides the owners of listeners), and
#      initialises the Wine prefix there;
#   5. makes a Debian bookworm root with openssh-server, a fresh server for the
#      relay package's install test and its three-host test (tests/relay-install,
#      tests/relay-hosts).
# Every step leaves a stamp; a second run with everything in place takes a
# moment. Sources and the Wine root come from the Debian mirror of this machine's
# own apt sources (scripts/setup-apt.sh); without one the set-up stops. Run as root (or with sudo available for the package step).
#
# Environment:
#   TARV_DEPS        cache folder (default: $HOME/.cache/tarvel-kit)
#   TARV_JOBS        parallel build jobs (default: nproc)
#   TARV_WINEPREFIX  Wine prefix to initialise (default: $TARV_DEPS/wineprefix10; the
#                    tests use their build tree's own, see scripts/wine-run)
#   TARV_FUZZ_TOOLS  1: also the compiler of `make fuzz` (clang 19 with libFuzzer)
#
# `setup.sh --check` changes nothing: it exits 0 when a complete run of this very recipe left its
# stamp, else it says "run make setup" and exits 1. make build and make test start with it.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS=${TARV_DEPS:-$HOME/.cache/tarvel-kit}
JOBS=${TARV_JOBS:-$(nproc)}
TOOLCHAIN=$ROOT/cmake/toolchain-mingw.cmake
MINGW_SYSROOT=/usr/x86_64-w64-mingw32

LIBSSH_VERSION=0.11.5-0+deb13u1 # trixie
LIBSSH_SUITE=trixie
LIBZIP_SUITE=bookworm
GTEST_SRC=/usr/src/googletest

# The root the Windows tests run in (see scripts/wine-run). Bump WINE_ROOT_RECIPE
# when anything about how the root is made changes; the root is then made anew.
WINE_ROOT=$DEPS/trixie-root
WINE_ROOT_SUITE=trixie
WINE_ROOT_RECIPE=2
# wine, wine64: Wine 10, 64-bit only. procps: wine-run looks for the server
# with pgrep. GnuTLS: WinHTTP's TLS. The X11 libraries Wine's display driver
# loads at run time, and fonts with Cyrillic (Wine reads them in the root). locales: the
# Russian locale wine-run runs Wine in.
WINE_ROOT_PACKAGES=(
  wine wine64 procps libgnutls30t64 locales
  libxcursor1 libxi6 libxrandr2 libxinerama1 libxcomposite1 libxxf86vm1 libxrender1 libxfixes3
  fonts-wine fonts-dejavu-core
)

# The fresh Debian 12 server the relay package's install test runs in (tests/relay-install):
# copied per run, the package installed into the copy with dpkg. Bump RELAY_ROOT_RECIPE when
# anything about how the root is made changes. openssh-server and libsqlite3-0: the package's
# dependencies (a fresh server has sshd; the test installs no packages from a mirror); procps:
# ps, for whoever looks into a failed run.
RELAY_ROOT=$DEPS/bookworm-root
RELAY_ROOT_SUITE=bookworm
RELAY_ROOT_RECIPE=2
RELAY_ROOT_PACKAGES=(openssh-server libsqlite3-0 libpq5 procps)

# zipcmp, zipmerge, ziptool: Debian's libzip package file names them and fails without them.
# postgresql: the shared registry's server in the tests; haproxy: the balancer in front of the
# three relay hosts of tests/relay-hosts.
PACKAGES=(
  cmake ninja-build g++ pkg-config make
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  debootstrap
  adb openssh-server openssh-client
  libgcrypt20-dev libgpg-error-dev libzip-dev zlib1g-dev libcurl4-openssl-dev
  zipcmp zipmerge ziptool
  nlohmann-json3-dev libstb-dev googletest libgtest-dev libgmock-dev
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libz-mingw-w64-dev
  unicode-data dpkg-dev xz-utils patch
  xvfb xauth x11-utils xdotool imagemagick
  python3 netcat-openbsd procps util-linux
  vde2 iproute2
  libsqlite3-dev libpq-dev postgresql haproxy
  osslsigncode openssl
)
# Only `make fuzz` needs clang: bookworm's clang 14 cannot compile libstdc++ 12's <expected>.
if [[ ${TARV_FUZZ_TOOLS:-0} == 1 ]]; then
  PACKAGES+=(clang-19 libclang-rt-19-dev)
fi

log() { printf '[setup] %s\n' "$*" >&2; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

# apt_busy, archive_uri: the machine's own apt.
# shellcheck source=scripts/setup-apt.sh
source "$ROOT/scripts/setup-apt.sh"

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then SUDO=(sudo); fi
fi

# A stamp holds the recipe key that produced a step; a changed key redoes it.
stamp_ok() { [[ -f $DEPS/stamps/$1 && $(<"$DEPS/stamps/$1") == "$2" ]]; }
stamp_set() { printf '%s' "$2" >"$DEPS/stamps/$1"; }

# What a complete run depends on; a change to any of it makes the set-up out of date.
setup_key() {
  (cd "$ROOT" && sha256sum scripts/setup.sh scripts/setup-apt.sh scripts/patches/libssh/*.patch \
    cmake/toolchain-mingw.cmake server/packaging/ensure-accounts.sh) | sha256sum | cut -c1-32
}

setup_ready() {
  local want
  want=$(setup_key)
  stamp_ok ready "$want" && [[ -f $DEPS/linux/lib/libssh.a && -f $DEPS/windows/lib/libssh.a ]] &&
    [[ -x $WINE_ROOT/usr/lib/wine/wine64 && -x $RELAY_ROOT/usr/sbin/sshd ]]
}

if [[ ${1:-} == --check ]]; then
  setup_ready && exit 0
  log "this machine is not set up for this checkout (cache: $DEPS): run make setup"
  exit 1
fi
[[ $# -eq 0 ]] || die "usage: scripts/setup.sh [--check]"

mkdir -p "$DEPS"/{stamps,src,build,linux,windows}

# ---------------------------------------------------------------- packages

wait_for_apt() {
  local waited=0
  while apt_busy; do
    ((waited % 30 == 0)) && log "waiting for another apt/dpkg run to finish"
    sleep 2
    waited=$((waited + 2))
    ((waited < 1800)) || die "apt/dpkg still busy after 30 minutes"
  done
}

apt_lists_fresh() {
  # Fresh enough when package lists exist and are less than a day old.
  local newest
  newest=$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mmin -1440 -print -quit 2>/dev/null)
  [[ -n $newest ]]
}

apt_install() {
  wait_for_apt
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get -y -q \
    -o DPkg::Lock::Timeout=1200 install "$@"
}

apt_update() {
  wait_for_apt
  "${SUDO[@]}" apt-get -q -o DPkg::Lock::Timeout=1200 update
}

install_packages() {
  local installed missing=() p
  installed=$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}\n' 2>/dev/null |
    awk -F'|' '$1 ~ /^ii/ {print $2}')
  for p in "${PACKAGES[@]}"; do
    grep -qxF "$p" <<<"$installed" || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  log "installing: ${missing[*]}"
  apt_lists_fresh || apt_update
  if ! apt_install "${missing[@]}"; then
    log "install failed; refreshing package lists and retrying"
    apt_update
    apt_install "${missing[@]}"
  fi
}

# ------------------------------------------------ private apt for sources

APTDIR=$DEPS/apt

signing_keyrings() {
  # debian-archive-keyring.gpg carries the trixie keys on current bookworm;
  # the per-release files are listed too in case it does not.
  local k out=()
  for k in /usr/share/keyrings/debian-archive-keyring.gpg \
    /usr/share/keyrings/debian-archive-trixie-automatic.gpg \
    /usr/share/keyrings/debian-archive-trixie-stable.gpg \
    /usr/share/keyrings/debian-archive-bookworm-automatic.gpg \
    /usr/share/keyrings/debian-archive-bookworm-stable.gpg; do
    [[ -f $k ]] && out+=("$k")
  done
  ((${#out[@]})) || die "no Debian archive keyring in /usr/share/keyrings"
  printf '%s' "${out[*]}"
}

APT_OPTS=()
private_apt() {
  local uri keys key
  uri=$(archive_uri) || die "no package mirror: the sources come from this machine's own apt mirror"
  keys=$(signing_keyrings)
  mkdir -p "$APTDIR"/{sources.list.d,preferences.d,lists/partial,cache/archives/partial,state}
  : >"$APTDIR/sources.list"
  : >"$APTDIR/status"
  cat >"$APTDIR/sources.list.d/tarv-src.sources" <<EOF
Types: deb-src
URIs: $uri
Suites: $LIBSSH_SUITE $LIBZIP_SUITE
Components: main
Signed-By: $keys
EOF
  APT_OPTS=(
    -o "Dir::Etc::SourceList=$APTDIR/sources.list"
    -o "Dir::Etc::SourceParts=$APTDIR/sources.list.d"
    -o "Dir::Etc::Preferences=$APTDIR/preferences"
    -o "Dir::Etc::PreferencesParts=$APTDIR/preferences.d"
    -o "Dir::State=$APTDIR/state"
    -o "Dir::State::Lists=$APTDIR/lists"
    -o "Dir::State::status=$APTDIR/status"
    -o "Dir::Cache=$APTDIR/cache"
    -o "APT::Sandbox::User=root"
    -o "Acquire::Languages=none"
    -o "APT::Get::Only-Source=true"
  )
  key="$uri|$LIBSSH_SUITE $LIBZIP_SUITE|$keys"
  if ! stamp_ok private-apt "$key"; then
    log "updating private source lists ($uri: $LIBSSH_SUITE, $LIBZIP_SUITE)"
    apt-get -q "${APT_OPTS[@]}" update >&2
    stamp_set private-apt "$key"
  fi
}

source_versions() {
  apt-cache "${APT_OPTS[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -uV
}

# fetch_source NAME SELECTOR DEST: apt-get source into DEST (once).
fetch_source() {
  local name=$1 selector=$2 dest=$3 dir
  if [[ -f $dest/.tarv-extracted ]]; then return 0; fi
  rm -rf "$dest" "$dest.tmp"
  mkdir -p "$dest.tmp"
  log "fetching source package $selector"
  (cd "$dest.tmp" && apt-get -q "${APT_OPTS[@]}" source "$selector" >&2)
  dir=$(find "$dest.tmp" -mindepth 1 -maxdepth 1 -type d -name "$name-*" -print -quit)
  [[ -n $dir ]] || die "no source folder for $selector"
  mv "$dir" "$dest"
  rm -rf "$dest.tmp"
  touch "$dest/.tarv-extracted"
}

LIBSSH_SRC=
LIBZIP_SRC=
need_sources() {
  local ssh_ver="" zip_ver="" versions
  # Quick path: both trees already extracted for the wanted versions.
  if [[ -f $DEPS/stamps/libssh-version && -f $DEPS/stamps/libzip-version ]]; then
    read -r versions ssh_ver <"$DEPS/stamps/libssh-version" || true
    [[ $versions == "$LIBSSH_VERSION" ]] || ssh_ver=""
    zip_ver=$(<"$DEPS/stamps/libzip-version")
    if [[ -n $ssh_ver && -f $DEPS/src/libssh_$ssh_ver/.tarv-extracted &&
      -f $DEPS/src/libzip_$zip_ver/.tarv-extracted ]]; then
      LIBSSH_SRC=$DEPS/src/libssh_$ssh_ver
      LIBZIP_SRC=$DEPS/src/libzip_$zip_ver
      return 0
    fi
  fi
  private_apt
  versions=$(source_versions libssh)
  if ! grep -qxF "$LIBSSH_VERSION" <<<"$versions"; then
    log "libssh $LIBSSH_VERSION not listed; refreshing the private source lists"
    apt-get -q "${APT_OPTS[@]}" update >&2
    versions=$(source_versions libssh)
  fi
  ssh_ver=$LIBSSH_VERSION
  if ! grep -qxF "$ssh_ver" <<<"$versions"; then
    log "libssh $ssh_ver not in $LIBSSH_SUITE; available: $(tr '\n' ' ' <<<"$versions")"
    ssh_ver=$(grep -E '^0\.11\.' <<<"$versions" | tail -n1 || true)
    [[ -n $ssh_ver ]] || die "no libssh 0.11.x source in $LIBSSH_SUITE"
    log "WARNING: using libssh $ssh_ver instead of $LIBSSH_VERSION"
  fi
  fetch_source libssh "libssh=$ssh_ver" "$DEPS/src/libssh_$ssh_ver"
  printf '%s %s' "$LIBSSH_VERSION" "$ssh_ver" >"$DEPS/stamps/libssh-version"
  LIBSSH_SRC=$DEPS/src/libssh_$ssh_ver

  # The version apt picks for libzip/bookworm, read off its .dsc file name.
  zip_ver=$(apt-get -qq "${APT_OPTS[@]}" source --print-uris "libzip/$LIBZIP_SUITE" 2>/dev/null |
    awk '$2 ~ /^libzip_.*\.dsc$/ {v = $2; sub(/^libzip_/, "", v); sub(/\.dsc$/, "", v); print v; exit}')
  [[ -n $zip_ver ]] || die "no libzip source in $LIBZIP_SUITE"
  fetch_source libzip "libzip=$zip_ver" "$DEPS/src/libzip_$zip_ver"
  printf '%s' "$zip_ver" >"$DEPS/stamps/libzip-version"
  LIBZIP_SRC=$DEPS/src/libzip_$zip_ver
}

# ------------------------------------------------------------------ builds

# cmake_build STEP KEY SRC PREFIX CHECKFILE CMAKE-ARGS...
cmake_build() {
  local step=$1 key=$2 src=$3 prefix=$4 check=$5
  shift 5
  if stamp_ok "$step" "$key" && [[ -e $check ]]; then return 0; fi
  local bdir=$DEPS/build/$step
  log "building $step"
  rm -rf "$bdir"
  cmake -S "$src" -B "$bdir" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    "$@" >"$bdir.log" 2>&1 || { tail -n 40 "$bdir.log" >&2; die "configure of $step failed (log: $bdir.log)"; }
  cmake --build "$bdir" -j "$JOBS" >>"$bdir.log" 2>&1 || { tail -n 40 "$bdir.log" >&2; die "build of $step failed (log: $bdir.log)"; }
  cmake --install "$bdir" >>"$bdir.log" 2>&1 || { tail -n 40 "$bdir.log" >&2; die "install of $step failed (log: $bdir.log)"; }
  [[ -e $check ]] || die "$step did not install $check"
  rm -rf "$bdir"
  stamp_set "$step" "$key"
}

# WITH_SERVER stays on although the kit is a client: libssh compiles the forwarded-channel
# callback and ssh_send_keepalive only with it, and the tunnel needs both.
LIBSSH_FLAGS=(
  -DWITH_GCRYPT=ON -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIB=OFF
  -DWITH_EXAMPLES=OFF -DWITH_SERVER=ON -DWITH_GSSAPI=OFF -DWITH_ZLIB=OFF
  -DWITH_NACL=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DSERVER_TESTING=OFF
  -DWITH_SYMBOL_VERSIONING=OFF -DWITH_PCAP=OFF
)
LIBZIP_FLAGS=(
  -DBUILD_SHARED_LIBS=OFF
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
  -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  "-DZLIB_INCLUDE_DIR=$MINGW_SYSROOT/include"
  "-DZLIB_LIBRARY=$MINGW_SYSROOT/lib/libz.a"
)
GTEST_FLAGS=(
  -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
)

# Our own libssh patches (scripts/patches/libssh, applied in name order on top of Debian's) go
# into a copy of the source, made anew whenever a patch changes; LIBSSH_PATCHED names it and
# LIBSSH_PATCH_SUMS, the patches' digests, goes into the build stamps.
LIBSSH_PATCHED=
LIBSSH_PATCH_SUMS=
patch_libssh() {
  local patches=("$ROOT"/scripts/patches/libssh/*.patch) p tmp
  [[ -e ${patches[0]} ]] || die "no patches in $ROOT/scripts/patches/libssh"
  LIBSSH_PATCH_SUMS=$(sha256sum "${patches[@]}" | awk '{printf "%s%s", sep, substr($1, 1, 16); sep = ","}')
  LIBSSH_PATCHED=$LIBSSH_SRC+tarv
  if [[ -f $LIBSSH_PATCHED/.tarv-patched && $(<"$LIBSSH_PATCHED/.tarv-patched") == "$LIBSSH_PATCH_SUMS" ]]; then
    return 0
  fi
  log "applying ${#patches[@]} libssh patches"
  tmp=$LIBSSH_PATCHED.tmp
  rm -rf "$tmp" "$LIBSSH_PATCHED"
  cp -a "$LIBSSH_SRC" "$tmp"
  for p in "${patches[@]}"; do
    patch -d "$tmp" -p1 --batch --forward --quiet <"$p" || die "libssh patch $(basename "$p") does not apply"
  done
  printf '%s' "$LIBSSH_PATCH_SUMS" >"$tmp/.tarv-patched"
  mv "$tmp" "$LIBSSH_PATCHED"
}

build_all() {
  local tc_sum gtest_ver mingw_ver
  tc_sum=$(md5sum "$TOOLCHAIN" | cut -c1-12)
  mingw_ver=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || echo none)
  gtest_ver=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)
  local gcc_ver
  gcc_ver=$(dpkg-query -W -f='${Version}' g++ 2>/dev/null || echo none)
  local ssh_tag zip_tag
  patch_libssh
  ssh_tag="$(basename "$LIBSSH_SRC")+$LIBSSH_PATCH_SUMS"
  zip_tag=$(basename "$LIBZIP_SRC")

  cmake_build libssh-linux "$ssh_tag|$gcc_ver|${LIBSSH_FLAGS[*]}" \
    "$LIBSSH_PATCHED" "$DEPS/linux" "$DEPS/linux/lib/libssh.a" \
    "${LIBSSH_FLAGS[@]}" -DCMAKE_POSITION_INDEPENDENT_CODE=ON

  cmake_build libssh-windows "$ssh_tag|$mingw_ver|$tc_sum|${LIBSSH_FLAGS[*]}" \
    "$LIBSSH_PATCHED" "$DEPS/windows" "$DEPS/windows/lib/libssh.a" \
    "${LIBSSH_FLAGS[@]}" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"

  cmake_build libzip-windows "$zip_tag|$mingw_ver|$tc_sum|${LIBZIP_FLAGS[*]}" \
    "$LIBZIP_SRC" "$DEPS/windows" "$DEPS/windows/lib/libzip.a" \
    "${LIBZIP_FLAGS[@]}" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"

  cmake_build gtest-windows "googletest-$gtest_ver|$mingw_ver|$tc_sum|${GTEST_FLAGS[*]}" \
    "$GTEST_SRC" "$DEPS/windows" "$DEPS/windows/lib/libgmock.a" \
    "${GTEST_FLAGS[@]}" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"
}

# -------------------------------------------------------------------- wine

root_keyring() {
  local k
  for k in /usr/share/keyrings/debian-archive-trixie-stable.gpg \
    /usr/share/keyrings/debian-archive-keyring.gpg; do
    [[ -f $k ]] && { printf '%s' "$k"; return 0; }
  done
  return 1
}

# The trixie root, made with debootstrap from this machine's Debian archive
# into a temporary folder and renamed into place only when complete.
make_wine_root() {
  local key uri keyring tmp=$WINE_ROOT.tmp old=$WINE_ROOT.old log=$DEPS/build/trixie-root.log
  local t0=$SECONDS
  key="$WINE_ROOT_RECIPE|$WINE_ROOT_SUITE|minbase|${WINE_ROOT_PACKAGES[*]}"
  if stamp_ok trixie-root "$key" && [[ -f $WINE_ROOT/etc/tarv-root &&
    $(<"$WINE_ROOT/etc/tarv-root") == "$key" && -x $WINE_ROOT/usr/lib/wine/wine64 ]]; then
    return 0
  fi
  command -v debootstrap >/dev/null || die "debootstrap missing (package debootstrap)"
  keyring=$(root_keyring) || die "no Debian archive keyring for $WINE_ROOT_SUITE in /usr/share/keyrings"
  uri=$(archive_uri) || die "no package mirror: the Wine root comes from this machine's own apt mirror"
  log "making the Wine root $WINE_ROOT ($WINE_ROOT_SUITE from $uri; a few minutes, once)"
  rm -rf --one-file-system "$tmp"
  # Its own mount namespace: the /proc and /sys that debootstrap mounts in the
  # new root go with it, even when it is interrupted.
  if ! unshare --mount --propagation private -- debootstrap --variant=minbase --arch=amd64 \
    --components=main --keyring="$keyring" --include="$(
      IFS=,
      printf '%s' "${WINE_ROOT_PACKAGES[*]}"
    )" "$WINE_ROOT_SUITE" "$tmp" "$uri" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    die "could not make the Wine root with debootstrap (log: $log); the Windows tests need trixie's Wine 10"
  fi
  [[ -x $tmp/usr/lib/wine/wine64 && -x $tmp/usr/lib/wine/wineserver64 ]] ||
    die "the Wine root has no /usr/lib/wine/wine64 or wineserver64 (log: $log)"
  chroot "$tmp" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 >>"$log" 2>&1 ||
    die "could not make the Russian locale in the Wine root (log: $log)"
  # Loopback names for the programs in it; no package lists or archives kept.
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$tmp/etc/hosts"
  rm -rf "$tmp"/var/cache/apt/archives/*.deb "$tmp"/var/lib/apt/lists/*_Packages* \
    "$tmp"/var/lib/apt/lists/*Release*
  printf '%s' "$key" >"$tmp/etc/tarv-root"
  rm -rf --one-file-system "$old"
  [[ -e $WINE_ROOT ]] && mv "$WINE_ROOT" "$old"
  mv "$tmp" "$WINE_ROOT"
  rm -rf --one-file-system "$old"
  stamp_set trixie-root "$key"
  log "Wine root ready in $((SECONDS - t0)) s ($(du -sh "$WINE_ROOT" | cut -f1))"
}

# The relay's server root, made like the Wine root. Its sshd host keys are removed: each test run
# makes its own in its copy, so no two runs share a host key.
make_relay_root() {
  local key uri keyring tmp=$RELAY_ROOT.tmp old=$RELAY_ROOT.old log=$DEPS/build/bookworm-root.log
  local t0=$SECONDS
  key="$RELAY_ROOT_RECIPE|$RELAY_ROOT_SUITE|minbase|${RELAY_ROOT_PACKAGES[*]}"
  if stamp_ok bookworm-root "$key" && [[ -f $RELAY_ROOT/etc/tarv-root &&
    $(<"$RELAY_ROOT/etc/tarv-root") == "$key" && -x $RELAY_ROOT/usr/sbin/sshd ]]; then
    return 0
  fi
  command -v debootstrap >/dev/null || die "debootstrap missing (package debootstrap)"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [[ -f $keyring ]] || die "no Debian archive keyring $keyring"
  uri=$(archive_uri) || die "no package mirror: the relay's root comes from this machine's own apt mirror"
  log "making the relay's server root $RELAY_ROOT ($RELAY_ROOT_SUITE from $uri; a few minutes, once)"
  rm -rf --one-file-system "$tmp"
  if ! unshare --mount --propagation private -- debootstrap --variant=minbase --arch=amd64 \
    --components=main --keyring="$keyring" --include="$(
      IFS=,
      printf '%s' "${RELAY_ROOT_PACKAGES[*]}"
    )" "$RELAY_ROOT_SUITE" "$tmp" "$uri" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    die "could not make the relay's root with debootstrap (log: $log)"
  fi
  [[ -x $tmp/usr/sbin/sshd ]] || die "the relay's root has no /usr/sbin/sshd (log: $log)"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$tmp/etc/hosts"
  rm -f "$tmp"/etc/ssh/ssh_host_*
  rm -rf "$tmp"/var/cache/apt/archives/*.deb "$tmp"/var/lib/apt/lists/*_Packages* \
    "$tmp"/var/lib/apt/lists/*Release*
  printf '%s' "$key" >"$tmp/etc/tarv-root"
  rm -rf --one-file-system "$old"
  [[ -e $RELAY_ROOT ]] && mv "$RELAY_ROOT" "$old"
  mv "$tmp" "$RELAY_ROOT"
  rm -rf --one-file-system "$old"
  stamp_set bookworm-root "$key"
  log "relay root ready in $((SECONDS - t0)) s ($(du -sh "$RELAY_ROOT" | cut -f1))"
}

# The root, then the prefix in it: quick when both are ready; otherwise (first
# time) mostly downloading and waiting, so it runs beside the builds.
WINE_PID=
wine_prefix_start() {
  (
    make_relay_root
    make_wine_root
    TARV_DEPS=$DEPS "$ROOT/scripts/wine-run" --init
  ) &
  WINE_PID=$!
}
wine_prefix_wait() {
  wait "$WINE_PID" || die "setting up the relay's root, the Wine root or the prefix failed"
}

# -------------------------------------------------------------------- main

start=$SECONDS
install_packages
"${SUDO[@]}" "$ROOT/server/packaging/ensure-accounts.sh"
[[ -d $GTEST_SRC ]] || die "$GTEST_SRC missing (package googletest)"
wine_prefix_start
need_sources
build_all
wine_prefix_wait
printf '%s' "$(setup_key)" >"$DEPS/stamps/ready"
log "ready in $((SECONDS - start)) s (cache: $DEPS)"
