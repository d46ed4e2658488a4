#include "tools/modhost/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "host_kit/file_descriptors.h"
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
long long seekFile(int fd, long long offset, int whence) { return _lseeki64(fd, offset, whence); }
int syncFile(int fd) { return _commit(fd); }
int processId() { return static_cast<int>(GetCurrentProcessId()); }
constexpr const char* separators = "/\\";
#else
using FileStatus = struct stat;
int statusOf(const std::string& path, FileStatus& status) { return stat(path.c_str(), &status); }
int openFile(const std::string& path, int flags, int mode = 0) { return ::open(path.c_str(), flags, mode); }
int closeFile(int fd) { return close(fd); }
off_t seekFile(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int syncFile(int fd) { return fsync(fd); }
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
  return path;
#endif
}

// The folder scratch files of streamed outputs go in.
std::string temporaryFolder() {
#if defined(_WIN32)
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  return length > 0 && length <= MAX_PATH ? utf8FromWide(std::wstring(folder, length)) : ".";
#else
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
#endif
}

#if defined(_WIN32)

bool readerGone(int) { return false; }
// Only "-" names a descriptor on Windows.
int descriptorNamedBy(const std::string& path) { return path == "-" ? 1 : -1; }

#else

constexpr int maxLinkHops = 40;

// The names that stand for a descriptor of this process rather than a file: "-", /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N. What they stand for (a pipe, a terminal, a file
// at some offset) is the descriptor's, and is written through it.
int descriptorNamedBy(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  if (path == "/dev/stdin") return 0;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 6) continue;
    int number = 0;
    for (size_t k = length; k < path.size(); ++k) {
      if (path[k] < '0' || path[k] > '9') return -1;
      number = number * 10 + (path[k] - '0');
    }
    return number;
  }
  return -1;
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

