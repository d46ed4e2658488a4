#include "host_kit/module_library.h"

#include "host_kit/library_file.h"

#if defined(_WIN32)
#include <windows.h>

#include <optional>
#include <set>

#include "host_kit/utf8_paths.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#if defined(_WIN32)
// The system's message for an error, with the library's path where it says %1.
std::string systemError(DWORD code, const std::string& path) {
  wchar_t* text = nullptr;
  const std::wstring wide = wideFromUtf8(path);
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(wide.c_str()), reinterpret_cast<DWORD_PTR>(wide.c_str()),
                         reinterpret_cast<DWORD_PTR>(wide.c_str())};
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(inserts));
  std::string message = text != nullptr ? utf8FromWide(text) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}
std::string absolutePath(const std::string& path) {
  const std::wstring wide = wideFromUtf8(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) return utf8FromWide(full.substr(0, length));
    full.resize(length + 1);
  }
}
// Under wine, the Unix name of a path (Z:\home\me\lib.dll is /home/me/lib.dll), so that the
// Windows build names a library as a Linux user typed it; elsewhere the path itself.
std::string pathToShow(const std::string& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return path;
  char* name = unixName(wideFromUtf8(path).c_str());
  if (name == nullptr) return path;
  std::string shown = name;
  HeapFree(GetProcessHeap(), 0, name);
  return shown;
}
// Whether this thread's last load searched for the imports in the standard order, which takes
// in PATH, rather than only beside the library and in the system's folders.
thread_local bool standardSearchOrder = false;
// By its full path, and the library's own dependencies from its folder: never a library of the
// same name the search order would find first (beside modhost.exe, say).
void* openLibrary(const std::string& path) {
  const std::wstring wide = wideFromUtf8(path);
  standardSearchOrder = false;
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {  // a loader without those flags
    standardSearchOrder = true;
    module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return module;
}
std::string fileOf(void* handle, const std::string&) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(handle), name.data(), static_cast<DWORD>(name.size()));
    if (length < name.size()) return utf8FromWide(name.substr(0, length));
    name.resize(name.size() * 2);
  }
}
void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::wstring lowered(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring folderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// A path the system hands back, which may need more room than first given.
template <typename Query>
std::wstring systemPath(Query query) {
  std::wstring text(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = query(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return L"";
    if (length < text.size()) return text.substr(0, length);
    text.resize(std::max<size_t>(length + 1, text.size() * 2));
  }
  return L"";
}

struct SearchedFolders {
  // Where the load looked, in its order.
  std::vector<std::wstring> searched;
  // Where the standard order would have looked as well: an import there is no less missing,
  // but the message says where it is.
  std::vector<std::wstring> passedOver;
  // Where Windows' own DLLs are: what they import is Windows' concern, not the library's.
  std::set<std::wstring> system;
};

// Where a library in `libraryFolder` has its imports looked for: beside it, beside modhost.exe
// and in the system folder; in the standard order, with the altered search path, beside it,
// in the system and Windows folders, the current one and those on PATH.
SearchedFolders searchedFolders(const std::wstring& libraryFolder, bool standardOrder) {
  SearchedFolders folders;
  const std::wstring systemFolder = systemPath([](wchar_t* text, DWORD size) { return GetSystemDirectoryW(text, size); });
  const std::wstring windowsFolder = systemPath([](wchar_t* text, DWORD size) { return GetWindowsDirectoryW(text, size); });
  folders.system = {lowered(systemFolder), lowered(windowsFolder)};
  std::vector<std::wstring> others = {
      windowsFolder, systemPath([](wchar_t* text, DWORD size) { return GetCurrentDirectoryW(size, text); })};
  const std::wstring path = systemPath([](wchar_t* text, DWORD size) { return GetEnvironmentVariableW(L"PATH", text, size); });
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find(L';', start), path.size());
    std::wstring folder = path.substr(start, end - start);
    folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
    others.push_back(folder);
    start = end + 1;
  }
  folders.searched.push_back(libraryFolder);
  if (!standardOrder)
    folders.searched.push_back(folderOf(systemPath([](wchar_t* text, DWORD size) {
      const DWORD length = GetModuleFileNameW(nullptr, text, size);
      return length == size ? size : length;
    })));
  folders.searched.push_back(systemFolder);
  std::vector<std::wstring>& rest = standardOrder ? folders.searched : folders.passedOver;
  rest.insert(rest.end(), others.begin(), others.end());
  for (std::vector<std::wstring>* list : {&folders.searched, &folders.passedOver})
    list->erase(std::remove(list->begin(), list->end(), L""), list->end());
  return folders;
}

