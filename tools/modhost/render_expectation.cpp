// `modhost render ... --expect GOLDEN.wav`: the render, then the comparison `compare` makes,
// the golden file the reference. The golden file is read, never written: the render's WAV goes
// where -o says, or into a temporary of its own that is gone at the end however modhost ends.
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tools/modhost/exit_signals.h"
#include "tools/modhost/output_files.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/render_request.h"
#include "tools/modhost/sound_comparison.h"
#include "tools/modhost/sound_files.h"

namespace {

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", printableText(message, 4096).c_str());
  return code;
}

// Whether `path` names something other than a regular file (a device, a FIFO, a pipe), which
// the render's WAV could not be read back from.
bool namesAStream(const std::string& path) {
#if defined(_WIN32)
  struct _stat64 status{};
  return _wstat64(wideFromUtf8(path).c_str(), &status) == 0 && (status.st_mode & _S_IFMT) != _S_IFREG;
#else
  struct stat status{};
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
#endif
}

// The render's WAV when no -o is given: a file of this run's alone in the temporary folder,
// removed when this ends, and by the exit-signal handler should a signal end modhost first.
class TemporaryRender {
 public:
  TemporaryRender() { holdExitSignals(); }
  ~TemporaryRender() {
    if (!path.empty()) {
#if defined(_WIN32)
      _wunlink(wideFromUtf8(path).c_str());
      forgetTemporary(path);
#else
      unlinkat(folder, name.c_str(), 0);
      forgetTemporary(folder, name);
#endif
    }
#if !defined(_WIN32)
    if (folder >= 0) close(folder);
#endif
    releaseExitSignals();
  }
  TemporaryRender(const TemporaryRender&) = delete;
  TemporaryRender& operator=(const TemporaryRender&) = delete;

  bool make(std::string& error) {
#if defined(_WIN32)
    wchar_t folderName[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, folderName) == 0) {
      error = "no temporary folder for the render";
      return false;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      const std::wstring candidate = std::wstring(folderName) + L"modhost-render-" +
                                     std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".wav";
      const int fd = _wopen(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
      if (fd < 0) continue;
      _close(fd);
      path = utf8FromWide(candidate);
      rememberTemporary(-1, path);
      return true;
    }
    error = "no temporary file for the render";
    return false;
#else
    const char* tmp = std::getenv("TMPDIR");
    const std::string folderPath = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string pattern = folderPath + "/modhost-render-XXXXXX.wav";
    const int fd = folder < 0 ? -1 : mkstemps(pattern.data(), 4);
    if (fd < 0) {
      error = "no temporary file for the render in " + folderPath + ": " + std::strerror(errno);
      return false;
    }
    close(fd);
    path = pattern;
    name = pattern.substr(folderPath.size() + 1);
    if (!rememberTemporary(folder, name)) {
      error = "no room to remember the render's temporary file";
      return false;
    }
    return true;
#endif
  }
  const std::string& file() const { return path; }

 private:
  std::string path;
#if !defined(_WIN32)
  int folder = -1;
  std::string name;
#endif
};

}  // namespace

int runRenderExpecting(const RenderRequest& given) {
  RenderRequest request = given;
  // The golden file is one more file the run reads: no output may be it, whatever the spelling.
  {
    OutputFiles outputs;
    outputs.reads("the golden render", request.expectPath);
    size_t index = 0;
    std::string error;
    if (!request.outputPath.empty()) {
      if (!outputs.add("-o", request.outputPath, index, error)) return fail(2, error);
      if (outputs.isStandardOutput(index) || namesAStream(request.outputPath))
        return fail(2, "-o " + request.outputPath + ": --expect reads the render back, so -o names a file, not " +
                           "standard output, a device or a FIFO");
    }
    if (!request.plotPath.empty() && !outputs.add("--plot", request.plotPath, index, error)) return fail(2, error);
  }
  std::string error;
  const std::shared_ptr<SoundFile> golden = openComparedFile(request.expectPath, error);
  if (!golden) return fail(2, "--expect: " + error);

  std::optional<TemporaryRender> temporary;
  if (request.outputPath.empty()) {
    temporary.emplace();
    if (!temporary->make(error)) return fail(1, error);
    request.outputPath = temporary->file();
    request.temporaryOutput = true;
  }
  if (const int code = runRender(request); code != 0) return code;

  const std::shared_ptr<SoundFile> rendered = openComparedFile(request.outputPath, error);
  if (!rendered) return fail(1, error);
  std::string report;
  const int code = compareSoundFiles(request.expectPath, *golden, temporary ? "the render" : request.outputPath,
                                     *rendered, request.tolerance, report, error);
  // The comparison's report follows the render's, on standard output (-o is never standard
  // output here); --quiet keeps it for a render beyond the tolerance.
  if (!request.quiet || code == 1) std::fputs(report.c_str(), stdout);
  if (code == 2) return fail(2, error);
  return code;
}
