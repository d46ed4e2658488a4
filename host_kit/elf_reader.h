// The ELF reader: whether an ELF file is a library the loader of a given word size and processor
// takes, and the libraries its dynamic section says must be loaded with it. Reads through the
// file layer (host_kit/library_bytes.h) only what the checks need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_kit/library_bytes.h"
#include "host_kit/library_file.h"

namespace LibraryReading {

// What the loader that takes ELF libraries expects: its word size and processor, and how the
// message names it.
struct ElfTarget {
  unsigned bits;
  uint16_t machine;
  const char* loader;
};

constexpr uint16_t elfI386 = 3, elfX86_64 = 62, elfAarch64 = 183;

// `start` holds the file's first bytes (up to 64, the whole ELF header), beginning "\x7fELF".
// Empty when the file is a library `expected` loads, else one line saying why not.
std::string elfProblem(const OpenedFile& file, const std::vector<uint8_t>& start, const ElfTarget& expected);
// Its DT_NEEDED entries, as library_file.h describes readLibraryImports.
LibraryImports elfImports(const OpenedFile& file, const std::vector<uint8_t>& start);

}  // namespace LibraryReading