// A file in `folder` that has no name from the start where the system can make one, else one
// unnamed as soon as it is made: nothing of it is left behind however modhost ends.
int makeUnnamedIn(int folder) {
#if defined(O_TMPFILE)
  const int unnamed = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
#endif
  const ExitSignalsDeferred deferred;
  std::string name;
  const int fd = makeTemporaryIn(folder, name);
  if (fd >= 0 && unlinkat(folder, name.c_str(), 0) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The errors that say a filesystem reserves no space, as against having none to reserve.
bool reservesNothing(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL || error == ENODEV;
}

// A hard-linked file keeps its other names only when its contents are replaced in place. The
// new size is reserved first (growing the file, never cutting it), so a full disk leaves the
// old contents whole; where the filesystem reserves nothing, the old contents are copied aside
// first and put back if the rewrite fails. False with errno.
bool rewriteInPlace(int folder, int from, const std::string& name) {
  int to = openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  // A file its owner may write but not read: no backup can be taken, the reservation still can.
  const bool readable = to >= 0;
  if (to < 0 && errno == EACCES) to = openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  struct stat source{}, old{};
  if (to < 0 || fstat(from, &source) != 0 || fstat(to, &old) != 0 || lseek(from, 0, SEEK_SET) != 0) {
    const int error = errno;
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
    error = backup >= 0 && copyAll(to, backup) && lseek(to, 0, SEEK_SET) == 0 ? 0 : errno;
  } else {
    error = 0;
  }
  if (error == 0) {
    const bool rewritten = copyAll(from, to) && ftruncate(to, source.st_size) == 0;
    if (!rewritten) {
      error = errno;
      if (backup >= 0 && lseek(backup, 0, SEEK_SET) == 0 && lseek(to, 0, SEEK_SET) == 0 && copyAll(backup, to))
        (void)ftruncate(to, old.st_size);
    }
  }
  if (close(to) != 0 && error == 0) error = errno;
  if (backup >= 0) {
    unlinkat(folder, backupName.c_str(), 0);
    forgetTemporary(folder, backupName);
    close(backup);
  }
  errno = error;
  return error == 0;
}

// The file `status` describes, or with `name` the folder it is in: every identity is taken
// from a stat this one way.
void identifyFile(const struct stat& status, OutputFiles::Identity& identity) {
  identity.exists = true;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
}
void identifyFolder(const struct stat& status, const std::string& name, OutputFiles::Identity& identity) {
  identity.folderKnown = true;
  identity.folderDevice = static_cast<uint64_t>(status.st_dev);
  identity.folderInode = static_cast<uint64_t>(status.st_ino);
  identity.name = name;
}

OutputFiles::Identity identityOfDescriptor(int fd) {
  OutputFiles::Identity identity;
  struct stat status{};
  if (fstat(fd, &status) == 0) identifyFile(status, identity);
  return identity;
}

// Whether `identity` is the very file, pipe, socket or terminal standard descriptor `fd` is.
// Not a device such as /dev/null: anything may write there, and other outputs may too.
bool isStreamOf(int fd, const OutputFiles::Identity& identity) {
  struct stat status{};
  return identity.exists && fstat(fd, &status) == 0 &&
         (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || isatty(fd)) &&
         static_cast<uint64_t>(status.st_dev) == identity.device && static_cast<uint64_t>(status.st_ino) == identity.inode;
}

// Where the next byte written to standard output lands, when it is a regular file: appended,
// or past its start. Empty when it is written from the start, or is no file.
std::string standardOutputPosition() {
  struct stat status{};
  if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return "";
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags != -1 && (flags & O_APPEND) != 0) return "which appends to it";
  if (lseek(STDOUT_FILENO, 0, SEEK_CUR) > 0) return "which is open past its start";
  return "";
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

bool OutputFiles::Identity::sameFileAs(const Identity& other) const {
  if (exists && other.exists) return device == other.device && inode == other.inode;
  // One of them is still to be made: the same name in the same folder, however it is reached.
  if (folderKnown && other.folderKnown)
    return folderDevice == other.folderDevice && folderInode == other.folderInode && name == other.name;
  return !resolved.empty() && resolved == other.resolved;
}

OutputFiles::~OutputFiles() {
  for (Output& output : outputs) {
    for (int* fd : {&output.scratch, &output.through, &output.committedCopy, &output.oldContents})
      if (*fd > 2) closeFile(*fd);
    output.scratch = output.through = output.committedCopy = output.oldContents = -1;
    if (!output.temporary.empty() && !output.committed) removeTemporary(output, output.temporary);
#if defined(_WIN32)
    // A backup still here is the old file that could not be moved back: it stays, by its name.
    if (!output.scratchPath.empty()) removeTemporary(output, output.scratchPath);
#else
    // A link to the old file, or a copy of its bytes: the file itself is in place.
    if (!output.backup.empty()) removeTemporary(output, output.backup);
    if (output.folderFd >= 0) close(output.folderFd);
#endif
  }
  if (holdingSignals) releaseExitSignals();
}

void OutputFiles::discardFromSignal() { removeRememberedTemporaries(); }

void OutputFiles::removeTemporary(Output& output, std::string& name) {
#if defined(_WIN32)
  (void)output;
  _wunlink(wideFromUtf8(name).c_str());
  forgetTemporary(name);
#else
  unlinkat(output.folderFd, name.c_str(), 0);
  forgetTemporary(output.folderFd, name);
#endif
  name.clear();
}

OutputFiles::Identity OutputFiles::identify(const std::string& path, std::string& unresolvable) {
  Identity identity;
#if defined(_WIN32)
  identity.resolved = resolvedPath(path);
  (void)unresolvable;
  // Windows gives no inode numbers through stat: names alone tell files apart there.
#else
  std::string landing = path;
  if (!landingOf(path, landing)) {
    unresolvable = std::strerror(errno);
    landing = path;
  }
  identity.resolved = resolvedPath(landing);
  struct stat status{};
  if (stat(landing.c_str(), &status) == 0) identifyFile(status, identity);
  if (stat(folderOf(landing).c_str(), &status) == 0) identifyFolder(status, nameOf(landing), identity);
#endif
  return identity;
}

bool OutputFiles::refusedAsRead(const Output& output, const Identity& identity, bool outputsToo,
                                std::string& error) const {
  for (const Read& earlier : read)
    if ((outputsToo || !earlier.ofAnOutput) && identity.sameFileAs(earlier.identity)) {
      error = output.option + " " + output.given + " is the same file as " + earlier.role + " " + earlier.given +
              (earlier.advice.empty() ? "" : ": " + earlier.advice);
      return true;
    }
  return false;
}

void OutputFiles::reads(const std::string& role, const std::string& path, const std::string& advice) {
  std::string unresolvable;
  read.push_back({role, path, advice, identify(path, unresolvable)});
}

bool OutputFiles::add(const std::string& option, const std::string& path, size_t& index, std::string& error) {
  if (path.empty()) {
    error = option + ": names no file";
    return false;
  }
  Output output;
  output.option = option;
  output.given = path;
  output.descriptorNamed = descriptorNamedBy(path);
#if defined(_WIN32)
  output.onStandardOutput = output.descriptorNamed == 1;
  if (!output.onStandardOutput) output.identity = identify(path, output.unresolvable);
#else
  if (output.descriptorNamed >= 0) {
    output.identity = identityOfDescriptor(output.descriptorNamed);
    if (!output.identity.exists) output.unresolvable = "no such descriptor is open";
    output.onStandardOutput = output.descriptorNamed == STDOUT_FILENO;
  } else {
    output.identity = identify(path, output.unresolvable);
    // The very file, pipe or terminal standard output is, by another name.
    if (isStreamOf(STDOUT_FILENO, output.identity)) {
      // Written through standard output, the WAV would land after what the file holds.
      if (const std::string position = standardOutputPosition(); !position.empty()) {
        error = option + " " + path + " is the same file as standard output, " + position +
                ": name one or the other";
        return false;
      }
      output.onStandardOutput = true;
      output.descriptorNamed = STDOUT_FILENO;
    }
  }
#endif
#if !defined(_WIN32)
  // Standard error carries modhost's warnings and the module's relayed output, which would be
  // mixed into the file.
  if (!output.onStandardOutput && (output.descriptorNamed == STDERR_FILENO || isStreamOf(STDERR_FILENO, output.identity))) {
    error = option + " " + path + " is standard error, which modhost's messages go to: name another file";
    return false;
  }
#endif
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
  }
  // Standard output may be a file the run reads, as with `>> input.wav`.
  if (refusedAsRead(output, output.identity, true, error)) return false;
  read.push_back({option, path, "", output.identity, true});
  output.target = output.identity.resolved;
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
    if (!output.unresolvable.empty()) {
      error = reason(output.given, output.unresolvable.c_str());
      return false;
    }
    if (output.descriptorNamed >= 0) {
      if (!openThrough(output, error)) return false;
    } else {
      FileStatus status{};
      output.exists = statusOf(output.target, status) == 0;
      if (output.exists && S_ISDIR(status.st_mode)) {
        error = reason(output.given, "it is a directory");
        return false;
      }
      output.staged = !output.exists || S_ISREG(status.st_mode);
      if (output.staged && output.exists) {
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
      if (!(output.staged ? openStaged(output, error) : openThrough(output, error))) return false;
    }
    if (!openScratch(output, error)) return false;
  }
  return identitiesStillApart(error);
}

// Names checked before opening may have come to mean other files since: what is open now is
// compared again, the folders and descriptors held rather than the names.
bool OutputFiles::identitiesStillApart(std::string& error) {
#if defined(_WIN32)
  (void)error;
  return true;
#else
  for (size_t k = 0; k < outputs.size(); ++k) {
    Output& output = outputs[k];
    Identity now;
    if (output.through >= 0) {
      now = identityOfDescriptor(output.through);
    } else {
      struct stat status{};
      const std::string name = nameOf(output.target);
      if (fstatat(output.folderFd, name.c_str(), &status, 0) == 0) identifyFile(status, now);
      if (fstat(output.folderFd, &status) == 0) identifyFolder(status, name, now);
    }
    // Every file read, declared before this output or after it; the earlier outputs below.
    if (refusedAsRead(output, now, false, error)) return false;
    for (size_t j = 0; j < k; ++j)
      if (now.sameFileAs(outputs[j].identity)) {
        error = output.option + " " + output.given + " is the same file as " + outputs[j].option + " " +
                outputs[j].given;
        return false;
      }
    output.identity = now;
  }
  return true;
#endif
}

// A descriptor named, a device or a FIFO: written through, never replaced, and never seeked,
// so a file appended to gets the output after what it holds.
bool OutputFiles::openThrough(Output& output, std::string& error) {
#if defined(_WIN32)
  if (output.descriptorNamed >= 0) {
    output.through = output.descriptorNamed;
    _setmode(output.through, _O_BINARY);
    return true;
  }
  output.through = openFile(output.target, _O_WRONLY | _O_NOINHERIT);
#else
  if (output.descriptorNamed >= 0) {
    output.through = fcntl(output.descriptorNamed, F_DUPFD_CLOEXEC, 3);
  } else {
    struct stat status{};
    if (stat(output.target.c_str(), &status) == 0 && !S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode)) {
      error = reason(output.given, "not a file, device or FIFO");
      return false;
    }
    output.through = openFile(output.target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
#endif
  if (output.through < 0) {
    error = reason(output.given);
    return false;
  }
  return true;
}

// What the work writes: beside a staged target, so that it takes room where the output will;
// in the temporary folder for one written through.
bool OutputFiles::openScratch(Output& output, std::string& error) {
#if defined(_WIN32)
  const std::string folder = output.staged ? folderOf(output.target) : temporaryFolder();
  for (int attempt = 0; attempt < 100 && output.scratch < 0; ++attempt) {
    const std::string candidate = folder + "\\" + temporaryName();
    // Deleted by the system once the last handle on it closes, the child's included.
    output.scratch = openFile(candidate, _O_CREAT | _O_EXCL | _O_RDWR | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
    if (output.scratch >= 0)
      output.scratchPath = candidate;
    else if (errno != EEXIST)
      break;
  }
  if (output.scratch < 0) {
    error = reason(output.given, "no scratch file to write it in");
    return false;
  }
  if (!rememberTemporary(output.scratch, output.scratchPath)) {
    error = reason(output.given, "too many outputs to keep track of");
    return false;
  }
  return true;
#else
  if (output.staged) {
    output.scratch = makeUnnamedIn(output.folderFd);
  } else {
    const int folder = openFolder(temporaryFolder());
    if (folder >= 0) {
      output.scratch = makeUnnamedIn(folder);
      close(folder);
    }
  }
  if (output.scratch < 0) {
    error = reason(output.given == "-" ? "standard output" : output.given, "no scratch file to write it in");
    return false;
  }
  return true;
#endif
}

bool OutputFiles::openStaged(Output& output, std::string& error) {
#if defined(_WIN32)
  (void)output;
  (void)error;
  return true;  // the temporary is made at the commit, by the target's path
#else
  output.folderFd = openFolder(folderOf(output.target));
  if (output.folderFd < 0) {
    error = reason(output.given);
    return false;
  }
  return true;
#endif
}

std::string OutputFiles::failure(const Output& output) {
  const int why = errno;
  if (output.onStandardOutput && (why == EPIPE || readerGone(output.through >= 0 ? output.through : 1)))
    return "standard output is a broken pipe";
  return reason(output.given == "-" ? "standard output" : output.given, std::strerror(why));
}

bool OutputFiles::write(size_t index, const std::string& text, std::string& error) {
  if (writeAll(outputs[index].scratch, text)) return true;
  error = failure(outputs[index]);
  return false;
}

// The scratch file is copied into a file only this process holds (whatever else kept the
// scratch open can no longer reach what is committed), then checked, then synced.
bool OutputFiles::copyAndCheck(Output& output, std::string& error) {
#if defined(_WIN32)
  if (output.staged) {
    const std::string folder = folderOf(output.target);
    for (int attempt = 0; attempt < 100 && output.committedCopy < 0; ++attempt) {
      const std::string candidate = folder + "\\" + temporaryName();
      output.committedCopy = openFile(candidate, _O_CREAT | _O_EXCL | _O_RDWR | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
      if (output.committedCopy >= 0)
        output.temporary = candidate;
      else if (errno != EEXIST)
        break;
    }
    if (output.committedCopy >= 0 && !rememberTemporary(output.committedCopy, output.temporary)) {
      error = reason(output.given, "too many outputs to keep track of");
      return false;
    }
  } else {
    const std::string folder = temporaryFolder();
    for (int attempt = 0; attempt < 100 && output.committedCopy < 0; ++attempt)
      output.committedCopy = openFile(folder + "\\" + temporaryName(),
                                      _O_CREAT | _O_EXCL | _O_RDWR | _O_TEMPORARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  }
#else
  if (output.staged) {
    // Made and remembered in one step, so no signal finds it unremembered.
    const ExitSignalsDeferred deferred;
    output.committedCopy = makeTemporaryIn(output.folderFd, output.temporary);
    if (output.committedCopy >= 0 && !rememberTemporary(output.folderFd, output.temporary)) {
      error = reason(output.given, "too many outputs to keep track of");
      return false;  // the destructor removes it
    }
  } else {
    const int folder = openFolder(temporaryFolder());
    if (folder >= 0) {
      output.committedCopy = makeUnnamedIn(folder);
      close(folder);
    }
  }
#endif
  if (output.committedCopy < 0) {
    error = reason(output.given == "-" ? "standard output" : output.given);
    return false;
  }
  if (seekFile(output.scratch, 0, SEEK_SET) != 0 || !copyAll(output.scratch, output.committedCopy)) {
    error = failure(output);
    return false;
  }
  closeFile(output.scratch);
  output.scratch = -1;
#if defined(_WIN32)
  if (!output.scratchPath.empty()) {
    forgetTemporary(output.scratchPath);  // deleted as it closed
    output.scratchPath.clear();
  }
#endif
  if (output.check) {
    if (seekFile(output.committedCopy, 0, SEEK_SET) != 0) {
      error = failure(output);
      return false;
    }
    if (!output.check(output.committedCopy, error)) return false;
  }
  if (seekFile(output.committedCopy, 0, SEEK_SET) != 0 || (output.staged && syncFile(output.committedCopy) != 0)) {
    error = failure(output);
    return false;
  }
#if !defined(_WIN32)
  // The new file is the old one's as far as its owner can tell: same owner (root alone may give
  // it), same permissions; a new file gets the permissions any new file would.
  if (output.staged) {
    if (output.exists && geteuid() == 0)
      (void)fchown(output.committedCopy, static_cast<uid_t>(output.owner), static_cast<gid_t>(output.group));
    mode_t mode = output.mode;
    if (!output.exists) {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(output.committedCopy, mode);
  }
#endif
  return true;
}

// A folder removed or a temporary taken away during the run shows here, before anything is
// replaced or streamed.
bool OutputFiles::stillInPlace(const Output& output, std::string& error) {
#if defined(_WIN32)
  (void)output;
  (void)error;
  return true;
#else
  if (!output.staged) return true;
  struct stat folder{}, temporary{};
  if (fstat(output.folderFd, &folder) != 0 || folder.st_nlink == 0) {
    error = reason(output.given, "its folder was removed during the run");
    return false;
  }
  if (fstatat(output.folderFd, output.temporary.c_str(), &temporary, AT_SYMLINK_NOFOLLOW) != 0) {
    error = reason(output.given);
    return false;
  }
  return true;
#endif
}

bool OutputFiles::commit(std::string& error) {
  for (Output& output : outputs)
    if (!copyAndCheck(output, error)) return false;
  for (const Output& output : outputs)
    if (!stillInPlace(output, error)) return false;
  // The slow part, into pipes and FIFOs whose readers take their time: ending signals still
  // remove every temporary here.
  for (Output& output : outputs) {
    if (output.staged) continue;
    if (!copyAll(output.committedCopy, output.through)) {
      error = failure(output);
      return false;
    }
    if (output.through > 2) closeFile(output.through);
    output.through = -1;
  }
  if (!putAllInPlace(error)) return false;
  if (holdingSignals) {
    releaseExitSignals();
    holdingSignals = false;
  }
  return true;
}

// A file rewritten in place cannot be renamed back: its old bytes are copied into a temporary
// beside it first, on its own filesystem, to be written back if a later output fails.
bool OutputFiles::keepOldContents(Output& output, std::string& error) {
#if defined(_WIN32)
  (void)output;
  (void)error;
  return true;
#else
  {
    const ExitSignalsDeferred deferred;  // made and remembered in one step
    output.oldContents = makeTemporaryIn(output.folderFd, output.backup);
    if (output.oldContents >= 0 && !rememberTemporary(output.folderFd, output.backup)) {
      unlinkat(output.folderFd, output.backup.c_str(), 0);
      output.backup.clear();
      error = reason(output.given, "too many outputs to keep track of");
      return false;
    }
  }
  const int old = openat(output.folderFd, nameOf(output.target).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  const bool kept = output.oldContents >= 0 && old >= 0 && copyAll(old, output.oldContents);
  const int why = errno;
  if (old >= 0) close(old);
  if (!kept) error = reason(output.given, ("its old contents cannot be kept to put back: " + std::string(std::strerror(why))).c_str());
  return kept;
#endif
}

// All or nothing: each old file is kept under a temporary name of its own while the new ones
// are put in place, and put back if any fails. Files rewritten in place (hard links) come
// last, each but the last with a copy of its old bytes to write back.
bool OutputFiles::putAllInPlace(std::string& error) {
#if !defined(_WIN32)
  // Outside the deferral below: copying may take as long as the files are large.
  const Output* lastInPlace = nullptr;
  for (const Output& output : outputs)
    if (output.staged && output.hardLinked) lastInPlace = &output;
  for (Output& output : outputs)
    if (output.staged && output.hardLinked && &output != lastInPlace && !keepOldContents(output, error)) return false;
  // Quick, and all or nothing as far as signals go: none lands between two outputs or in the
  // middle of a file rewritten in place.
  const ExitSignalsDeferred deferred;
  for (Output& output : outputs) {
    if (!output.staged || output.hardLinked || !output.exists) continue;
    std::string backup;
    for (int attempt = 0; attempt < 100 && backup.empty(); ++attempt) {
      const std::string candidate = temporaryName();
      if (linkat(output.folderFd, nameOf(output.target).c_str(), output.folderFd, candidate.c_str(), 0) == 0)
        backup = candidate;
      else if (errno != EEXIST)
        break;
    }
    // A filesystem without hard links keeps no backup: the checks before are all there is.
    if (!backup.empty() && !rememberTemporary(output.folderFd, backup)) {
      unlinkat(output.folderFd, backup.c_str(), 0);
      backup.clear();
    }
    output.backup = backup;
  }
#endif
  for (const bool inPlace : {false, true})
    for (Output& output : outputs) {
      if (!output.staged || output.hardLinked != inPlace) continue;
      if (!putInPlace(output, error)) {
        for (Output& placed : outputs)
          if (placed.committed) rollBack(placed);
        return false;
      }
    }
  for (Output& output : outputs) {
    if (!output.backup.empty()) removeTemporary(output, output.backup);
    if (output.oldContents >= 0) closeFile(output.oldContents);
    output.oldContents = -1;
  }
  return true;
}

void OutputFiles::rollBack(Output& output) {
#if defined(_WIN32)
  const std::wstring target = wideFromUtf8(output.target);
  if (!output.backup.empty()) {
    if (MoveFileExW(wideFromUtf8(output.backup).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
      output.backup.clear();
  } else if (!output.exists) {
    DeleteFileW(target.c_str());
  }
  output.committed = false;
#else
  const std::string name = nameOf(output.target);
  if (output.hardLinked) {
    // Written back in place, so that its other names see the old bytes again.
    if (output.oldContents >= 0) (void)rewriteInPlace(output.folderFd, output.oldContents, name);
  } else if (!output.backup.empty()) {
    if (renameat(output.folderFd, output.backup.c_str(), output.folderFd, name.c_str()) == 0) {
      forgetTemporary(output.folderFd, output.backup);
      output.backup.clear();
    }
  } else if (!output.exists) {
    unlinkat(output.folderFd, name.c_str(), 0);
  }
  output.committed = false;
#endif
}

bool OutputFiles::putInPlace(Output& output, std::string& error) {
#if defined(_WIN32)
  closeFile(output.committedCopy);
  output.committedCopy = -1;
  forgetTemporary(output.temporary);
  rememberTemporary(-1, output.temporary);  // closed now: nothing is left to close before deleting it
  // Once renamed over, the old file would be gone for good: it is moved aside first, under a
  // temporary name beside it, to be moved back if this or a later output fails. It is not
  // remembered as a temporary, so that nothing ever deletes it before the new one is in place.
  const std::wstring target = wideFromUtf8(output.target);
  if (output.exists) {
    const std::string folder = folderOf(output.target);
    for (int attempt = 0; attempt < 100 && output.backup.empty(); ++attempt) {
      const std::string candidate = folder + "\\" + temporaryName();
      if (MoveFileExW(target.c_str(), wideFromUtf8(candidate).c_str(), 0) != 0)
        output.backup = candidate;
      else if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
        break;
    }
    if (output.backup.empty()) {
      error = reason(output.given, "cannot replace it");
      return false;
    }
  }
  if (MoveFileExW(wideFromUtf8(output.temporary).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    if (!output.backup.empty() &&
        MoveFileExW(wideFromUtf8(output.backup).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
      output.backup.clear();
    error = reason(output.given, "cannot replace it");
    return false;
  }
  forgetTemporary(output.temporary);
#else
  const std::string name = nameOf(output.target);
  const bool placed = output.hardLinked ? rewriteInPlace(output.folderFd, output.committedCopy, name)
                                        : renameat(output.folderFd, output.temporary.c_str(), output.folderFd,
                                                   name.c_str()) == 0;
  if (!placed) {
    error = reason(output.given);
    return false;
  }
  if (output.hardLinked) unlinkat(output.folderFd, output.temporary.c_str(), 0);
  forgetTemporary(output.folderFd, output.temporary);
  if (close(output.committedCopy) != 0 && !output.hardLinked) {
    output.committedCopy = -1;
    error = reason(output.given);
    return false;
  }
  output.committedCopy = -1;
#endif
  output.committed = true;
  return true;
}
