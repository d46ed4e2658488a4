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
  wait_for_package_locks
  apt-get update -q -o "DPkg::Lock::Timeout=$package_lock_wait_seconds" >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o "DPkg::Lock::Timeout=$package_lock_wait_seconds" $list >/dev/null
}

# A machine that has just booted often runs its own apt for a while; the install waits for it
# rather than failing at once, up to this long (TANVELLE_PACKAGE_LOCK_WAIT overrides it).
package_lock_wait_seconds=${TANVELLE_PACKAGE_LOCK_WAIT:-900}
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# "PID (COMMAND)" of a process holding one of apt's and dpkg's locks, or nothing.
package_lock_holder() {
  local lock pid
  for lock in "${package_locks[@]}"; do
    pid=$(lslocks --noheadings --raw --output PID,PATH 2>/dev/null | awk -v lock="$lock" '$2 == lock { print $1; exit }')
    if [ -n "$pid" ]; then
      echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone))"
      return
    fi
  done
}

# Waits while another apt or dpkg holds the locks, saying so, and fails after the limit. The
# lock timeout passed to apt-get covers a holder that starts in between.
wait_for_package_locks() {
  local holder waited=0
  while holder=$(package_lock_holder) && [ -n "$holder" ]; do
    if [ "$waited" -ge "$package_lock_wait_seconds" ]; then
      echo "another package manager, process $holder, still holds the dpkg lock after ${package_lock_wait_seconds} s" >&2
      exit 1
    fi
    [ $((waited % 60)) -eq 0 ] && echo "waiting for the dpkg lock, held by process $holder ($waited of ${package_lock_wait_seconds} s)"
    sleep 5
    waited=$((waited + 5))
  done
}

# What a native build and its tests need (a JUnit reader for validate's --junit report, Boost's
# header-only exact integers for its product checks, RE2 for its check filters, a header-only TOML
# reader for patch files).
native_packages=(cmake make g++ libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libsndfile1-dev
                 libbenchmark-dev libvolk2-dev libeigen3-dev python3-junitparser
                 libboost-dev libre2-dev libtomlplusplus-dev)
# What the whole test command needs on top: the 32-bit Windows cross build and wine, and what
# fetches libsndfile's and RE2's sources for it (RE2's Unicode tables are made from unicode-data).
cross_packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest wine wine32:i386 dpkg-dev xz-utils
                unicode-data)
# The fuzz targets (clang with libFuzzer and the sanitizer runtimes) and the memcheck run.
fuzz_packages=(clang-14 libclang-rt-14-dev)
memcheck_packages=(valgrind)
