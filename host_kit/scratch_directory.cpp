/*
 * Makes a directory under a fresh name, copies files into it and deletes the whole tree at the end
 * of its life. File system errors are taken as codes and turned into text; an empty directory
 * string marks one that was never made, and both copying and removal test for it first.
 */
#include "host_kit/scratch_directory.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "host_kit/utf8_paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

long processId() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// Shared by every instance in the process; being atomic, it gives two threads different numbers.
std::atomic<unsigned> madeSoFar{0};

}  // namespace

ScratchDirectory::ScratchDirectory() {
  std::error_code failed;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
  if (failed) {
    problem = "no temporary directory: " + failed.message();
    return;
  }
  // The process, a count and the clock keep the names of concurrent processes and of
  // directories left by a process that died apart; an existing one is never reused.
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        temporary / ("modhost-" + std::to_string(processId()) + "-" + std::to_string(madeSoFar++) + "-" +
                     std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ull));
    // False without an error means the name is taken: the next attempt differs only in its count,
    // as the ticks were read once.
    if (std::filesystem::create_directory(candidate, failed)) {
      directory = utf8FromPath(candidate);
      return;
    }
    if (failed) {
      problem = "cannot make a directory in " + utf8FromPath(temporary) + ": " + failed.message();
      return;
    }
  }
  problem = "cannot find an unused directory name in " + utf8FromPath(temporary);
}

ScratchDirectory::~ScratchDirectory() {
  if (!made()) return;
  std::error_code ignored;
  // The form with an error code reports failure instead of throwing from a destructor. On Windows
  // a copy that is still loaded can stay behind.
  std::filesystem::remove_all(pathFromUtf8(directory), ignored);
}

std::string ScratchDirectory::copyIn(const std::string& source, const std::string& name, std::string& error) const {
  if (!made()) {
    error = problem;
    return {};
  }
  const std::filesystem::path target = pathFromUtf8(directory) / pathFromUtf8(name);
  std::error_code failed;
  std::filesystem::create_directories(target.parent_path(), failed);
  // Without options copy_file refuses an existing target, so each name can be used once.
  if (!failed) std::filesystem::copy_file(pathFromUtf8(source), target, failed);
  if (failed) {
    error = "cannot copy " + source + " to " + utf8FromPath(target) + ": " + failed.message();
    return {};
  }
  return utf8FromPath(target);
}
