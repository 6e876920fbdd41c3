#!/usr/bin/env bash
# Set-up check: configures a fresh build folder under strace and fails, naming them, when the
# configure touched files of Debian packages that setup.sh neither installs nor pulls in.
#
# A machine that kept packages from earlier work configures whether or not setup.sh lists them,
# so a green build there cannot show a missing install step; this check can. Every file under
# /usr, /lib or /etc that the configure opens, runs or tests with access() is mapped to its
# package (dpkg -S). A package counts as present when setup.sh lists it, when it is a dependency
# of a listed one (Depends and Pre-Depends, recursively: what apt-get installs with
# --no-install-recommends), or when it is Essential or of priority required (on every Debian).
#
# usage: tools/check_setup.sh [SETUP_SCRIPT]   (default: the setup.sh beside tools/)
# Exit codes: 0 nothing missing, 1 packages missing (named on stderr), 2 the check could not run.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SETUP="${1:-$ROOT/setup.sh}"

fail() { echo "check_setup: $*" >&2; exit 2; }
[ -r "$SETUP" ] || fail "cannot read $SETUP"
for tool in strace dpkg dpkg-query apt-cache cmake; do
  command -v "$tool" >/dev/null || fail "needs $tool (setup.sh installs it)"
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/check_setup.XXXXXX")"
[ -n "${CHECK_SETUP_KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT

# ---- the packages setup.sh installs: the words of its PACKAGES=( ... ) list, comments dropped
listed="$(sed -n '/^PACKAGES=(/,/^)/p' "$SETUP" | sed -e '1d;$d' -e 's/#.*//' | tr -s ' \t' '\n\n' | sed '/^$/d' | sort -u)"
[ -n "$listed" ] || fail "no PACKAGES=( ... ) list in $SETUP"

# ---- what a fresh configure touches
# Successful opens, executions and access() tests; a failed probe shows nothing is needed.
strace -f -qq -e trace=open,openat,openat2,execve,execveat,access,faccessat,faccessat2 \
  -o "$WORK/trace" cmake --preset default -S "$ROOT" -B "$WORK/build" >"$WORK/configure.log" 2>&1 ||
  { cat "$WORK/configure.log" >&2; fail "the configure failed (its output is above)"; }
grep -v -E '= -1 |<unfinished|resumed>' "$WORK/trace" |
  grep -o -E '"/(usr|lib|lib64|etc)/[^"]*"' | tr -d '"' | sort -u >"$WORK/paths"

# Regular files only (directories belong to many packages), each under the names dpkg may know
# it by: as traced, and resolved (links, and /lib against /usr/lib on a merged /usr).
: >"$WORK/queries"
while IFS= read -r path; do
  [ -f "$path" ] || continue
  real="$(readlink -f "$path")"
  for p in "$path" "$real"; do
    echo "$p"
    case "$p" in
      /usr/lib/*) echo "${p#/usr}" ;;
      /lib/*) echo "/usr$p" ;;
      /usr/bin/* | /usr/sbin/*) echo "${p#/usr}" ;;
      /bin/* | /sbin/*) echo "/usr$p" ;;
    esac
  done
done <"$WORK/paths" | sort -u >"$WORK/queries"

# dpkg -S answers "package[, package...]: path" (":arch" after a name); unowned files are skipped.
xargs -d '\n' -r dpkg -S <"$WORK/queries" 2>/dev/null | grep -v '^diversion by' >"$WORK/owners" || true
sed 's/: \/.*//' "$WORK/owners" | tr ',' '\n' | sed -e 's/^ *//' -e 's/:.*//' | sort -u >"$WORK/used"

# ---- what counts as present
{
  echo "$listed"
  # shellcheck disable=SC2086
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $listed 2>/dev/null | grep -v '^ ' | tr -d '<>' | sed 's/:.*//'
  dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" { print $1 }'
  # Read by the C library whenever it is there (locale.alias for any locale setting), needed by nothing.
  echo locales
} | sort -u >"$WORK/present"

missing="$(comm -23 "$WORK/used" "$WORK/present")"
if [ -n "$missing" ]; then
  echo "check_setup: the configure uses packages that $(basename "$SETUP") does not install:" >&2
  while IFS= read -r pkg; do
    example="$(grep -E "^([^:]*, )?$pkg(:[a-z0-9]+)?(, [^:]*)?: " "$WORK/owners" | head -n 1 | sed 's/.*: //' || true)"
    echo "  $pkg (for $example)" >&2
  done <<<"$missing"
  exit 1
fi
echo "check_setup: every package the configure uses is installed by $(basename "$SETUP") ($(wc -l <"$WORK/used") packages used)"
