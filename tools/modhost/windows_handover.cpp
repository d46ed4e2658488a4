#include "tools/modhost/windows_handover.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host_kit/child_limits.h"
#include "host_kit/library_file.h"
#include "tools/modhost/printable_text.h"

namespace {
std::vector<char*> commandLine;  // main's argv
}  // namespace

void rememberCommandLine(int argc, char** argv) { commandLine.assign(argv, argv + argc); }

#if defined(_WIN32)

namespace {
[[noreturn]] void handOver(const std::string& library) {
  std::fprintf(stderr, "modhost: cannot load %s: it is a Linux library (ELF), which the native modhost loads\n",
               printableText(library, 4096).c_str());
  std::exit(2);
}
}  // namespace

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/modhost/handover_supervision.h"

namespace {
std::string folderOfThisProgram() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return ".";
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.find_last_of('/'));
}

std::string onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t begin = 0; begin <= folders.size();) {
    const size_t end = std::min(folders.find(':', begin), folders.size());
    const std::string candidate = folders.substr(begin, end - begin) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

// Runs a program with its output in /dev/null and waits for it; its exit status.
int quietly(const std::vector<std::string>& command) {
  const pid_t child = fork();
  if (child == 0) {
    const int nowhere = open("/dev/null", O_RDWR);
    dup2(nowhere, 0);
    dup2(nowhere, 1);
    dup2(nowhere, 2);
    std::vector<char*> arguments;
    for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    execv(arguments[0], arguments.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", message.c_str());
  std::exit(2);
}

// A folder of the environment's, shown as it was given (it is untrusted text).
std::string shown(const std::string& path) { return printableText(path, 200); }

bool isFolder(const std::string& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// `path`, made with its missing parents (for the user alone, as the cache's own folders are),
// or a one-line refusal naming the first folder that could not be.
void makeFolders(const std::string& path) {
  for (size_t end = path.find('/', 1); ; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (!folder.empty() && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      refuse("cannot make " + shown(folder) + " for wine's prefix: " + std::strerror(errno));
    if (!isFolder(folder)) refuse("cannot keep wine's prefix in " + shown(folder) + ": it is not a folder");
    if (end == std::string::npos) return;
  }
}

// Where wine keeps its prefix for modhost.exe, made ready: WINEPREFIX when the user set it; in
// a build tree (a CMakeCache.txt beside modhost.exe) the tree's own beside modhost.exe, which
// the tree's tests use too; anywhere else, as an installed modhost, the user's cache folder,
// never the installation's: $XDG_CACHE_HOME/tanvelle/wineprefix, or ~/.cache/tanvelle/wineprefix.
std::string winePrefixFor(const std::string& windowsBuild) {
  const char* given = std::getenv("WINEPREFIX");
  if (given != nullptr && given[0] != '\0') {
    const std::string prefix = given;
    if (prefix[0] != '/') refuse("WINEPREFIX " + shown(prefix) + " is not an absolute path, which wine needs");
    // Wine makes the prefix itself, but not the folders it goes in.
    const std::string parent = prefix.substr(0, std::max<size_t>(prefix.find_last_of('/'), 1));
    if (access(prefix.c_str(), F_OK) != 0 && !isFolder(parent))
      refuse("WINEPREFIX " + shown(prefix) + " is in no folder: " + shown(parent) + " is none");
    return prefix;
  }
  const size_t slash = windowsBuild.find_last_of('/');
  char* resolved = realpath(slash == std::string::npos ? "." : windowsBuild.substr(0, slash + 1).c_str(), nullptr);
  const std::string folder = resolved != nullptr ? resolved : "";
  std::free(resolved);
  if (!folder.empty() && access((folder + "/CMakeCache.txt").c_str(), F_OK) == 0) return folder + "/wineprefix";

  // As the XDG base directories say: a relative XDG_CACHE_HOME is no cache folder.
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string cache;
  if (cacheHome != nullptr && cacheHome[0] == '/')
    cache = cacheHome;
  else if (home != nullptr && home[0] == '/')
    cache = std::string(home) + "/.cache";
  else
    refuse("no folder for wine's prefix: HOME (" + (home != nullptr ? shown(home) : std::string("unset")) +
           ") is not an absolute path, nor is XDG_CACHE_HOME; set one of them, or WINEPREFIX");
  while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
  makeFolders(cache + "/tanvelle");
  return cache + "/tanvelle/wineprefix";
}

[[noreturn]] void handOver(const std::string& library) {
  // Beside this program once installed, in the win32 tree beside this one in a build.
  const char* chosen = std::getenv("TANVELLE_MODHOST_EXE");
  std::string windowsBuild = folderOfThisProgram() + "/modhost.exe";
  if (chosen != nullptr)
    windowsBuild = chosen;
  else if (access(windowsBuild.c_str(), R_OK) != 0)
    windowsBuild = folderOfThisProgram() + "/../win32/modhost.exe";
  if (access(windowsBuild.c_str(), R_OK) != 0)
    refuse(library + " is a Windows library, which needs the Windows build " + windowsBuild +
           " (cmake --preset win32 && cmake --build --preset win32)");
  const std::string wine = onPath("wine");
  if (wine.empty())
    refuse(library + " is a Windows library, which needs wine (apt-get install wine wine32:i386)");

  // The prefix is made once, quietly.
  const std::string prefix = winePrefixFor(windowsBuild);
  if (access(prefix.c_str(), F_OK) == 0 && !isFolder(prefix)) refuse("wine's prefix " + shown(prefix) + " is not a folder");
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEARCH", "win32", 0);
  setenv("WINEDLLOVERRIDES", "mscoree=;mshtml=", 0);
  // Wine's session (its server and resident programs) is started here, quietly, and lingers a
  // minute: started by the program, it would keep the program's output open after it ends, and
  // a first start would print wine's notes on making the prefix into it.
  struct stat status{};
  const bool fresh = stat(prefix.c_str(), &status) != 0;
  if (fresh) std::fprintf(stderr, "modhost: making a wine prefix in %s, once\n", shown(prefix).c_str());
  const std::string server = wine.substr(0, wine.find_last_of('/')) + "/wineserver";
  if (fresh) quietly({wine, "wineboot", "--init"});
  if (quietly({server, "-p60"}) == 0) quietly({wine, "wineboot", "--init"});  // fails if one runs already
  std::vector<char*> arguments = {const_cast<char*>(wine.c_str()), const_cast<char*>(windowsBuild.c_str())};
  for (size_t i = 1; i < commandLine.size(); ++i) arguments.push_back(commandLine[i]);
  arguments.push_back(nullptr);
  runSupervised(arguments.data(), windowsChildMemoryBound(childMemoryLimit()));
}
}  // namespace

#endif

bool libraryReady(const std::string& path) {
  const LibraryFileCheck check = inspectLibraryFile(path);
  if (check.loadable) return true;
  if (check.otherSystems) handOver(path);
  std::fprintf(stderr, "modhost: cannot load %s: %s\n", printableText(path, 4096).c_str(),
               printableText(check.problem, 4096).c_str());
  return false;
}
