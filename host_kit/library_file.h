// What a file given as a module library is, read from its own headers by a process that never
// runs any of its code: modhost looks before a child loads it, so that a FIFO, a truncated copy
// or a library for another machine is one line rather than a hang, a SIGBUS or the loader's
// misleading message.
#pragma once

#include <optional>
#include <string>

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
