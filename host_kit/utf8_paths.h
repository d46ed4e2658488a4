// Paths as every host here holds them: UTF-8 text, on every system. Windows is handed them
// through its wide-character API, so that a library or a file under any name opens whatever
// the process's code page, which could not spell most names.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

std::filesystem::path pathFromUtf8(const std::string& utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 path.
FILE* openUtf8File(const std::string& path, const char* mode);

#if defined(_WIN32)
std::wstring wideFromUtf8(const std::string& utf8);
std::string utf8FromWide(const std::wstring& wide);
// The arguments this process was started with, as the system's wide command line has them.
std::vector<std::string> utf8CommandLine();
#endif
