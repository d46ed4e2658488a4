/*
 * Carries UTF-8 text to file paths and back, so that callers handle one encoding on every
 * platform. Windows goes through UTF-16 and its wide calls; elsewhere the bytes pass unchanged.
 */
#include "host_kit/utf8_paths.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

#if defined(_WIN32)

std::wstring wideFromUtf8(const std::string& utf8) {
  // Windows treats a length of 0 as an error, so empty text returns early.
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. The size is passed explicitly, so no
  // terminator is counted: a two-byte "é" gives a length of 1.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::vector<std::string> utf8CommandLine() {
  std::vector<std::string> arguments;
  int count = 0;
  // The array and its strings are one block, released by a single LocalFree. If splitting fails,
  // the list stays empty.
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(utf8FromWide(wide[i]));
    LocalFree(wide);
  }
  return arguments;
}

std::filesystem::path pathFromUtf8(const std::string& utf8) { return std::filesystem::path(wideFromUtf8(utf8)); }
std::string utf8FromPath(const std::filesystem::path& path) { return utf8FromWide(path.wstring()); }
FILE* openUtf8File(const std::string& path, const char* mode) {
  // _wfopen takes its mode as wide text too, hence the second conversion.
  return _wfopen(wideFromUtf8(path).c_str(), wideFromUtf8(mode).c_str());
}

#else

std::filesystem::path pathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string utf8FromPath(const std::filesystem::path& path) { return path.string(); }
FILE* openUtf8File(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

#endif
