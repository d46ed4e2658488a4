// Every file one modhost run writes (WAV, SVG, JSON, ...), handled one way: the run is refused
// before anything runs when an output is the same file as something it reads or another
// output, or cannot be written; a regular file is written under a short temporary name beside
// its real target (a symlink, dangling or not, is followed and stays a link) and put in place,
// with the old file's mode (and, for root, owner), only when every output is complete; a
// device, a FIFO or standard output (by name or by identity) is written through and never
// replaced (where it cannot seek, the output is made in an unnamed temporary file first and
// then copied through). Temporaries are removed on every way out, signals included.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Called first in main: a closed descriptor 0, 1 or 2 is opened on /dev/null, so that no file
// opened later takes its number and receives what is printed for the stream.
void openClosedStandardStreams();
// Whether standard output was closed when modhost started: then no output may be written to it.
bool standardOutputWasClosed();
// Flushes a report printed to `stream`; false with one line when it could not all be written
// ("standard output is a broken pipe" when its reader has gone).
bool reportWritten(std::FILE* stream, std::string& error);

class OutputFiles {
 public:
  OutputFiles() = default;
  ~OutputFiles();  // removes every temporary not put in place
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // A file the run reads, as `role` ("the library", "the input"): no output may be it. A
  // refusal ends with `advice` when given.
  void reads(const std::string& role, const std::string& path, const std::string& advice = "");
  // Declares an output named by `option` ("-o", "--plot", ...). False with one line when it is
  // the same file as one read or declared before, or standard output when that is closed or
  // taken. Returns its index through `index`.
  bool add(const std::string& option, const std::string& path, size_t& index, std::string& error);

  // Whether an output is standard output, spelled "-" or not (/dev/stdout, or the very file,
  // pipe or terminal standard output is): its caller prints the run's report to standard error.
  bool isStandardOutput(size_t index) const { return outputs[index].onStandardOutput; }
  bool anyOnStandardOutput() const;

  // Opens every output: temporaries for regular files, the targets themselves otherwise. False
  // with one line ("cannot write PATH: ...") when one cannot be written.
  bool open(std::string& error);
  // Where the output's bytes go: a seekable file, so a writer may come back to its header.
  int descriptor(size_t index) const { return outputs[index].fd; }
  const std::string& path(size_t index) const { return outputs[index].given; }
  bool write(size_t index, const std::string& text, std::string& error);

  // Closes everything and puts every staged output in place. Call once all are complete.
  bool commit(std::string& error);
  // Removes the temporaries now; safe to call from a signal handler.
  static void discardFromSignal();

 private:
  struct Output {
    std::string option, given;
    std::string target;        // the file a staged output replaces, through any symlinks
    std::string unresolvable;  // why following the symlinks failed (a loop), said by open()
    bool onStandardOutput = false;
    bool staged = false;       // a regular or new file
    bool exists = false;
    unsigned mode = 0;         // the existing file's permission bits
    unsigned long owner = 0, group = 0;
    bool hardLinked = false;
    int fd = -1;
    int throughFd = -1;  // a target written through that cannot seek: `fd` is copied into it
    int folderFd = -1;   // the target's folder, which the temporary is made in and renamed from
    std::string temporary;  // its name in that folder (Windows: its path); empty unless staged
    bool committed = false;
  };
  struct Read {
    std::string role;  // "the library", "the input", "-o", ...
    std::string given, resolved;
    std::string advice;
    std::string unresolvable;
    bool exists = false;
    unsigned long long device = 0, inode = 0;
  };
  static Read identify(const std::string& role, const std::string& path);
  bool sameFile(const Read& a, const Read& b) const;
  bool refusedAsRead(const Output& output, const Read& entry, std::string& error) const;
  static bool relayIfUnseekable(Output& output, std::string& error);
  static bool openStaged(Output& output, std::string& error);
  static bool putInPlace(Output& output, std::string& error);
  static void removeTemporary(Output& output);
  static std::string failure(const Output& output);

  std::vector<Read> read;  // inputs first, then each output as it is added
  std::vector<Output> outputs;
  bool holdingSignals = false;
};
