// The PE reader: whether a PE file is a DLL the loader of a given processor and optional header
// takes, and the DLLs its import directory names. Reads through the file layer
// (host_kit/library_bytes.h) only what the checks need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_kit/library_bytes.h"
#include "host_kit/library_file.h"

namespace LibraryReading {

struct PeTarget {
  uint16_t machine;
  uint16_t optionalMagic;  // 0x10b PE32 or 0x20b PE32+
  const char* loader;
};

constexpr uint16_t peI386 = 0x14c, peX64 = 0x8664, peArm64 = 0xaa64;

// `start` holds the file's first bytes (up to 64, the DOS header with e_lfanew), beginning "MZ".
// Empty when the file is a DLL `expected` loads, else one line saying why not.
std::string peProblem(const OpenedFile& file, const std::vector<uint8_t>& start, const PeTarget& expected);
// Its import directory's DLL names, as library_file.h describes readLibraryImports.
LibraryImports peImports(const OpenedFile& file, const std::vector<uint8_t>& start);

}  // namespace LibraryReading
