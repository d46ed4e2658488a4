/*
 * Loops over the system's read and write until a buffer or stream is through. readOnce and
 * writeOnce may move less than asked, and writeAll and readSome retry on EINTR. copyAll joins
 * those two through a 64 KiB stack buffer.
 */
#include "host_kit/file_descriptors.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
// The C runtime's calls take an unsigned count: a gigabyte at a time stays well inside it.
constexpr size_t largestCall = size_t{1} << 30;
int64_t readOnce(int fd, char* data, size_t size) { return _read(fd, data, static_cast<unsigned>(size < largestCall ? size : largestCall)); }
int64_t writeOnce(int fd, const char* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(size < largestCall ? size : largestCall));
}
#else
int64_t readOnce(int fd, char* data, size_t size) { return ::read(fd, data, size); }
int64_t writeOnce(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
#endif

}  // namespace

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const int64_t written = writeOnce(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A zero return leaves errno as it was, so without this the caller would report a stale
    // reason.
    if (written == 0) errno = ENOSPC;  // a write that takes nothing and says no error
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

int64_t readSome(int fd, char* data, size_t size) {
  for (;;) {
    const int64_t got = readOnce(fd, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool copyAll(int from, int to, bool* readFailed) {
  char chunk[1 << 16];
  for (;;) {
    const int64_t got = readSome(from, chunk, sizeof chunk);
    // Set on each pass before either return, so after a failed write it holds false, and true only
    // when the read failed.
    if (readFailed != nullptr) *readFailed = got < 0;
    if (got == 0) return true;
    if (got < 0 || !writeAll(to, chunk, static_cast<size_t>(got))) return false;
  }
}
