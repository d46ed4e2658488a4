#include "tools/modhost/reopenable_library.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

#if !defined(_WIN32)
// Whether `text` at `at` starts with `word`, then moves past it.
bool take(const std::string& text, size_t& at, const char* word) {
  const std::string wanted = word;
  if (text.compare(at, wanted.size(), wanted) != 0) return false;
  at += wanted.size();
  return true;
}

bool takeDigits(const std::string& text, size_t& at) {
  const size_t from = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at > from;
}

// /proc/PID/fd or /proc/PID/task/TID/fd, which /dev/fd, /proc/self/fd and /proc/thread-self/fd
// all resolve to.
bool isDescriptorFolder(const fs::path& folder) {
  const std::string text = folder.string();
  size_t at = 0;
  if (!take(text, at, "/proc/") || !takeDigits(text, at)) return false;
  size_t task = at;
  if (take(text, task, "/task/") && takeDigits(text, task)) at = task;
  return take(text, at, "/fd") && at == text.size();
}

// Follows the name's links one at a time, as the system would, looking for a descriptor folder
// on the way: resolving the whole name at once would land on the file the descriptor holds.
bool namesADescriptor(const std::string& path) {
  std::error_code failed;
  fs::path name = fs::absolute(path, failed);
  if (failed) return false;
  for (int hop = 0; hop < 40; ++hop) {
    const fs::path folder = fs::canonical(name.parent_path(), failed);
    if (failed) return false;
    if (isDescriptorFolder(folder)) return true;
    const fs::path whole = folder / name.filename();
    if (!fs::is_symlink(fs::symlink_status(whole, failed))) return false;
    const fs::path target = fs::read_symlink(whole, failed);
    if (failed) return false;
    name = target.is_absolute() ? target : folder / target;
  }
  return false;
}
#endif

}  // namespace

bool libraryCanBeReopened(const std::string& path, std::string& reason) {
#if defined(_WIN32)
  (void)path;
  (void)reason;
#else
  if (namesADescriptor(path)) {
    reason = "it names one of modhost's own descriptors, which the process that loads the library cannot open "
             "again; give the library's file name";
    return false;
  }
#endif
  return true;
}
