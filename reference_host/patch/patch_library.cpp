/*
 * Turns a library name or path from a patch into a file path and checks that the file starts as a
 * known library format. A path is joined to the patch's folder and inspected; a bare name is tried
 * folder by folder, and the first folder with a match ends the search, even when inspection then
 * refuses the file.
 */
#include "reference_host/patch/patch_library.h"

#include <filesystem>

#include "host_kit/utf8_paths.h"

namespace {

bool endsWith(const std::string& text, const std::string& end) {
  // The size test comes first: without it a shorter text would make the start position wrap
  // around.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isBareName(const std::string& library) {
  return library.find_first_of("/\\") == std::string::npos && !endsWith(library, ".so") && !endsWith(library, ".dll");
}

// Anything by that name counts, a FIFO or a directory included: the library check then says what
// it is, rather than the search passing it by for a file further along.
bool exists(const std::string& path) {
  // With an error code the query does not throw; a path that cannot be queried counts as absent.
  std::error_code failed;
  return std::filesystem::exists(pathFromUtf8(path), failed);
}

bool inspected(const std::string& path, LibraryFormat& format, std::string& error) {
  const LibraryFileCheck check = inspectLibraryFile(path);
  if (!check.format) {
    error = path + ": " + check.problem;
    return false;
  }
  format = *check.format;
  return true;
}

}  // namespace

std::string fromFolder(const std::string& folder, const std::string& path) {
  const std::filesystem::path given = pathFromUtf8(path);
  // An empty folder stands for the working directory, and returning here keeps back() below off an
  // empty string.
  if (folder.empty() || given.has_root_name() || given.has_root_directory()) return path;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + path : folder + "/" + path;
}

bool findPatchLibrary(const std::string& library, const std::vector<std::string>& libraryFolders,
                      const std::string& patchFolder, std::string& path, LibraryFormat& format, std::string& error) {
  if (!isBareName(library)) {
    path = fromFolder(patchFolder, library);
    if (!exists(path)) {
      error = "no such file as " + path;
      return false;
    }
    return inspected(path, format, error);
  }
  // The .so names stand before the .dll: the test for both kinds below compares just the first and
  // last name found.
  const std::vector<std::string> names = {library + ".so", "lib" + library + ".so", library + ".dll"};
  std::vector<std::string> folders = libraryFolders;
  folders.push_back(patchFolder);
  std::string looked;
  for (size_t f = 0; f < folders.size(); ++f) {
    std::vector<std::string> found;
    for (const std::string& name : names)
      if (exists(fromFolder(folders[f], name))) found.push_back(name);
    const std::string shownFolder = folders[f].empty() ? "." : folders[f];
    if (!found.empty() && endsWith(found.front(), ".so") && endsWith(found.back(), ".dll")) {
      error = shownFolder + " holds both " + found.front() + " and " + found.back() +
              ": give the one meant by its path";
      return false;
    }
    if (!found.empty()) {
      path = fromFolder(folders[f], found.front());
      return inspected(path, format, error);
    }
    // Folders a, b and the patch's p read "a, b or the patch's folder (p)".
    looked += (f == 0 ? "" : f + 1 == folders.size() ? " or " : ", ") +
              (f + 1 == folders.size() ? "the patch's folder (" + shownFolder + ")" : shownFolder);
  }
  error = "no " + names[0] + ", " + names[1] + " or " + names[2] + " in " + looked;
  return false;
}
