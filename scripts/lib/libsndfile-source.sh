# Puts Debian's libsndfile source in build/deps/libsndfile, for the 32-bit Windows build of
# modhost (Debian ships no libsndfile for mingw-w64, but it ships the source). Needs a deb-src
# entry: one with the URIs, suites and components of the machine's Debian source is added when
# run as root; otherwise the command to add it is printed.
# Usage: ensure_libsndfile_source   (after sourcing scripts/lib/packages.sh), or run as
#        scripts/lib/libsndfile-source.sh --fetch   (what the win32 preset's configure step does)

libsndfile_source_dir=build/deps/libsndfile

ensure_libsndfile_source() {
  [ -f "$libsndfile_source_dir/CMakeLists.txt" ] && return 0
  ensure_packages dpkg-dev xz-utils
  local sources=/etc/apt/sources.list.d/debian.sources
  local added=/etc/apt/sources.list.d/tanvelle-deb-src.sources
  if ! apt-get source --print-uris -q libsndfile >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ] || [ ! -f "$sources" ]; then
      echo "libsndfile's source is needed for the Windows build: add a deb-src entry for Debian's" >&2
      echo "archive (Types: deb-src beside the Types: deb of $sources) and run apt-get update" >&2
      exit 2
    fi
    echo "adding the deb-src entry $added"
    # The first stanza of the machine's Debian source, as deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" } NR == 1 { sub(/Types: deb/, "Types: deb-src"); print }' "$sources" >"$added"
    apt-get update -q >/dev/null
  fi
  local download
  download=$(mktemp -d)
  echo "fetching libsndfile's source into $libsndfile_source_dir"
  (cd "$download" && apt-get source -q libsndfile >/dev/null 2>&1) || {
    echo "apt-get source libsndfile failed" >&2
    rm -rf "$download"
    exit 1
  }
  mkdir -p "$(dirname "$libsndfile_source_dir")"
  rm -rf "$libsndfile_source_dir"
  mv "$download"/libsndfile-*/ "$libsndfile_source_dir"
  rm -rf "$download"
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
