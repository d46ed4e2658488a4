# Installs the Debian packages a script needs, or says how to.
# Usage: ensure_packages PACKAGE...   (a name ending in :i386 needs the i386 architecture)

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      printf '%s\n' "$package"
  done
}

ensure_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  # shellcheck disable=SC2086
  local list=$(echo $missing)
  local steps="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $list"
  if printf '%s\n' "$missing" | grep -q ':i386$'; then
    steps="dpkg --add-architecture i386 && $steps"
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: $list" >&2
    echo "install them as root with: $steps" >&2
    exit 2
  fi
  echo "installing: $list"
  if printf '%s\n' "$missing" | grep -q ':i386$'; then dpkg --add-architecture i386; fi
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $list >/dev/null
}

# What a native build and its tests need (a JUnit reader for validate's --junit report, Boost's
# header-only exact integers for its product checks).
native_packages=(cmake make g++ libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libsndfile1-dev
                 libbenchmark-dev libvolk2-dev libeigen3-dev python3-junitparser
                 libboost-dev)
# What the whole test command needs on top: the 32-bit Windows cross build and wine, and what
# fetches libsndfile's source for it.
cross_packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest wine wine32:i386 dpkg-dev xz-utils)
# The fuzz targets (clang with libFuzzer and the sanitizer runtimes) and the memcheck run.
fuzz_packages=(clang-14 libclang-rt-14-dev)
memcheck_packages=(valgrind)
