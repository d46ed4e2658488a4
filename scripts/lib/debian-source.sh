# Puts a Debian source package's tree in a folder, for the libraries the 32-bit Windows build
# of modhost needs and Debian ships for mingw-w64 only as source. Needs a deb-src entry: one
# with the URIs, suites and components of the machine's Debian source is added when run as
# root; otherwise the command to add it is printed.
# Usage (after sourcing scripts/lib/packages.sh): fetch_debian_source PACKAGE DIR [PREPARE]
# where PREPARE, if given, is a command run inside the unpacked tree before it is put in DIR.

ensure_deb_src_entry() {  # ensure_deb_src_entry PACKAGE
  apt-get source --print-uris -q "$1" >/dev/null 2>&1 && return 0
  local sources=/etc/apt/sources.list.d/debian.sources
  local added=/etc/apt/sources.list.d/tanvelle-deb-src.sources
  if [ "$(id -u)" -ne 0 ] || [ ! -f "$sources" ]; then
    echo "$1's source is needed for the Windows build: add a deb-src entry for Debian's" >&2
    echo "archive (Types: deb-src beside the Types: deb of $sources) and run apt-get update" >&2
    exit 2
  fi
  echo "adding the deb-src entry $added"
  # The first stanza of the machine's Debian source, as deb-src.
  awk 'BEGIN { RS = ""; ORS = "\n\n" } NR == 1 { sub(/Types: deb/, "Types: deb-src"); print }' "$sources" >"$added"
  apt-get update -q >/dev/null
}

fetch_debian_source() {
  local package=$1 destination=$2 prepare=${3:-}
  ensure_packages dpkg-dev xz-utils
  ensure_deb_src_entry "$package"
  local download unpacked
  download=$(mktemp -d)
  echo "fetching $package's source into $destination"
  (cd "$download" && apt-get source -q "$package" >/dev/null 2>&1) || {
    echo "apt-get source $package failed" >&2
    rm -rf "$download"
    exit 1
  }
  unpacked=$(echo "$download/$package"-*/)
  if [ -n "$prepare" ] && ! (cd "$unpacked" && "$prepare"); then
    echo "preparing $package's source failed" >&2
    rm -rf "$download"
    exit 1
  fi
  mkdir -p "$(dirname "$destination")"
  rm -rf "$destination"
  mv "$unpacked" "$destination"
  rm -rf "$download"
}
