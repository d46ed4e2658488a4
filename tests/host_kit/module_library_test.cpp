// Loading a library that cannot load for want of a library it imports: the message names the
// missing import, where the system's own names the library or nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_kit/library_file.h"
#include "host_kit/module_library.h"
#include "host_kit/scratch_directory.h"
#include "host_kit/utf8_paths.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

#if defined(_WIN32)
std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of("/\\")); }
#endif

// As builtLibraryPath: a Windows test is given the file name and finds it beside itself.
std::string importingLibrary() {
  std::string path = IMPORTS_ABSENT_LIBRARY_PATH;
#if defined(_WIN32)
  wchar_t executable[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
  path = folderOf(utf8FromWide(std::wstring(executable, length))) + "\\" + path;
#endif
  return path;
}

const std::string absentName = ABSENT_LIBRARY_NAME;

#if defined(_WIN32)
const std::string notFound = ", which is not beside it, in the system directories or on PATH";
#else
const std::string notFound = ", which is not on its run path, on LD_LIBRARY_PATH or in the system's library directories";
#endif

TEST(ModuleLibrary, AMissingImportIsNamed) {
  const std::string path = importingLibrary();
  ASSERT_EQ(readLibraryImports(path).problem, "");
  const std::vector<std::string> imports = readLibraryImports(path).libraries;
  EXPECT_NE(std::find(imports.begin(), imports.end(), absentName), imports.end());

  std::string error;
  EXPECT_EQ(ModuleLibrary::load(path, error), nullptr);
  EXPECT_EQ(error, "cannot load " + path + ": it imports " + absentName + notFound);
}

#if defined(_WIN32)
// Built into a folder of its own beside the importing library.
std::string absentLibrary() { return folderOf(importingLibrary()) + "\\absent\\" + absentName; }

std::vector<char> bytesOf(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(pathFromUtf8(path), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out) << path;
}

// Found beside the library, the import loads with it: the search the message reports is the
// loader's own, not a guess that the import is missing.
TEST(ModuleLibrary, AnImportBesideTheLibraryIsFound) {
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made()) << scratch.error();
  std::string error;
  const std::string library = scratch.copyIn(importingLibrary(), "importing.dll", error);
  ASSERT_NE(library, "") << error;
  ASSERT_NE(scratch.copyIn(absentLibrary(), absentName, error), "") << error;
  const auto loaded = ModuleLibrary::load(library, error);
  EXPECT_NE(loaded, nullptr) << error;
}

// PATH is searched only in the standard order, which the load does not use: an import found
// only there is missing all the same, and the message says where it is.
TEST(ModuleLibrary, AnImportOnlyOnPathIsNamedWithWhereItIs) {
  const std::string folder = folderOf(absentLibrary());
  std::wstring path(32767, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (wideFromUtf8(folder) + L";" + path).c_str()));
  std::string error;
  const auto loaded = ModuleLibrary::load(importingLibrary(), error);
  SetEnvironmentVariableW(L"PATH", path.c_str());
  EXPECT_EQ(loaded, nullptr);
  EXPECT_EQ(error, "cannot load " + importingLibrary() + ": it imports " + absentName +
                       ", which is not beside it or in the system directory: modhost has Windows look there only, not in " +
                       folder);
}

// An import that is there but imports one that is not: the chain from the library to it.
TEST(ModuleLibrary, AMissingImportOfAnImportIsNamedWithTheWayToIt) {
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made()) << scratch.error();
  std::string error;
  const std::string library = scratch.copyIn(importingLibrary(), "importing.dll", error);
  ASSERT_NE(library, "") << error;
  // The import beside it is the importing library again, importing a name that is nowhere.
  std::vector<char> relay = bytesOf(importingLibrary());
  std::string nowhere = absentName;
  nowhere.replace(nowhere.find('.') - 1, 1, "z");
  const auto name = std::search(relay.begin(), relay.end(), absentName.begin(), absentName.end());
  ASSERT_NE(name, relay.end());
  std::copy(nowhere.begin(), nowhere.end(), name);
  write(scratch.path() + "/" + absentName, relay);

  EXPECT_EQ(ModuleLibrary::load(library, error), nullptr);
  EXPECT_EQ(error, "cannot load " + library + ": it imports " + absentName + ", which imports " + nowhere + notFound);
}
#endif

}  // namespace
