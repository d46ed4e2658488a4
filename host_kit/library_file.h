// What a file given as a module library is, read from its own headers by a process that never
// runs any of its code: modhost looks before a child loads it, so that a FIFO, a truncated copy
// or a library for another machine is one line rather than a hang, a SIGBUS or the loader's
// misleading message.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class LibraryFormat { Elf, PortableExecutable };

struct LibraryFileCheck {
  // A library this build of modhost can load (in a child).
  bool loadable = false;
  // ELF or PE by its first bytes; empty for anything else.
  std::optional<LibraryFormat> format;
  // A well-formed library for the other build: a Windows DLL given to the native modhost, which
  // hands it to modhost.exe under wine, or a Linux library given to modhost.exe.
  bool otherSystems = false;
  // Neither of those: one short line saying why, such as "it is a FIFO, not a library file".
  std::string problem;
};

// `path` is UTF-8. Never blocks on what the path names, never maps the file, and reads only its
// headers and tables, a few MiB at most.
LibraryFileCheck inspectLibraryFile(const std::string& path);

// The libraries a library file says the loader must load with it: a DLL's import directory, an
// ELF library's DT_NEEDED entries. Read for the message when loading fails, so a file that lies
// about them costs a vaguer line, never a crash or a wait.
struct LibraryImports {
  // As the file spells them, in its order; at most maxLibraryImports.
  std::vector<std::string> libraries;
  // Why the list stops short of what the file names, or why there is none; empty when whole.
  std::string problem;
};

// More than any real library imports: a table that goes on past this is not read further.
constexpr size_t maxLibraryImports = 1024;
// Longer than any file name a loader takes.
constexpr size_t maxImportNameBytes = 1024;

// `path` is UTF-8. Either format whatever the build, PE32 or PE32+, 32- or 64-bit little-endian
// ELF; opens the file as inspectLibraryFile does and reads only headers, tables and names.
LibraryImports readLibraryImports(const std::string& path);
