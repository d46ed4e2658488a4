// Where a patch's files are: `library = "..."`, a bare name looked for in the library folders or a
// path, and every other path, taken from the patch's folder.
#pragma once

#include <string>
#include <vector>

#include "host_kit/library_file.h"

// `path` as seen from the working directory when it is relative to `folder`: joined with '/',
// which both systems take, so that a message spells it alike everywhere. An absolute path, or
// one with a drive, is kept as given.
std::string fromFolder(const std::string& folder, const std::string& path);

// A bare name (no '/' or '\', not ending in .so or .dll) is looked for as NAME.so, libNAME.so and
// NAME.dll in each of `libraryFolders` in order, then in `patchFolder`: the first folder holding
// one wins, and a folder holding NAME's .so and its .dll both is refused, since which one is meant
// decides how the patch runs. Anything else is a path from `patchFolder`. The file found must
// start as an ELF library or a DLL (`format`); running it is the loader's concern, in a child.
// False with one line saying where it looked.
bool findPatchLibrary(const std::string& library, const std::vector<std::string>& libraryFolders,
                      const std::string& patchFolder, std::string& path, LibraryFormat& format, std::string& error);
