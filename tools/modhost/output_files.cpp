#include "tools/modhost/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <unistd.h>
#endif

namespace {

// Paths are UTF-8 everywhere; Windows takes them through its wide-character API.
#if defined(_WIN32)
using FileStatus = struct _stat64;
int statusOf(const std::string& path, FileStatus& status) { return _wstat64(wideFromUtf8(path).c_str(), &status); }
int openFile(const std::string& path, int flags, int mode = 0) {
  return _wopen(wideFromUtf8(path).c_str(), flags | _O_BINARY, mode);
}
int removeFile(const std::string& path) { return _wunlink(wideFromUtf8(path).c_str()); }
#else
using FileStatus = struct stat;
int statusOf(const std::string& path, FileStatus& status) { return stat(path.c_str(), &status); }
int openFile(const std::string& path, int flags, int mode = 0) { return ::open(path.c_str(), flags, mode); }
int removeFile(const std::string& path) { return unlink(path.c_str()); }
#endif

std::string reason(const std::string& path, const char* why = nullptr) {
  return "cannot write " + path + ": " + (why != nullptr ? why : std::strerror(errno));
}

#if !defined(_WIN32)
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
#endif

std::string resolvedPath(const std::string& path) {
#if defined(_WIN32)
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(wideFromUtf8(path).c_str(), MAX_PATH * 4, full, nullptr);
  return length > 0 && length < MAX_PATH * 4 ? utf8FromWide(std::wstring(full, length)) : path;
#else
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string resolved = real;
    std::free(real);
    return resolved;
  }
  // A file still to be made: its folder resolved, its name as given.
  if (char* folder = realpath(folderOf(path).c_str(), nullptr)) {
    std::string resolved = std::string(folder) + (std::strcmp(folder, "/") == 0 ? "" : "/") + nameOf(path);
    std::free(folder);
    return resolved;
  }
  return path;
#endif
}

// The temporaries alive, for a signal handler to remove: fixed storage, no allocation there.
// Windows deletes no file that is still open, and takes non-ASCII names only in wide
// characters, so there the descriptor and the wide name are kept too, made when remembered.
constexpr int maxTemporaries = 16;
char temporaries[maxTemporaries][PATH_MAX + 32];
volatile bool temporaryInUse[maxTemporaries];
#if defined(_WIN32)
wchar_t wideTemporaries[maxTemporaries][PATH_MAX + 32];
int temporaryDescriptors[maxTemporaries];
#endif

