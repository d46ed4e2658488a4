/*
 * Sets the bounds a child process runs within and words the message when one is met. The child
 * calls applyChildLimits on itself; later limitSignalText works out from the ending signal, the
 * CPU time used and the caller's own limits which bound it was. Both must be given the same
 * figures and round the CPU time alike, or the message names a limit that was not set.
 */
#include "host_kit/child_limits.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {
uint64_t memoryLimit = defaultChildMemoryBytes;
}  // namespace

uint64_t childMemoryLimit() { return memoryLimit; }
void setChildMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }

uint64_t windowsChildMemoryBound(uint64_t bytes) { return bytes < windowsChildMemoryMost ? bytes : windowsChildMemoryMost; }

std::string memoryLimitText(uint64_t bytes) {
  return "its memory reached the limit of " + bytesText(bytes) + " (--memory-limit)";
}

// GCC announces a sanitizer by macro, Clang through __has_feature. That test sits in a nested #if
// because a preprocessor without __has_feature could not parse it.
bool memoryLimitEnforced() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

std::string bytesText(uint64_t bytes) {
  static const char* const units[] = {"TiB", "GiB", "MiB", "KiB"};
  for (int k = 0; k < 4; ++k) {
    const uint64_t unit = uint64_t{1} << (10 * (4 - k));
    // Only a unit that divides evenly is used, so nothing is rounded: 1.5 GiB reads "1536 MiB".
    // The first test keeps 0 from reading "0 TiB".
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + units[k];
  }
  return std::to_string(bytes) + " bytes";
}

uint64_t parsedByteSize(const std::string& text) {
  // strtoull would skip leading blanks and take a sign, turning "-1" into a huge number, so the
  // text must start with a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  int shift = 0;
  if (*end != 0) {
    switch (*end) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      case 'T': case 't': shift = 40; break;
      default: return 0;
    }
    // The rest of the suffix is optional and changes nothing: "4G", "4Gi", "4GB" and "4GiB" are
    // the same size.
    ++end;
    if (*end == 'i') ++end;
    if (*end == 'B' || *end == 'b') ++end;
    if (*end != 0) return 0;
  }
  // Checked before shifting, which would drop the high bits: with T the largest number is
  // 16777215, and 16777216T gives 0.
  if (number > (UINT64_MAX >> shift)) return 0;
  return static_cast<uint64_t>(number) << shift;
}

#if !defined(_WIN32)

void applyChildLimits(uint64_t memoryBytes, double cpuSeconds, uint64_t fileBytes) {
  const auto lower = [](int resource, uint64_t bound) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(bound);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return;  // lower already
    // Only the soft limit comes down. The hard one stays above it where it can, so that the CPU
    // limit shows as SIGXCPU and not as a SIGKILL.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) limit.rlim_cur = wanted;
    setrlimit(resource, &limit);
  };
  if (memoryBytes > 0 && memoryLimitEnforced()) lower(RLIMIT_AS, memoryBytes);
  // The system counts whole seconds, so the time is rounded up and given one more: 2.5 becomes 4.
  if (cpuSeconds > 0) lower(RLIMIT_CPU, static_cast<uint64_t>(std::ceil(cpuSeconds)) + 1);
  if (fileBytes > 0) lower(RLIMIT_FSIZE, fileBytes);
}

ProcessMemory memoryOf(int pid) {
  char path[64], text[160];
  std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return {};
  text[n] = 0;
  unsigned long long size = 0, resident, shared, code, library, data = 0;
  // statm counts in pages. The four fields between size and data are read just to reach the sixth.
  if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &code, &library, &data) != 6) return {};
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return {static_cast<uint64_t>(size) * page, static_cast<uint64_t>(data) * page};
}

std::string limitSignalText(int signal, double cpuUsed, double cpuSeconds, uint64_t fileBytes) {
  if (signal == SIGXCPU || signal == SIGKILL) {
    rlimit limit{};
    // These are the calling process's limits, standing for what the child inherited.
    getrlimit(RLIMIT_CPU, &limit);
    const double ours = cpuSeconds > 0 ? std::ceil(cpuSeconds) + 1 : 0.0;
    // With a timeout of 60 `ours` is 61, so an inherited 30 is the one met first and the one
    // named.
    const bool inherited = limit.rlim_cur != RLIM_INFINITY && (ours == 0 || static_cast<double>(limit.rlim_cur) < ours);
    // For a bound of 61 s, a SIGKILL counts as the limit's from 54.8 s of CPU time on.
    const double bound = inherited ? static_cast<double>(limit.rlim_cur) : ours;
    // A SIGKILL well short of the limit was someone else's. (The usage the system reports is
    // counted in ticks, and under load falls short of the time its limit is checked against.)
    if (signal == SIGKILL && (bound == 0 || cpuUsed < bound * 0.9 - 0.1)) return "";
    if (bound == 0) return "a CPU time limit was reached (SIGXCPU)";
    char text[96];
    std::snprintf(text, sizeof text, "the CPU time limit of %g s%s was reached (SIGXCPU)",
                  inherited ? static_cast<double>(limit.rlim_cur) : ours, inherited ? " (ulimit -t)" : " (--timeout)");
    return text;
  }
  if (signal == SIGXFSZ) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const bool inherited = fileBytes == 0 || (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < fileBytes);
    // No figure is known here, neither from the run nor from this process's own limit, so the text
    // gives none.
    if (inherited && limit.rlim_cur == RLIM_INFINITY) return "a file size limit was reached (SIGXFSZ)";
    if (!inherited) return "the file size limit of " + bytesText(fileBytes) + " was reached (SIGXFSZ)";
    return "the file size limit of " + bytesText(static_cast<uint64_t>(limit.rlim_cur)) +
           " (ulimit -f) was reached (SIGXFSZ)";
  }
  return "";
}

#endif
