// Every file one modhost run writes (WAV, SVG, JSON, ...), handled one way:
// - The run is refused before anything runs when an output is the same file as something it
//   reads or another output, compared by identity (device and inode of the file, or of the
//   folder a file still to be made goes in, with its name), never by spelling, and again once
//   the outputs are open.
// - The work writes each output into a scratch file of its own, unnamed, so nothing of it is
//   left however modhost ends. Only at the commit does modhost copy what the work wrote into
//   files no other process holds, check them (the caller says how), and then put them in place:
//   a regular file under a short temporary name beside its real target (a symlink is followed
//   and stays a link), renamed with the old file's mode (and, for root, owner), all of them or
//   none; a device, a FIFO, a pipe or standard output (by name, as /dev/fd/N, or by identity)
//   is written through as a stream, never replaced and never seeked.
// Temporaries are removed on every way out, signals included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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
  // taken, or the file standard output appends to, or standard error (POSIX), by name or identity. Returns its index through `index`.
  bool add(const std::string& option, const std::string& path, size_t& index, std::string& error);

  // Whether an output is standard output, spelled "-" or not (/dev/stdout, or the very file,
  // pipe or terminal standard output is): its caller prints the run's report to standard error.
  bool isStandardOutput(size_t index) const { return outputs[index].onStandardOutput; }
  bool anyOnStandardOutput() const;

  // Opens every target (the folder a file goes in, the device or pipe written through) and a
  // scratch file for each output. False with one line ("cannot write PATH: ...") when one cannot
  // be written, or when a name has come to stand for a file the run reads or writes already.
  bool open(std::string& error);
  // The output's scratch file: seekable, private to this run, never one of descriptors 0-2.
  int descriptor(size_t index) const { return outputs[index].scratch; }
  const std::string& path(size_t index) const { return outputs[index].given; }
  bool write(size_t index, const std::string& text, std::string& error);

  // How an output's bytes are checked before they are committed: given a descriptor on a copy
  // no other process holds (read it with pread-like calls from offset 0), false with one line.
  using Check = std::function<bool(int fd, std::string& error)>;
  void checkBeforeCommit(size_t index, Check check) { outputs[index].check = std::move(check); }

  // Copies every scratch file into its committed form, checks each, and only when all are
  // complete and synced puts them in place: a failure of one replaces none. Call once.
  bool commit(std::string& error);
  // Removes the temporaries now; safe to call from a signal handler.
  static void discardFromSignal();

  // Who a file is: the file itself when it exists (or the descriptor's), and the folder it is
  // or would be in with its name there. Public for the tests of the rule.
  struct Identity {
    bool exists = false;
    uint64_t device = 0, inode = 0;
    bool folderKnown = false;
    uint64_t folderDevice = 0, folderInode = 0;
    std::string name;      // in that folder
    std::string resolved;  // the full path, where no identity can be had (Windows)
    bool sameFileAs(const Identity& other) const;
  };

 private:
  struct Output {
    std::string option, given;
    std::string target;        // the file a staged output replaces, through any symlinks
    std::string unresolvable;  // why the name could not be followed (a loop), said by open()
    bool onStandardOutput = false;
    int descriptorNamed = -1;  // "-", /dev/stdout, /dev/fd/N: the descriptor it names
    bool staged = false;       // a regular or new file, put in place by renaming
    bool exists = false;
    unsigned mode = 0;         // the existing file's permission bits
    unsigned long owner = 0, group = 0;
    bool hardLinked = false;
    Identity identity;
    Check check;
    int scratch = -1;    // what the work writes
    int through = -1;    // a target written through: the committed copy is streamed into it
    int folderFd = -1;   // the target's folder, which the temporary is made in and renamed from
    int committedCopy = -1;  // the copy checked and committed (staged: the named temporary)
    std::string temporary;   // its name in that folder (Windows: its path); empty unless staged
    std::string backup;      // the old file under a temporary name while the outputs are put in place:
                             // renamed, a link to it; rewritten in place, a copy of its bytes
    int oldContents = -1;    // that copy, open, for a file rewritten in place
    std::string scratchPath;  // Windows: the scratch file's path, deleted when closed
    bool committed = false;
  };
  struct Read {
    std::string role;  // "the library", "the input", "-o", ...
    std::string given, advice;
    Identity identity;
    bool ofAnOutput = false;  // an output's own entry, kept so that a later output meets it
  };
  static Identity identify(const std::string& path, std::string& unresolvable);
  // Whether `identity` is that of a file read, or (with `outputsToo`) of an output declared
  // before: the entries in the order they came, an output's own entry never among them.
  bool refusedAsRead(const Output& output, const Identity& identity, bool outputsToo, std::string& error) const;
  bool identitiesStillApart(std::string& error);
  static bool openThrough(Output& output, std::string& error);
  static bool openScratch(Output& output, std::string& error);
  static bool openStaged(Output& output, std::string& error);
  static bool copyAndCheck(Output& output, std::string& error);
  static bool stillInPlace(const Output& output, std::string& error);
  bool putAllInPlace(std::string& error);
  static bool keepOldContents(Output& output, std::string& error);
  static bool putInPlace(Output& output, std::string& error);
  static void rollBack(Output& output);
  static void removeTemporary(Output& output, std::string& name);
  static std::string failure(const Output& output);

  std::vector<Read> read;  // inputs first, then each output as it is added
  std::vector<Output> outputs;
  bool holdingSignals = false;
};