void remember(const std::string& path, int fd) {
  for (int i = 0; i < maxTemporaries; ++i)
    if (!temporaryInUse[i] && path.size() < sizeof temporaries[i]) {
#if defined(_WIN32)
      const std::wstring wide = wideFromUtf8(path);
      if (wide.size() >= std::size(wideTemporaries[i])) continue;
      std::memcpy(wideTemporaries[i], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
      temporaryDescriptors[i] = fd;
#else
      (void)fd;
#endif
      std::memcpy(temporaries[i], path.c_str(), path.size() + 1);
      temporaryInUse[i] = true;
      return;
    }
}

void forget(const std::string& path) {
  for (int i = 0; i < maxTemporaries; ++i)
    if (temporaryInUse[i] && path == temporaries[i]) temporaryInUse[i] = false;
}

#if defined(_WIN32)
int makeTemporary(std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        path + ".partial-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    const int fd = openFile(candidate, _O_CREAT | _O_EXCL | _O_RDWR, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}
bool putInPlace(const std::string& temporary, const std::string& target) {
  return MoveFileExW(wideFromUtf8(temporary).c_str(), wideFromUtf8(target).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#define close _close
#else
int makeTemporary(std::string& path) {
  std::string pattern = path + ".partial-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) path = pattern;
  return fd;
}
bool putInPlace(const std::string& temporary, const std::string& target) {
  return std::rename(temporary.c_str(), target.c_str()) == 0;
}
#endif

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
#if defined(_WIN32)
    const int written = _write(fd, data, static_cast<unsigned>(size));
#else
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
#endif
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool copyBetween(int from, int to) {
  char chunk[1 << 16];
  for (;;) {
#if defined(_WIN32)
    const int n = _read(from, chunk, sizeof chunk);
#else
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n == 0) return true;
    if (n < 0 || !writeAll(to, chunk, static_cast<size_t>(n))) return false;
  }
}

// A hard-linked file keeps its other names only when its contents are replaced in place.
bool copyInto(const std::string& temporary, const std::string& target) {
  const int from = openFile(temporary, O_RDONLY);
  const int to = openFile(target, O_WRONLY | O_TRUNC);
  bool copied = from >= 0 && to >= 0 && copyBetween(from, to);
  if (from >= 0) close(from);
  if (to >= 0 && close(to) != 0) copied = false;
  return copied && removeFile(temporary) == 0;
}

}  // namespace

OutputFiles::~OutputFiles() {
  for (Output& output : outputs) {
    if (output.fd > 2) close(output.fd);
    if (output.throughFd > 2) close(output.throughFd);
    if (!output.temporary.empty() && !output.committed) {
      removeFile(output.temporary);
      forget(output.temporary);
    }
  }
}

void OutputFiles::discardFromSignal() {
  for (int i = 0; i < maxTemporaries; ++i) {
    if (!temporaryInUse[i]) continue;
#if defined(_WIN32)
    _close(temporaryDescriptors[i]);
    _wunlink(wideTemporaries[i]);
#else
    unlink(temporaries[i]);
#endif
  }
}

OutputFiles::Read OutputFiles::identify(const std::string& role, const std::string& path) {
  Read entry;
  entry.role = role;
  entry.given = path;
  entry.resolved = resolvedPath(path);
  FileStatus status{};
  if (statusOf(path, status) == 0) {
    entry.exists = true;
    entry.device = static_cast<unsigned long long>(status.st_dev);
    entry.inode = static_cast<unsigned long long>(status.st_ino);
  }
  return entry;
}

bool OutputFiles::sameFile(const Read& a, const Read& b) const {
#if defined(_WIN32)
  return a.resolved == b.resolved;  // no inode numbers to compare
#else
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return a.resolved == b.resolved;
#endif
}

void OutputFiles::reads(const std::string& role, const std::string& path, const std::string& advice) {
  read.push_back(identify(role, path));
  read.back().advice = advice;
}

bool OutputFiles::add(const std::string& option, const std::string& path, size_t& index, std::string& error) {
  if (path.empty()) {
    error = option + ": names no file";
    return false;
  }
  Output output;
  output.option = option;
  output.given = path;
  if (path != "-") {
    const Read entry = identify(option, path);
    for (const Read& earlier : read)
      if (sameFile(entry, earlier)) {
        error = option + " " + path + " is the same file as " + earlier.role + " " + earlier.given +
                (earlier.advice.empty() ? "" : ": " + earlier.advice);
        return false;
      }
    read.push_back(entry);
    output.target = entry.resolved;
  } else {
    // Two outputs on one stream would interleave into something that is neither.
    for (const Output& earlier : outputs)
      if (earlier.given == "-") {
        error = option + " - and " + earlier.option + " - both name standard output";
        return false;
      }
  }
  index = outputs.size();
  outputs.push_back(output);
  return true;
}

bool OutputFiles::open(std::string& error) {
  for (Output& output : outputs) {
    if (output.given == "-") {
      output.fd = 1;
      if (!relayIfUnseekable(output, error)) return false;
      continue;
    }
    FileStatus status{};
    output.exists = statusOf(output.given, status) == 0;
    if (output.exists && S_ISDIR(status.st_mode)) {
      error = reason(output.given, "it is a directory");
      return false;
    }
    output.staged = !output.exists || S_ISREG(status.st_mode);
    if (!output.staged) {
#if !defined(_WIN32)
      // Written through, never replaced: a device or a FIFO stays what it is.
      if (!S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode)) {
        error = reason(output.given, "not a file, device or FIFO");
        return false;
      }
      output.fd = openFile(output.given, O_WRONLY | O_NOCTTY);
      if (output.fd < 0) {
        error = reason(output.given);
        return false;
      }
      if (!relayIfUnseekable(output, error)) return false;
#endif
      continue;
    }
    if (output.exists) {
      output.mode = static_cast<unsigned>(status.st_mode) & 07777;
#if !defined(_WIN32)
      output.hardLinked = status.st_nlink > 1;
      // A file nobody may write is one the user keeps, even from root.
      if ((output.mode & 0222) == 0 || access(output.given.c_str(), W_OK) != 0) {
        error = reason(output.given, "it is read-only");
        return false;
      }
#endif
    }
    output.temporary = output.target;
    output.fd = makeTemporary(output.temporary);
    if (output.fd < 0) {
      output.temporary.clear();
      error = reason(output.given);
      return false;
    }
    remember(output.temporary, output.fd);
#if !defined(_WIN32)
    // mkstemp makes the file private: keep the old file's mode, or give a new file the
    // permissions any new file would get.
    mode_t mode = output.mode;
    if (!output.exists) {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(output.fd, mode);
#endif
  }
  return true;
}

bool OutputFiles::relayIfUnseekable(Output& output, std::string& error) {
#if defined(_WIN32)
  (void)output;
  (void)error;
  return true;
#else
  if (lseek(output.fd, 0, SEEK_CUR) >= 0) return true;
  const char* folder = std::getenv("TMPDIR");
  output.temporary = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/modhost";
  const int temporary = makeTemporary(output.temporary);
  if (temporary < 0) {
    output.temporary.clear();
    error = reason(output.given, "no temporary file to make it in");
    return false;
  }
  remember(output.temporary, temporary);
  output.throughFd = output.fd;
  output.fd = temporary;
  return true;
#endif
}

bool OutputFiles::write(size_t index, const std::string& text, std::string& error) {
  if (writeAll(outputs[index].fd, text.data(), text.size())) return true;
  error = reason(outputs[index].given);
  return false;
}

bool OutputFiles::commit(std::string& error) {
  for (Output& output : outputs) {
    if (output.throughFd < 0) continue;
    const bool copied = lseek(output.fd, 0, SEEK_SET) == 0 && copyBetween(output.fd, output.throughFd);
    if (!copied) {
      error = reason(output.given);
      return false;
    }
  }
  for (Output& output : outputs) {
    if (output.throughFd > 2) close(output.throughFd);
    output.throughFd = -1;
    if (output.fd <= 2) continue;
    const int fd = output.fd;
    output.fd = -1;
    if (close(fd) != 0) {
      error = reason(output.given);
      return false;
    }
  }
  for (Output& output : outputs) {
    if (!output.staged) {
      if (!output.temporary.empty()) {  // copied through above
        removeFile(output.temporary);
        forget(output.temporary);
        output.committed = true;
      }
      continue;
    }
    const bool placed =
        output.hardLinked ? copyInto(output.temporary, output.target) : putInPlace(output.temporary, output.target);
    if (!placed) {
      error = reason(output.given);
      return false;
    }
    output.committed = true;
    forget(output.temporary);
  }
  return true;
}