// The DLL `name` in the first of `folders` that has it.
std::optional<std::wstring> fileIn(const std::vector<std::wstring>& folders, const std::wstring& name) {
  for (const std::wstring& folder : folders) {
    const std::wstring candidate = folder + L"\\" + name;
    if (isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Where the loader would find the DLL `name`: empty for one it needs no file for, nullopt for
// one it cannot find.
std::optional<std::wstring> whereFound(const std::wstring& name, const SearchedFolders& folders) {
  const std::wstring key = lowered(name);
  // API set names resolve to whichever DLL implements them, with no file of their own.
  if (key.rfind(L"api-ms-win-", 0) == 0 || key.rfind(L"ext-ms-", 0) == 0) return L"";
  if (GetModuleHandleW(name.c_str()) != nullptr) return L"";
  // A name with a path in it is not searched for.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return isFile(name) ? std::optional(name) : std::nullopt;
  return fileIn(folders.searched, name);
}

// The DLLs that lead from the library to the first import found nowhere, that one last; empty
// when every one is found. Its own imports first, so that the one it names itself comes before
// one a DLL beside it needs; then theirs, a few levels and files deep at most, since a hostile
// file could name others without end.
std::vector<std::wstring> missingImport(const std::wstring& library, const SearchedFolders& folders) {
  struct Pending {
    std::wstring file;
    std::vector<std::wstring> chain;
  };
  std::vector<Pending> level = {{library, {}}};
  std::set<std::wstring> seen;
  size_t filesRead = 0;
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Pending> next;
    for (const Pending& pending : level) {
      if (++filesRead > 64) return {};
      for (const std::string& import : readLibraryImports(utf8FromWide(pending.file)).libraries) {
        const std::wstring name = wideFromUtf8(import);
        if (!seen.insert(lowered(name)).second) continue;
        std::vector<std::wstring> chain = pending.chain;
        chain.push_back(name);
        const std::optional<std::wstring> found = whereFound(name, folders);
        if (!found) return chain;
        if (!found->empty() && folders.system.count(lowered(folderOf(*found))) == 0)
          next.push_back({*found, std::move(chain)});
      }
    }
    level = std::move(next);
  }
  return {};
}

// Why a library the loader answered ERROR_MOD_NOT_FOUND for did not load, when an import is
// the reason; empty otherwise (the file itself missing, or an import it could not tell).
std::string missingImportReason(const std::string& path) {
  const std::wstring library = wideFromUtf8(path);
  if (!isFile(library)) return "";
  const SearchedFolders folders = searchedFolders(folderOf(library), standardSearchOrder);
  const std::vector<std::wstring> chain = missingImport(library, folders);
  if (chain.empty()) return "";
  std::wstring reason = L"it imports ";
  for (size_t i = 0; i + 1 < chain.size(); ++i) reason += chain[i] + L", which imports ";
  const std::optional<std::wstring> elsewhere = fileIn(folders.passedOver, chain.back());
  reason += chain.back();
  reason += elsewhere ? L", which is not beside it or in the system directory: modhost has Windows look there only, not in " +
                            folderOf(*elsewhere)
                      : L", which is not beside it, in the system directories or on PATH";
  return utf8FromWide(reason);
}

// The loader says only "module not found" when a DLL the library imports is missing, which
// reads as if the library itself were: the imports are looked for where the loader looked, so
// that the message can name the one it did not find.
std::string loadFailure(const std::string& path) {
  const DWORD code = GetLastError();
  if (code == ERROR_MOD_NOT_FOUND) {
    const std::string reason = missingImportReason(path);
    if (!reason.empty()) return reason;
  }
  return systemError(code, path);
}
#else
// glibc names the library it did not find. One the library names itself is said as the
// Windows build says it; one further down its tree, as glibc has it.
std::string loadFailure(const std::string& path) {
  const char* text = dlerror();
  if (text == nullptr) return "unknown error";
  const std::string message = text;
  const std::string notFound = ": cannot open shared object file: No such file or directory";
  if (message.size() <= notFound.size() || message.compare(message.size() - notFound.size(), notFound.size(), notFound) != 0)
    return message;
  const std::string missing = message.substr(0, message.size() - notFound.size());
  if (missing == path) return message;
  const std::vector<std::string> needed = readLibraryImports(path).libraries;
  if (std::find(needed.begin(), needed.end(), missing) == needed.end()) return message;
  return "it imports " + missing + ", which is not on its run path, on LD_LIBRARY_PATH or in the system's library directories";
}
// dlopen searches the library path for a name without a slash; a path it is given is a file.
std::string pathToShow(const std::string& path) { return path; }
std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return path;
  std::string absolute = std::string(here) + "/" + path;
  std::free(here);
  return absolute;
}
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
std::string fileOf(void*, const std::string& path) { return path; }
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

// What a file that failed to load is, when it is a library for the other system.
std::string otherSystemsLibrary(const std::string& path) {
  char magic[4] = {};
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    if (got == sizeof magic && std::memcmp(magic, "\x7f" "ELF", 4) == 0)
      return "it is a Linux library (ELF), which the native modhost loads, not a Windows DLL";
    if (got >= 2 && magic[0] == 'M' && magic[1] == 'Z')
      return "it is a Windows DLL, which the Windows build loads (modhost hands it to modhost.exe under wine)";
  }
  return "";
}

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
  const std::string absolute = absolutePath(path);
  void* handle = openLibrary(absolute);
  if (handle == nullptr) {
    const std::string systemReason = loadFailure(absolute);
    std::string other = otherSystemsLibrary(absolute);
#if defined(_WIN32)
    const bool ours = other.rfind("it is a Windows", 0) == 0;
#else
    const bool ours = other.rfind("it is a Linux", 0) == 0;
#endif
    error = "cannot load " + path + ": " + (other.empty() || ours ? systemReason : other);
    return nullptr;
  }
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary(handle, pathToShow(absolute), fileOf(handle, absolute)));
  library->getModuleProperties =
      reinterpret_cast<GetModulePropertiesFunction>(findSymbol(handle, "getModuleProperties"));
  library->makeModule = reinterpret_cast<MakeModuleFunction>(findSymbol(handle, "makeModule"));
  if (library->getModuleProperties == nullptr || library->makeModule == nullptr) {
    error = path + " is not a module library: it lacks " +
            (library->getModuleProperties == nullptr ? "getModuleProperties" : "makeModule");
    return nullptr;
  }
  return library;
}

std::string ModuleLibrary::shownPathOf(const std::string& path) { return pathToShow(absolutePath(path)); }

std::unique_ptr<ModuleLibrary> ModuleLibrary::linkedIn(GetModulePropertiesFunction getModuleProperties,
                                                       MakeModuleFunction makeModule, const std::string& name) {
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary(nullptr, name, name));
  library->getModuleProperties = getModuleProperties;
  library->makeModule = makeModule;
  return library;
}

ModuleLibrary::~ModuleLibrary() {
  if (handle != nullptr) closeLibrary(handle);
}

std::vector<LibraryModule> ModuleLibrary::listModules() const {
  std::vector<LibraryModule> modules;
  for (int32_t index = 0; index < maxListedModules; ++index) {
    LibraryModule module{index, {}};
    if (getModuleProperties(index, &module.properties) == 0) break;
    modules.push_back(module);
  }
  return modules;
}
