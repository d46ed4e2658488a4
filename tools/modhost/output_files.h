// Every file one modhost run writes (WAV, SVG, JSON, ...), handled one way: the run is refused
// before anything runs when an output is the same file as something it reads or another
// output, or cannot be written; a regular file is written under a temporary name beside its
// real target (a symlink stays a link) and put in place, with the old file's mode, only when
// every output is complete; a device, a FIFO or "-" (standard output) is written through and
// never replaced (where it cannot seek, as a FIFO, the output is made in a temporary file first
// and then copied through). Temporaries are removed on every way out, signals included.
#pragma once

#include <string>
#include <vector>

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
  // the same file as one read or declared before, a directory, or not writable. Returns its
  // index through `index`.
  bool add(const std::string& option, const std::string& path, size_t& index, std::string& error);

  // Opens every output: temporaries for regular files, the targets themselves otherwise.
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
    std::string target;     // the resolved file a staged output replaces
    std::string temporary;  // empty unless staged
    bool staged = false;    // a regular or new file
    bool exists = false;
    unsigned mode = 0;      // the existing file's permission bits
    bool hardLinked = false;
    int fd = -1;
    int throughFd = -1;  // a target written through that cannot seek: `fd` is copied into it
    bool committed = false;
  };
  struct Read {
    std::string role;  // "the library", "the input", "-o", ...
    std::string given, resolved;
    std::string advice;
    bool exists = false;
    unsigned long long device = 0, inode = 0;
  };
  static Read identify(const std::string& role, const std::string& path);
  bool sameFile(const Read& a, const Read& b) const;
  static bool relayIfUnseekable(Output& output, std::string& error);

  std::vector<Read> read;  // inputs first, then each output as it is added
  std::vector<Output> outputs;
};
