#include "tools/modhost/windows_handover.h"

#if defined(_WIN32)

void handOverWindowsLibraries(int, char**) {}

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// "MZ", then "PE\0\0" where the DOS header's last field points.
bool isPeImage(const char* path) {
  struct stat status{};
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  std::ifstream file(path, std::ios::binary);
  char dos[64] = {};
  if (!file.read(dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  uint32_t offset = 0;
  std::memcpy(&offset, dos + 60, sizeof offset);
  char signature[4] = {};
  return offset < (1u << 20) && file.seekg(offset) && file.read(signature, 4) && std::memcmp(signature, "PE\0\0", 4) == 0;
}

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

// The library a command line names: its first positional argument. Options that take a value
// take the next argument with them, so `-o out.dll` never counts as the library.
const char* libraryArgument(int argc, char** argv) {
  static const char* const flags[] = {"-q", "--quiet", "--strict", "--list", "--in-process", "--read-label",
                                      "-h", "--help"};
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") return i + 1 < argc ? argv[i + 1] : nullptr;
    if (argument.size() < 2 || argument[0] != '-') return argv[i];
    bool flag = argument.find('=') != std::string::npos;
    for (const char* name : flags) flag = flag || argument == name;
    if (!flag) ++i;  // its value
  }
  return nullptr;
}

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", message.c_str());
  std::exit(2);
}

}  // namespace

void handOverWindowsLibraries(int argc, char** argv) {
  if (argc < 3) return;
  const std::string command = argv[1];
  if (command != "info" && command != "render" && command != "validate" && command != "bench") return;
  const char* library = libraryArgument(argc, argv);
  if (library == nullptr || !isPeImage(library)) return;

  const char* chosen = std::getenv("TANVELLE_MODHOST_EXE");
  const std::string windowsBuild = chosen != nullptr ? chosen : folderOfThisProgram() + "/../win32/modhost.exe";
  if (access(windowsBuild.c_str(), R_OK) != 0)
    refuse(std::string(library) + " is a Windows library, which needs the Windows build " + windowsBuild +
           " (cmake --preset win32 && cmake --build --preset win32)");
  const std::string wine = onPath("wine");
  if (wine.empty())
    refuse(std::string(library) + " is a Windows library, which needs wine (apt-get install wine wine32:i386)");

  // A prefix of modhost's own beside the Windows build, made once, quietly.
  const std::string prefix = windowsBuild.substr(0, windowsBuild.find_last_of('/')) + "/wineprefix";
  setenv("WINEPREFIX", prefix.c_str(), 0);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEARCH", "win32", 0);
  setenv("WINEDLLOVERRIDES", "mscoree=;mshtml=", 0);
  // Wine's session (its server and resident programs) is started here, quietly, and lingers a
  // minute: started by the program, it would keep the program's output open after it ends, and
  // a first start would print wine's notes on making the prefix into it.
  struct stat status{};
  const bool fresh = stat(std::getenv("WINEPREFIX"), &status) != 0;
  if (fresh) std::fprintf(stderr, "modhost: making a wine prefix in %s, once\n", std::getenv("WINEPREFIX"));
  const std::string server = wine.substr(0, wine.find_last_of('/')) + "/wineserver";
  if (fresh) quietly({wine, "wineboot", "--init"});
  if (quietly({server, "-p60"}) == 0) quietly({wine, "wineboot", "--init"});  // fails if one runs already
  std::vector<char*> arguments = {const_cast<char*>(wine.c_str()), const_cast<char*>(windowsBuild.c_str())};
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  std::fflush(stdout);
  execv(wine.c_str(), arguments.data());
  refuse("cannot start " + wine + ": " + std::strerror(errno));
}

#endif
