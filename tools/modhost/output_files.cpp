#include "tools/modhost/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tools/modhost/exit_signals.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <poll.h>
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
int closeFile(int fd) { return _close(fd); }
int readFile(int fd, char* data, size_t size) { return _read(fd, data, static_cast<unsigned>(size)); }
int writeFile(int fd, const char* data, size_t size) { return _write(fd, data, static_cast<unsigned>(size)); }
long long seekFile(int fd, long long offset, int whence) { return _lseeki64(fd, offset, whence); }
int processId() { return static_cast<int>(GetCurrentProcessId()); }
constexpr const char* separators = "/\\";
#else
using FileStatus = struct stat;
int statusOf(const std::string& path, FileStatus& status) { return stat(path.c_str(), &status); }
int openFile(const std::string& path, int flags, int mode = 0) { return ::open(path.c_str(), flags, mode); }
int closeFile(int fd) { return close(fd); }
ssize_t readFile(int fd, char* data, size_t size) { return ::read(fd, data, size); }
ssize_t writeFile(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
off_t seekFile(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int processId() { return static_cast<int>(getpid()); }
constexpr const char* separators = "/";
#endif

bool standardOutputClosedAtStart = false;

std::string reason(const std::string& path, const char* why = nullptr) {
  return "cannot write " + path + ": " + (why != nullptr ? why : std::strerror(errno));
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of(separators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

#if !defined(_WIN32)
std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of(separators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
#endif

// Short and of fixed length whatever the target is called, so that a target with the longest
// name a folder takes still has a temporary beside it.
std::string temporaryName() {
  static std::mt19937 random = [] {
    std::seed_seq seed{static_cast<unsigned>(std::random_device{}()), static_cast<unsigned>(processId()),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937(seed);
  }();
  char name[32];
  std::snprintf(name, sizeof name, ".mh-%08x.tmp", static_cast<unsigned>(random()));
  return name;
}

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

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const auto written = writeFile(fd, data, size);
#if !defined(_WIN32)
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
    const auto n = readFile(from, chunk, sizeof chunk);
#if !defined(_WIN32)
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n == 0) return true;
    if (n < 0 || !writeAll(to, chunk, static_cast<size_t>(n))) return false;
  }
}

#if defined(_WIN32)

bool namesStandardOutput(const std::string& path) { return path == "-"; }
bool readerGone(int) { return false; }

#else

constexpr int maxLinkHops = 40;

// The spellings that are standard output whatever it is, and the very file, pipe or terminal
// it is. Not a device such as /dev/null: anything may write there, and other outputs may too.
bool namesStandardOutput(const std::string& path) {
  if (path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1") return true;
  struct stat out{}, named{};
  if (fstat(STDOUT_FILENO, &out) != 0) return false;
  if (!S_ISREG(out.st_mode) && !S_ISFIFO(out.st_mode) && !S_ISSOCK(out.st_mode) && !isatty(STDOUT_FILENO))
    return false;
  return stat(path.c_str(), &named) == 0 && named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

// A pipe or socket whose reader has gone, told even once the write that met it is forgotten.
bool readerGone(int fd) {
  struct stat status{};
  if (fstat(fd, &status) != 0 || (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode))) return false;
  pollfd poller{fd, POLLOUT, 0};
  return poll(&poller, 1, 0) == 1 && (poller.revents & (POLLERR | POLLHUP)) != 0;
}

// Where writing `path` lands: through every symlink, dangling ones included, to the file they
// name (made if missing), each relative link read from its own folder. False with errno when
// the links loop or cannot be read.
bool landingOf(const std::string& path, std::string& landing) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat status{};
    if (lstat(current.c_str(), &status) != 0) {
      if (errno != ENOENT) return false;
      landing = current;
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      landing = current;
      return true;
    }
    if (hops == maxLinkHops) {
      errno = ELOOP;
      return false;
    }
    char text[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), text, sizeof text);
    if (length < 0) return false;
    if (length == 0 || static_cast<size_t>(length) == sizeof text) {
      errno = length == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    const std::string next(text, static_cast<size_t>(length));
    current = next[0] == '/' ? next : folderOf(current) + "/" + next;
  }
}

// O_PATH needs no read permission on the folder, only the search permission renaming in it
// needs anyway.
int openFolder(const std::string& folder) {
#if defined(O_PATH)
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// A new file no other run or program has, in `folder`, private to its owner until it is given
// its mode.
int makeTemporaryIn(int folder, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = temporaryName();
    const int fd = openat(folder, candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The errors that say a filesystem reserves no space, as against having none to reserve.
bool reservesNothing(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL || error == ENODEV;
}

// A hard-linked file keeps its other names only when its contents are replaced in place. The
// new size is reserved first (growing the file, never cutting it), so a full disk leaves the
// old contents whole; where the filesystem reserves nothing, the old contents are copied aside
// first and put back if the rewrite fails. False with errno.
bool rewriteInPlace(int folder, const std::string& temporary, const std::string& name) {
  const int from = openat(folder, temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  int to = openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  // A file its owner may write but not read: no backup can be taken, the reservation still can.
  const bool readable = to >= 0;
  if (to < 0 && errno == EACCES) to = openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  struct stat source{}, old{};
  if (to < 0 || fstat(from, &source) != 0 || fstat(to, &old) != 0) {
    const int error = errno;
    close(from);
    if (to >= 0) close(to);
    errno = error;
    return false;
  }
  int error = source.st_size > 0 ? posix_fallocate(to, 0, source.st_size) : 0;
  int backup = -1;
  std::string backupName;
  if (error != 0 && !reservesNothing(error)) {
    struct stat now{};
    if (fstat(to, &now) == 0 && now.st_size != old.st_size) (void)ftruncate(to, old.st_size);
  } else if (error != 0 && readable) {
    backup = makeTemporaryIn(folder, backupName);
    if (backup >= 0 && !rememberTemporary(folder, backupName)) {
      unlinkat(folder, backupName.c_str(), 0);
      close(backup);
      backup = -1;
      errno = ENFILE;
    }
    error = backup >= 0 && copyBetween(to, backup) && lseek(to, 0, SEEK_SET) == 0 ? 0 : errno;
  } else {
    error = 0;
  }
  if (error == 0) {
    const bool rewritten = copyBetween(from, to) && ftruncate(to, source.st_size) == 0;
    if (!rewritten) {
      error = errno;
      if (backup >= 0 && lseek(backup, 0, SEEK_SET) == 0 && lseek(to, 0, SEEK_SET) == 0 && copyBetween(backup, to))
        (void)ftruncate(to, old.st_size);
    }
  }
  close(from);
  if (close(to) != 0 && error == 0) error = errno;
  if (backup >= 0) {
    unlinkat(folder, backupName.c_str(), 0);
    forgetTemporary(folder, backupName);
    close(backup);
  }
  errno = error;
  return error == 0;
}

#endif

}  // namespace

void openClosedStandardStreams() {
#if !defined(_WIN32)
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) standardOutputClosedAtStart = true;
    // The lowest free number: this one, as every lower one is open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
#endif
}

bool standardOutputWasClosed() { return standardOutputClosedAtStart; }

bool reportWritten(std::FILE* stream, std::string& error) {
  errno = 0;
  const bool flushed = std::fflush(stream) == 0;
  if (flushed && !std::ferror(stream)) return true;
  const int why = errno;
  const std::string name = stream == stdout ? "standard output" : stream == stderr ? "standard error" : "the report";
  if (why == EPIPE || readerGone(fileno(stream)))
    error = name + " is a broken pipe";
  else
    error = "cannot write " + name + (why != 0 ? std::string(": ") + std::strerror(why) : std::string());
  return false;
}

OutputFiles::~OutputFiles() {
  for (Output& output : outputs) {
    if (output.fd > 2) closeFile(output.fd);
    if (output.throughFd > 2) closeFile(output.throughFd);
    output.fd = output.throughFd = -1;
    if (!output.temporary.empty() && !output.committed) removeTemporary(output);
#if !defined(_WIN32)
    if (output.folderFd >= 0) close(output.folderFd);
#endif
  }
  if (holdingSignals) releaseExitSignals();
}

void OutputFiles::discardFromSignal() { removeRememberedTemporaries(); }

void OutputFiles::removeTemporary(Output& output) {
#if defined(_WIN32)
  _wunlink(wideFromUtf8(output.temporary).c_str());
  forgetTemporary(output.temporary);
#else
  unlinkat(output.folderFd, output.temporary.c_str(), 0);
  forgetTemporary(output.folderFd, output.temporary);
#endif
}

OutputFiles::Read OutputFiles::identify(const std::string& role, const std::string& path) {
  Read entry;
  entry.role = role;
  entry.given = path;
#if defined(_WIN32)
  entry.resolved = resolvedPath(path);
#else
  std::string landing = path;
  if (!landingOf(path, landing)) {
    entry.unresolvable = std::strerror(errno);
    landing = path;
  }
  entry.resolved = resolvedPath(landing);
#endif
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

bool OutputFiles::refusedAsRead(const Output& output, const Read& entry, std::string& error) const {
  for (const Read& earlier : read)
    if (sameFile(entry, earlier)) {
      error = output.option + " " + output.given + " is the same file as " + earlier.role + " " + earlier.given +
              (earlier.advice.empty() ? "" : ": " + earlier.advice);
      return true;
    }
  return false;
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
  output.onStandardOutput = namesStandardOutput(path);
  if (output.onStandardOutput) {
    if (standardOutputClosedAtStart) {
      error = option + " " + path + ": standard output is closed";
      return false;
    }
    // Two outputs on one stream would interleave into something that is neither.
    for (const Output& earlier : outputs)
      if (earlier.onStandardOutput) {
        error = option + " " + path + " and " + earlier.option + " " + earlier.given + " both name standard output";
        return false;
      }
#if !defined(_WIN32)
    // Standard output may be a file the run reads, as with `>> input.wav`.
    Read entry;
    struct stat status{};
    if (fstat(STDOUT_FILENO, &status) == 0) {
      entry.exists = true;
      entry.device = static_cast<unsigned long long>(status.st_dev);
      entry.inode = static_cast<unsigned long long>(status.st_ino);
      if (refusedAsRead(output, entry, error)) return false;
    }
#endif
  } else {
    const Read entry = identify(option, path);
    if (refusedAsRead(output, entry, error)) return false;
    read.push_back(entry);
    output.target = entry.resolved;
    output.unresolvable = entry.unresolvable;
  }
  index = outputs.size();
  outputs.push_back(output);
  return true;
}

bool OutputFiles::anyOnStandardOutput() const {
  for (const Output& output : outputs)
    if (output.onStandardOutput) return true;
  return false;
}

bool OutputFiles::open(std::string& error) {
  // From the first temporary on, an ending signal removes them all.
  if (!holdingSignals) {
    holdExitSignals();
    holdingSignals = true;
  }
  for (Output& output : outputs) {
    if (output.onStandardOutput) {
      output.fd = 1;
      if (!relayIfUnseekable(output, error)) return false;
      continue;
    }
    if (!output.unresolvable.empty()) {
      error = reason(output.given, output.unresolvable.c_str());
      return false;
    }
    FileStatus status{};
    output.exists = statusOf(output.target, status) == 0;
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
      output.fd = openFile(output.target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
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
      output.owner = static_cast<unsigned long>(status.st_uid);
      output.group = static_cast<unsigned long>(status.st_gid);
#if !defined(_WIN32)
      output.hardLinked = status.st_nlink > 1;
      // A file nobody may write is one the user keeps, even from root.
      if ((output.mode & 0222) == 0 || access(output.target.c_str(), W_OK) != 0) {
        error = reason(output.given, "it is read-only");
        return false;
      }
#endif
    }
    if (!openStaged(output, error)) return false;
  }
  return true;
}

bool OutputFiles::openStaged(Output& output, std::string& error) {
#if defined(_WIN32)
  const std::string folder = folderOf(output.target);
  for (int attempt = 0; attempt < 100 && output.fd < 0; ++attempt) {
    const std::string candidate = folder + "\\" + temporaryName();
    output.fd = openFile(candidate, _O_CREAT | _O_EXCL | _O_RDWR, _S_IREAD | _S_IWRITE);
    if (output.fd >= 0)
      output.temporary = candidate;
    else if (errno != EEXIST)
      break;
  }
  if (output.fd < 0) {
    error = reason(output.given);
    return false;
  }
  if (!rememberTemporary(output.fd, output.temporary)) {
    error = reason(output.given, "too many outputs to keep track of");
    return false;  // the destructor removes it
  }
  return true;
#else
  output.folderFd = openFolder(folderOf(output.target));
  if (output.folderFd < 0) {
    error = reason(output.given);
    return false;
  }
  {
    // Made and remembered in one step, so no signal finds it unremembered.
    const ExitSignalsDeferred deferred;
    output.fd = makeTemporaryIn(output.folderFd, output.temporary);
    if (output.fd < 0) {
      error = reason(output.given);
      return false;
    }
    if (!rememberTemporary(output.folderFd, output.temporary)) {
      error = reason(output.given, "too many outputs to keep track of");
      return false;  // the destructor removes it
    }
  }
  // The new file is the old one's as far as its owner can tell: same owner (root alone may give
  // it), same permissions; a new file gets the permissions any new file would.
  if (output.exists && geteuid() == 0)
    (void)fchown(output.fd, static_cast<uid_t>(output.owner), static_cast<gid_t>(output.group));
  mode_t mode = output.mode;
  if (!output.exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(output.fd, mode);
  return true;
#endif
}

bool OutputFiles::relayIfUnseekable(Output& output, std::string& error) {
#if defined(_WIN32)
  (void)output;
  (void)error;
  return true;
#else
  if (lseek(output.fd, 0, SEEK_CUR) >= 0) return true;
  const char* folderName = std::getenv("TMPDIR");
  const int folder = openFolder(folderName != nullptr && *folderName != '\0' ? folderName : "/tmp");
  int temporary = -1;
  if (folder >= 0) {
    // Unnamed as soon as it is made: nothing of it is left behind however modhost ends.
    const ExitSignalsDeferred deferred;
    std::string name;
    temporary = makeTemporaryIn(folder, name);
    if (temporary >= 0 && unlinkat(folder, name.c_str(), 0) != 0) {
      close(temporary);
      temporary = -1;
    }
    close(folder);
  }
  if (temporary < 0) {
    error = reason(output.given == "-" ? "standard output" : output.given, "no temporary file to make it in");
    return false;
  }
  output.throughFd = output.fd;
  output.fd = temporary;
  return true;
#endif
}

std::string OutputFiles::failure(const Output& output) {
  const int why = errno;
  if (output.onStandardOutput && (why == EPIPE || readerGone(1))) return "standard output is a broken pipe";
  return reason(output.given == "-" ? "standard output" : output.given, std::strerror(why));
}

bool OutputFiles::write(size_t index, const std::string& text, std::string& error) {
  if (writeAll(outputs[index].fd, text.data(), text.size())) return true;
  error = failure(outputs[index]);
  return false;
}

bool OutputFiles::commit(std::string& error) {
  // The slow part, into pipes and FIFOs whose readers take their time: ending signals still
  // remove every temporary here.
  for (Output& output : outputs) {
    if (output.throughFd < 0) continue;
    if (seekFile(output.fd, 0, SEEK_SET) != 0 || !copyBetween(output.fd, output.throughFd)) {
      error = failure(output);
      return false;
    }
  }
  for (Output& output : outputs) {
    if (output.throughFd > 2) closeFile(output.throughFd);
    output.throughFd = -1;
    if (output.fd <= 2) continue;
    const int fd = output.fd;
    output.fd = -1;
    if (closeFile(fd) != 0) {
      error = failure(output);
      return false;
    }
#if defined(_WIN32)
    // Closed now: nothing is left to close before deleting it.
    if (output.staged) {
      forgetTemporary(output.temporary);
      rememberTemporary(-1, output.temporary);
    }
#endif
  }
  {
#if !defined(_WIN32)
    // Quick, and all or nothing as far as signals go: none lands between two outputs or in
    // the middle of a file rewritten in place.
    const ExitSignalsDeferred deferred;
#endif
    for (Output& output : outputs)
      if (output.staged && !putInPlace(output, error)) return false;
  }
  if (holdingSignals) {
    releaseExitSignals();
    holdingSignals = false;
  }
  return true;
}

bool OutputFiles::putInPlace(Output& output, std::string& error) {
#if defined(_WIN32)
  if (MoveFileExW(wideFromUtf8(output.temporary).c_str(), wideFromUtf8(output.target).c_str(),
                  MOVEFILE_REPLACE_EXISTING) == 0) {
    error = reason(output.given, "cannot replace it");
    return false;
  }
  forgetTemporary(output.temporary);
#else
  const std::string name = nameOf(output.target);
  const bool placed = output.hardLinked ? rewriteInPlace(output.folderFd, output.temporary, name)
                                        : renameat(output.folderFd, output.temporary.c_str(), output.folderFd,
                                                   name.c_str()) == 0;
  if (!placed) {
    error = reason(output.given);
    return false;
  }
  if (output.hardLinked) unlinkat(output.folderFd, output.temporary.c_str(), 0);
  forgetTemporary(output.folderFd, output.temporary);
#endif
  output.committed = true;
  return true;
}
