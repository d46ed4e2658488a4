# Puts Debian's RE2 source in build/deps/re2, for the 32-bit Windows build of modhost's check
# filters (Debian ships no RE2 for mingw-w64, but it ships the source). Debian's source leaves
# out RE2's generated Unicode tables; they are made again here from Debian's unicode-data, as
# Debian's own build does. The deb-src entry comes from libsndfile-source.sh's rule.
# Usage: scripts/lib/re2-source.sh --fetch   (what the win32 preset's configure step does)

re2_source_dir=build/deps/re2

ensure_re2_source() {
  [ -f "$re2_source_dir/re2/unicode_groups.cc" ] && return 0
  ensure_packages dpkg-dev xz-utils perl python3 unicode-data
  if ! apt-get source --print-uris -q re2 >/dev/null 2>&1; then
    echo "RE2's source is needed for the Windows build: run scripts/lib/libsndfile-source.sh --fetch" >&2
    echo "first (as root it adds the deb-src entry both need), or add a deb-src entry yourself" >&2
    exit 2
  fi
  local download
  download=$(mktemp -d)
  echo "fetching RE2's source into $re2_source_dir"
  (cd "$download" && apt-get source -q re2 >/dev/null 2>&1) || {
    echo "apt-get source re2 failed" >&2
    rm -rf "$download"
    exit 1
  }
  local unpacked
  unpacked=$(echo "$download"/re2-*/)
  (cd "$unpacked" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc) || {
    echo "making RE2's Unicode tables failed" >&2
    rm -rf "$download"
    exit 1
  }
  mkdir -p "$(dirname "$re2_source_dir")"
  rm -rf "$re2_source_dir"
  mv "$unpacked" "$re2_source_dir"
  rm -rf "$download"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ "${1:-}" != --fetch ]; then
    echo "usage: $0 --fetch   (puts RE2's source in $re2_source_dir)" >&2
    exit 2
  fi
  cd "$(dirname "$0")/../.."
  source scripts/lib/packages.sh
  ensure_re2_source
fi
