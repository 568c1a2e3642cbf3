# shellcheck shell=bash
# The machine's own apt, as scripts/setup.sh uses it; sourced, never run. Nothing here changes
# the machine. apt's own configuration (APT_CONFIG included) says where the sources are.

# 0 while another package manager runs. The kernel keeps 15 characters of a process name, so
# the whole command line is matched: its program, with or without a folder, then a blank or
# its end. unattended-upgrade is a Python script; its -shutdown helper waits all day and does
# not count.
apt_busy() {
  pgrep -f '^([^ ]*/)?(apt|apt-get|aptitude|dpkg)( |$)|^[^ ]*python3[^ ]* [^ ]*/unattended-upgrade( |$)' \
    >/dev/null
}

# The machine's release (VERSION_CODENAME of /etc/os-release), or nothing.
apt_codename() {
  (
    # shellcheck disable=SC1091
    . /etc/os-release 2>/dev/null && printf '%s' "${VERSION_CODENAME:-}"
  )
}

# Prints the URI of each enabled deb or deb-src entry of the machine's sources whose suites hold
# SUITE exactly (the release's main archive, not its -security or -updates ones, nor a third
# party's archive), in the order apt reads them: sources.list, then the parts in name order.
# One-line (.list) and deb822 (.sources) files; options in [ ] and comments are passed over.
apt_sources_for() {
  local suite=$1 list parts f
  list=/etc/apt/sources.list parts=/etc/apt/sources.list.d/
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d 2>/dev/null)"
  {
    [[ -f $list ]] && awk -v suite="$suite" -f <(apt_list_awk) "$list"
    for f in "$parts"*.list; do
      [[ -f $f ]] && awk -v suite="$suite" -f <(apt_list_awk) "$f"
    done
    for f in "$parts"*.sources; do
      [[ -f $f ]] && awk -v suite="$suite" -f <(apt_deb822_awk) "$f"
    done
  } 2>/dev/null
}

apt_list_awk() {
  cat <<'AWK'
{ sub(/#.*/, "") }
$1 == "deb" || $1 == "deb-src" {
  line = $0
  sub(/^[ \t]*deb(-src)?[ \t]+/, "", line)
  if (line ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", line)
  n = split(line, f, /[ \t]+/)
  if (n >= 2 && f[2] == suite) print f[1]
}
AWK
}

apt_deb822_awk() {
  cat <<'AWK'
function flush() {
  if (enabled && types && hit) for (i = 1; i <= nu; i++) print uris[i]
  enabled = 1; types = 0; hit = 0; nu = 0
}
BEGIN { flush() }
/^[ \t]*#/ { next }
/^[ \t]*$/ { flush(); next }
{
  key = tolower($1)
  if (key == "types:") for (i = 2; i <= NF; i++) if ($i == "deb" || $i == "deb-src") types = 1
  if (key == "uris:") for (i = 2; i <= NF; i++) uris[++nu] = $i
  if (key == "suites:") for (i = 2; i <= NF; i++) if ($i == suite) hit = 1
  if (key == "enabled:" && tolower($2) == "no") enabled = 0
}
END { flush() }
AWK
}

# The Debian archive to fetch sources and the Wine root from: the first of the machine's own
# entries for its release that debootstrap can use (http, https or file). Nothing found: 1,
# with the reason on standard error. There is no built-in default.
archive_uri() {
  local codename uri
  codename=$(apt_codename)
  if [[ -z $codename ]]; then
    echo "no VERSION_CODENAME in /etc/os-release: cannot tell this machine's Debian release" >&2
    return 1
  fi
  while IFS= read -r uri; do
    if [[ $uri =~ ^(https?|file):// ]]; then
      printf '%s' "${uri%/}"
      return 0
    fi
  done < <(apt_sources_for "$codename")
  echo "no Debian archive for $codename (http, https or file) in this machine's apt sources" \
    "(/etc/apt/sources.list, /etc/apt/sources.list.d/*.list and *.sources): add the mirror" \
    "this machine should use there" >&2
  return 1
}
