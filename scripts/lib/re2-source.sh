# Puts Debian's RE2 source in build/deps/re2, for the 32-bit Windows build of modhost's check
# filters (Debian ships no RE2 for mingw-w64, but it ships the source). Debian's source leaves
# out RE2's generated Unicode tables; they are made again here from Debian's unicode-data, as
# Debian's own build does (debian-source.sh adds the deb-src entry it needs).
# Usage: scripts/lib/re2-source.sh --fetch   (what the win32 preset's configure step does)

source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"

re2_source_dir=build/deps/re2

# Inside the unpacked source: the tables Debian's source leaves out.
make_re2_unicode_tables() {
  perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
}

ensure_re2_source() {
  [ -f "$re2_source_dir/re2/unicode_groups.cc" ] && return 0
  ensure_packages perl python3 unicode-data
  fetch_debian_source re2 "$re2_source_dir" make_re2_unicode_tables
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
