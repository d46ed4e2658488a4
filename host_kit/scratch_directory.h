// A directory of its own under the system's temporary one, removed with everything in it when
// this goes: where a host puts copies of a library that must load as libraries of their own
// (the system hands out the library already loaded for a second load of the same file).
#pragma once

#include <string>

class ScratchDirectory {
 public:
  ScratchDirectory();  // made() tells whether it could be made, error() why not
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool made() const { return !directory.empty(); }
  const std::string& error() const { return problem; }
  const std::string& path() const { return directory; }

  // Copies `source` to `name` (which may name subdirectories) inside; the copy's path, or an
  // empty one with the reason in `error`. Paths are UTF-8.
  std::string copyIn(const std::string& source, const std::string& name, std::string& error) const;

 private:
  std::string directory;
  std::string problem;
};
