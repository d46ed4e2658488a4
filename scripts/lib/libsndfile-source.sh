# Puts Debian's libsndfile source in build/deps/libsndfile, for the 32-bit Windows build of
# modhost (Debian ships no libsndfile for mingw-w64, but it ships the source; see
# debian-source.sh for the deb-src entry it needs).
# Usage: ensure_libsndfile_source   (after sourcing scripts/lib/packages.sh), or run as
#        scripts/lib/libsndfile-source.sh --fetch   (what the win32 preset's configure step does)

source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"

libsndfile_source_dir=build/deps/libsndfile

ensure_libsndfile_source() {
  [ -f "$libsndfile_source_dir/CMakeLists.txt" ] && return 0
  fetch_debian_source libsndfile "$libsndfile_source_dir"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ "${1:-}" != --fetch ]; then
    echo "usage: $0 --fetch   (puts libsndfile's source in $libsndfile_source_dir)" >&2
    exit 2
  fi
  cd "$(dirname "$0")/../.."
  source scripts/lib/packages.sh
  ensure_libsndfile_source
fi
