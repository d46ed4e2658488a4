// Runs the built modhost as a user would, in a scratch folder of its own, and looks at what it
// left there: every file's bytes, mode, inode, links, owner and kind.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace modhost_run {

// Whether this build runs under a sanitizer, whose runtime owns the allocator, its memory and
// the signals a crash raises.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

namespace fs = std::filesystem;

struct Outcome {
  int exitCode;
  std::string out, err;
};

inline std::string quoted(const std::string& argument) {
  std::string text = "'";
  for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

inline std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ModhostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("modhost-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // `prefix` goes before modhost on the shell's line: variables, or `timeout -s INT 1`. `into`
  // is where standard output goes: a file, a pipe (`| head -c 100 >stdout.txt`) or nowhere
  // (`>&-`); modhost's own exit code is kept whichever.
  Outcome run(const std::vector<std::string>& arguments, const std::string& prefix = "",
              const std::string& into = ">stdout.txt") const {
    std::string command = "cd " + quoted(dir.string()) + " && { " + prefix + " " + quoted(MODHOST_PATH);
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    command += " 2>stderr.txt; echo $? >status.txt; } " + into;
    (void)std::system(command.c_str());
    const std::string status = contents(dir / "status.txt");
    Outcome result{status.empty() ? -1 : std::stoi(status), contents(dir / "stdout.txt"), contents(dir / "stderr.txt")};
    for (const char* name : {"stdout.txt", "stderr.txt", "status.txt"}) fs::remove(dir / name);
    return result;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string snapshot() const {
    std::string text;
    for (const std::string& name : files()) {
      struct stat status{};
      lstat((dir / name).c_str(), &status);
      text += name + " " + std::to_string(status.st_mode) + " " + std::to_string(status.st_ino) + " " +
              std::to_string(status.st_nlink) + " " + std::to_string(status.st_uid) + ":" +
              std::to_string(status.st_gid) + " ";
      if (S_ISREG(status.st_mode)) text += contents(dir / name);
      text += "\n";
    }
    return text;
  }
  void writeFile(const std::string& name, const std::string& text,
                 fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    fs::permissions(dir / name, mode);
  }

  fs::path dir;
  const std::string library = TANVELLE_LIBRARY_PATH;
};

}  // namespace modhost_run
