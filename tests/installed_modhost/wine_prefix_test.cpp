// The native modhost handing a Windows DLL to modhost.exe under wine, from an installation
// (modhost and modhost.exe in a bin/ of their own) and from a build tree: where wine's prefix
// goes, and the one line an unusable folder gets. A stand-in for wine on PATH records the
// prefix of every call, so nothing here waits for the real one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string quoted(const std::string& argument) {
  std::string text = "'";
  for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The headers of a 32-bit Windows DLL and nothing more: all modhost reads before handing over.
std::string windowsDllHeaders() {
  std::string image(64 + 24 + 224, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3c] = 64;                             // e_lfanew
  image.replace(64, 4, std::string("PE\0\0", 4));
  image[68] = '\x4c', image[69] = '\x01';       // i386
  image[84] = '\xe0';                           // SizeOfOptionalHeader 224
  image[86] = '\x02', image[87] = '\x21';       // an executable 32-bit DLL
  image[88] = '\x0b', image[89] = '\x01';       // PE32
  return image;
}

class InstalledModhost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(SCRATCH_ROOT) / ("wine-prefix-" + std::to_string(::getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "wine");
    fs::create_directories(dir / "home");
    // /proc/self/exe names the link it was started through, as it would name an installed copy.
    std::error_code linked;
    fs::create_hard_link(MODHOST_PATH, dir / "bin/modhost", linked);
    if (linked) fs::copy_file(MODHOST_PATH, dir / "bin/modhost");
    writeFile(dir / "bin/modhost.exe", "never run: wine here is a stand-in\n");
    writeFile(dir / "module.dll", windowsDllHeaders());
    // wineboot makes the prefix, as wine's does; the server is never running yet.
    const std::string log = quoted((dir / "wine/calls").string());
    writeFile(dir / "wine/wine",
              "#!/bin/sh\necho \"$WINEPREFIX\" >>" + log + "\n[ \"$1\" = wineboot ] && /bin/mkdir -p \"$WINEPREFIX\"\nexit 0\n");
    writeFile(dir / "wine/wineserver", "#!/bin/sh\necho \"$WINEPREFIX\" >>" + log + "\nexit 1\n");
    fs::permissions(dir / "wine/wine", fs::perms::owner_all);
    fs::permissions(dir / "wine/wineserver", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  struct Outcome {
    int exitCode;
    std::string err;
    std::vector<std::string> prefixes;  // WINEPREFIX of each call to wine, in order
  };

  // `modhost info module.dll` from bin/, in an environment of PATH and `variables` alone.
  Outcome run(const std::vector<std::string>& variables) const {
    std::string command = "cd " + quoted(dir.string()) + " && env -i PATH=" + quoted((dir / "wine").string());
    for (const std::string& variable : variables) command += " " + quoted(variable);
    command += " bin/modhost info module.dll 2>err.txt; echo $? >status.txt";
    (void)std::system(command.c_str());
    Outcome outcome{std::stoi(contents(dir / "status.txt")), contents(dir / "err.txt"), {}};
    std::istringstream calls(contents(dir / "wine/calls"));
    for (std::string line; std::getline(calls, line);) outcome.prefixes.push_back(line);
    fs::remove(dir / "wine/calls");
    return outcome;
  }

  fs::path dir;
};

TEST_F(InstalledModhost, KeepsWinesPrefixInTheUsersCacheUnlessToldOrInABuildTree) {
  const std::string home = (dir / "home").string(), cache = (dir / "cache").string(), own = (dir / "own").string();
  struct Case {
    std::vector<std::string> variables;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {{"HOME=" + home}, home + "/.cache/tanvelle/wineprefix"},
      {{"HOME=" + home, "XDG_CACHE_HOME=" + cache + "/"}, cache + "/tanvelle/wineprefix"},
      // The XDG base directories say a relative folder there is to be ignored.
      {{"HOME=" + home, "XDG_CACHE_HOME=cache"}, home + "/.cache/tanvelle/wineprefix"},
      {{"HOME=" + home, "XDG_CACHE_HOME=" + cache, "WINEPREFIX=" + own}, own},
      {{"WINEPREFIX=", "HOME=" + home}, home + "/.cache/tanvelle/wineprefix"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(c.variables);
    EXPECT_EQ(outcome.exitCode, 0) << c.prefix << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "modhost: making a wine prefix in " + c.prefix + ", once\n");
    ASSERT_FALSE(outcome.prefixes.empty()) << c.prefix;
    for (const std::string& prefix : outcome.prefixes) EXPECT_EQ(prefix, c.prefix);
    EXPECT_TRUE(fs::is_directory(c.prefix));
    EXPECT_FALSE(fs::exists(dir / "bin/wineprefix"));
    // Made once: the next run finds it.
    EXPECT_EQ(run(c.variables).err, "");
    fs::remove_all(c.prefix);
  }
  EXPECT_EQ(fs::status(home + "/.cache/tanvelle").permissions() & fs::perms::all, fs::perms::owner_all);

  // In a build tree, the tree's own prefix beside modhost.exe, which the tree's tests use.
  writeFile(dir / "bin/CMakeCache.txt", "");
  const Outcome inTree = run({"HOME=" + home});
  EXPECT_EQ(inTree.exitCode, 0) << inTree.err;
  ASSERT_FALSE(inTree.prefixes.empty());
  EXPECT_EQ(inTree.prefixes.back(), (dir / "bin/wineprefix").string());
}

TEST_F(InstalledModhost, AnUnusableFolderIsOneLine) {
  writeFile(dir / "a-file", "");
  const std::string file = (dir / "a-file").string();
  struct Case {
    std::vector<std::string> variables;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"WINEPREFIX=prefix"}, "WINEPREFIX prefix is not an absolute path, which wine needs"},
      {{"WINEPREFIX=/no/such/folder/prefix"}, "WINEPREFIX /no/such/folder/prefix is in no folder: /no/such/folder is none"},
      {{"WINEPREFIX=" + file}, "wine's prefix " + file + " is not a folder"},
      {{"WINEPREFIX=/no\x1b[31m/prefix"}, "WINEPREFIX /no\\x1B[31m/prefix is in no folder: /no\\x1B[31m is none"},
      {{}, "no folder for wine's prefix: HOME (unset) is not an absolute path, nor is XDG_CACHE_HOME; set one of them, "
           "or WINEPREFIX"},
      {{"HOME=home", "XDG_CACHE_HOME=cache"}, "no folder for wine's prefix: HOME (home) is not an absolute path, nor is "
                                              "XDG_CACHE_HOME; set one of them, or WINEPREFIX"},
      {{"XDG_CACHE_HOME=" + file}, "cannot keep wine's prefix in " + file + ": it is not a folder"},
      {{"XDG_CACHE_HOME=" + file + "/cache"}, "cannot keep wine's prefix in " + file + ": it is not a folder"},
      {{"XDG_CACHE_HOME=/proc/self/cache"}, "cannot make /proc/self/cache for wine's prefix: No such file or directory"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(c.variables);
    EXPECT_EQ(outcome.exitCode, 2) << c.line;
    EXPECT_EQ(outcome.err, "modhost: " + c.line + "\n");
    EXPECT_TRUE(outcome.prefixes.empty()) << c.line;
  }
}

}  // namespace
