/*
 * Stages output in a temporary file that replaces the destination in one rename. create() must
 * succeed before write() or commit(), and the destructor unlinks whatever commit() did not rename.
 */
#include "tools/modhost/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
std::string reason(const std::string& path) { return "cannot write " + path + ": " + std::strerror(errno); }
}  // namespace

StagedFile::~StagedFile() {
  if (fd >= 0) close(fd);
  if (!temporary.empty() && !committed) unlink(temporary.c_str());
}

bool StagedFile::create(const std::string& path, std::string& error) {
  destination = path;
  struct stat existing{};
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    error = "cannot write " + path + ": it is a directory";
    return false;
  }
  // Kept in the destination's own folder, since rename cannot cross file systems.
  std::string name = path + ".partial-XXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = reason(path);
    return false;
  }
  temporary = pattern.data();
  // mkstemp makes the file private; the result gets the permissions any new file would.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old value goes back at once; a mask of 022
  // gives 0666 & ~022 = 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return true;
}

bool StagedFile::write(const std::string& text, std::string& error) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = reason(destination);
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

bool StagedFile::commit(std::string& error) {
  if (close(fd) != 0) {
    // Cleared even on failure, so the destructor does not close a number that may by then belong
    // to another file.
    fd = -1;
    error = reason(destination);
    return false;
  }
  fd = -1;
  if (std::rename(temporary.c_str(), destination.c_str()) != 0) {
    error = reason(destination);
    return false;
  }
  committed = true;
  return true;
}
