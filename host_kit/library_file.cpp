#include "host_kit/library_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_kit/elf_reader.h"
#include "host_kit/library_bytes.h"
#include "host_kit/pe_reader.h"

using namespace LibraryReading;

namespace {

// Which readers' targets this build's loader is, and the other build's.
// (The PE machine is this build's own only on Windows.)
#if defined(__x86_64__) || defined(_M_X64)
constexpr unsigned bitsHere = 64;
[[maybe_unused]] constexpr uint16_t elfMachineHere = elfX86_64, peMachineHere = peX64;
#elif defined(__i386__) || defined(_M_IX86)
constexpr unsigned bitsHere = 32;
[[maybe_unused]] constexpr uint16_t elfMachineHere = elfI386, peMachineHere = peI386;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr unsigned bitsHere = 64;
[[maybe_unused]] constexpr uint16_t elfMachineHere = elfAarch64, peMachineHere = peArm64;
#else
#error "library_file.cpp: name the ELF and PE machine of this processor"
#endif

#if defined(_WIN32)
constexpr LibraryFormat formatHere = LibraryFormat::PortableExecutable;
constexpr PeTarget peTarget{peMachineHere, bitsHere == 64 ? uint16_t{0x20b} : uint16_t{0x10b}, "this modhost"};
// The native build beside a Windows one is the 64-bit Linux modhost of the same processor family.
constexpr ElfTarget elfTarget{64, elfMachineHere == elfAarch64 ? elfAarch64 : elfX86_64, "the native modhost"};
#else
constexpr LibraryFormat formatHere = LibraryFormat::Elf;
constexpr ElfTarget elfTarget{bitsHere, elfMachineHere, "this modhost"};
// The Windows build is the 32-bit one, whatever processor the native build is for.
constexpr PeTarget peTarget{peI386, 0x10b, "modhost.exe"};
#endif

// The first bytes tell the format; each reader checks the rest.
bool startsAsElf(const std::vector<uint8_t>& start) {
  return start.size() >= 4 && std::memcmp(start.data(), "\x7f" "ELF", 4) == 0;
}
bool startsAsPe(const std::vector<uint8_t>& start) { return start.size() >= 2 && start[0] == 'M' && start[1] == 'Z'; }
std::string noLibraryHeader(const std::vector<uint8_t>& start) {
  return start.size() < 4 ? tooShort(start.size()) : "it is not a library (no ELF or PE header)";
}

}  // namespace

LibraryFileCheck inspectLibraryFile(const std::string& path) {
  LibraryFileCheck check;
  OpenedFile file;
  if (!file.open(path, check.problem)) return check;
  if (file.size() == 0) {
    check.problem = "it is empty (0 bytes)";
    return check;
  }
  // Either format's fixed header fits here: the whole ELF header, or the DOS header with e_lfanew.
  std::vector<uint8_t> start;
  if (!file.read(0, std::min<uint64_t>(file.size(), 64), start, check.problem)) return check;

  std::string problem;
  if (startsAsElf(start)) {
    check.format = LibraryFormat::Elf;
    problem = elfProblem(file, start, elfTarget);
  } else if (startsAsPe(start)) {
    check.format = LibraryFormat::PortableExecutable;
    problem = peProblem(file, start, peTarget);
  } else {
    problem = noLibraryHeader(start);
  }
  if (!problem.empty())
    check.problem = problem;
  else if (*check.format == formatHere)
    check.loadable = true;
  else
    check.otherSystems = true;
  return check;
}

LibraryImports readLibraryImports(const std::string& path) {
  LibraryImports imports;
  OpenedFile file;
  if (!file.open(path, imports.problem)) return imports;
  std::vector<uint8_t> start;
  if (!file.read(0, std::min<uint64_t>(file.size(), 64), start, imports.problem)) return imports;
  if (startsAsElf(start)) return elfImports(file, start);
  if (startsAsPe(start)) return peImports(file, start);
  imports.problem = noLibraryHeader(start);
  return imports;
}
