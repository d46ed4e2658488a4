#include "host_kit/elf_reader.h"

#include <algorithm>
#include <optional>
#include <span>

namespace LibraryReading {

namespace {

std::string elfMachineName(uint16_t machine) {
  switch (machine) {
    case 2: return "SPARC";
    case elfI386: return "i386";
    case 8: return "MIPS";
    case 20: return "PowerPC";
    case 21: return "PowerPC 64";
    case 22: return "IBM S/390";
    case 40: return "ARM";
    case 43: return "SPARC v9";
    case 50: return "IA-64";
    case elfX86_64: return "x86-64";
    case elfAarch64: return "ARM aarch64";
    case 243: return "RISC-V";
    case 258: return "LoongArch";
    default: return "machine " + number(machine);
  }
}

constexpr uint16_t elfShared = 3;

// What an ELF file of this e_type is called.
std::string elfNoun(uint16_t type) {
  switch (type) {
    case 1: return "object file";
    case 2: return "executable";
    case elfShared: return "library";
    case 4: return "core dump";
    default: return "file";
  }
}

// The sizes of the header and of each table entry for one word size.
struct ElfShape {
  uint64_t headerBytes, programEntryBytes, sectionEntryBytes;
};
constexpr ElfShape elf32Shape{52, 32, 40}, elf64Shape{64, 56, 64};

struct ElfHeader {
  uint64_t programTable, sectionTable;
  uint16_t programEntryBytes, programEntries, sectionEntryBytes, sectionEntries;
};

ElfHeader elfHeader(const Fields& header, unsigned bits) {
  if (bits == 64)
    return {header.u64(32), header.u64(40), header.u16(54), header.u16(56), header.u16(58), header.u16(60)};
  return {header.u32(28), header.u32(32), header.u16(42), header.u16(44), header.u16(46), header.u16(48)};
}

struct ElfSegment {
  uint32_t type;
  uint64_t offset, address, fileBytes;
};

ElfSegment elfSegment(const Fields& entry, unsigned bits) {
  if (bits == 64) return {entry.u32(0), entry.u64(8), entry.u64(16), entry.u64(32)};
  return {entry.u32(0), entry.u32(4), entry.u32(8), entry.u32(16)};
}

constexpr uint32_t loadSegment = 1, dynamicSegment = 2;  // PT_LOAD, PT_DYNAMIC

constexpr uint64_t dynamicFlags1 = 0x6ffffffb, positionIndependentFlag = 0x08000000;  // DT_FLAGS_1, DF_1_PIE
// A dynamic section holds a few dozen entries; past this many bytes nothing is read.
constexpr uint64_t largestDynamicRead = uint64_t{64} << 10;

// A position-independent executable is ET_DYN as a library is; the loader tells them apart by
// this flag in the dynamic section, and refuses to load the executable.
bool positionIndependentExecutable(const OpenedFile& file, const ElfSegment& dynamic, unsigned bits,
                                   std::string& problem) {
  // The loader finds the dynamic section by its address, so a file offset outside the file is
  // no fault of its own: there is just nothing to read there.
  if (dynamic.offset >= file.size()) return false;
  const uint64_t length = std::min({dynamic.fileBytes, file.size() - dynamic.offset, largestDynamicRead});
  std::vector<uint8_t> bytes;
  if (!file.read(dynamic.offset, length, bytes, problem)) return false;
  const size_t entryBytes = bits == 64 ? 16 : 8;
  for (size_t at = 0; bytes.size() - at >= entryBytes; at += entryBytes) {
    const Fields entry(std::span<const uint8_t>(bytes).subspan(at, entryBytes));
    const uint64_t tag = bits == 64 ? entry.u64(0) : entry.u32(0);
    const uint64_t value = bits == 64 ? entry.u64(8) : entry.u32(4);
    if (tag == 0) break;  // DT_NULL
    if (tag == dynamicFlags1) return (value & positionIndependentFlag) != 0;
  }
  return false;
}

constexpr uint64_t elfNeeded = 1, elfStringTable = 5, elfStringTableBytes = 10;  // DT_NEEDED, DT_STRTAB, DT_STRSZ

}  // namespace

std::string elfProblem(const OpenedFile& file, const std::vector<uint8_t>& start, const ElfTarget& expected) {
  const uint64_t fileBytes = file.size();
  // e_ident, e_type and e_machine: the same 20 bytes in either word size.
  if (fileBytes < 20) return tooShort(fileBytes);
  const uint8_t wordSize = start[4], byteOrder = start[5];
  if (byteOrder != 1 && byteOrder != 2)
    return "it is an ELF file of unknown byte order (EI_DATA " + number(byteOrder) + ")";
  const Fields identity(start, byteOrder == 2);
  const uint16_t type = identity.u16(16), machine = identity.u16(18);
  const std::string noun = elfNoun(type);
  // The processor first: it says most about where the file belongs.
  if (machine != expected.machine)
    return "it is an ELF " + noun + " for another machine (" + elfMachineName(machine) + "), not " +
           elfMachineName(expected.machine);
  if (byteOrder == 2) return "it is a big-endian ELF " + noun + "; " + expected.loader + " loads little-endian ones";
  if (wordSize != 1 && wordSize != 2) return "it is an ELF file of unknown class (EI_CLASS " + number(wordSize) + ")";
  const unsigned bits = wordSize == 1 ? 32 : 64;
  if (bits != expected.bits)
    return "it is a " + number(bits) + "-bit ELF " + noun + "; " + expected.loader + " loads " +
           number(expected.bits) + "-bit ones";
  if (type != elfShared)
    return (noun != "file" ? "it is an ELF " + noun : "it is an ELF file of type " + number(type)) +
           ", not a shared library";

  const ElfShape shape = bits == 64 ? elf64Shape : elf32Shape;
  if (fileBytes < shape.headerBytes) return tooShort(fileBytes);
  const ElfHeader header = elfHeader(Fields(start), bits);
  if (header.programEntries == 0) return "it has no loadable segments";
  if (header.programEntryBytes != shape.programEntryBytes)
    return "its program headers are " + number(header.programEntryBytes) + " bytes each, not " +
           number(shape.programEntryBytes);

  DescribedExtent extent;
  extent.cover(0, shape.headerBytes);
  extent.coverTable(header.programTable, header.programEntries, header.programEntryBytes);
  std::string problem;
  if (header.sectionTable != 0) {
    uint64_t sections = header.sectionEntries;
    // More sections than e_shnum holds: the first section header's size field has the count.
    if (sections == 0) {
      if (header.sectionEntryBytes < shape.sectionEntryBytes)
        return "its section headers are " + number(header.sectionEntryBytes) + " bytes each, not " +
               number(shape.sectionEntryBytes);
      extent.coverTable(header.sectionTable, 1, header.sectionEntryBytes);
      if (problem = extent.problemFor(fileBytes); !problem.empty()) return problem;
      std::vector<uint8_t> first;
      if (!file.read(header.sectionTable, shape.sectionEntryBytes, first, problem)) return problem;
      sections = bits == 64 ? Fields(first).u64(32) : Fields(first).u32(20);
    }
    extent.coverTable(header.sectionTable, sections, header.sectionEntryBytes);
  }
  // The tables must be there before they are read.
  if (problem = extent.problemFor(fileBytes); !problem.empty()) return problem;

  std::vector<uint8_t> table;
  const size_t entryBytes = static_cast<size_t>(shape.programEntryBytes);
  if (!file.read(header.programTable, header.programEntries * entryBytes, table, problem)) return problem;
  unsigned loadSegments = 0;
  std::optional<ElfSegment> dynamic;
  for (size_t entry = 0; entry < header.programEntries; ++entry) {
    const Fields fields(std::span<const uint8_t>(table).subspan(entry * entryBytes, entryBytes));
    const ElfSegment segment = elfSegment(fields, bits);
    if (segment.type == dynamicSegment && !dynamic) dynamic = segment;
    if (segment.type != loadSegment) continue;
    ++loadSegments;
    extent.cover(segment.offset, segment.fileBytes);
  }
  if (loadSegments == 0) return "it has no loadable segments";
  if (problem = extent.problemFor(fileBytes); !problem.empty()) return problem;
  if (dynamic && positionIndependentExecutable(file, *dynamic, bits, problem))
    return "it is an ELF executable (position-independent), not a shared library";
  return problem;
}

LibraryImports elfImports(const OpenedFile& file, const std::vector<uint8_t>& start) {
  LibraryImports imports;
  std::string& problem = imports.problem;
  if (start.size() < 20) {
    problem = tooShort(start.size());
    return imports;
  }
  if (start[5] != 1) {
    problem = "it is not a little-endian ELF file";
    return imports;
  }
  if (start[4] != 1 && start[4] != 2) {
    problem = "it is an ELF file of unknown class (EI_CLASS " + number(start[4]) + ")";
    return imports;
  }
  const unsigned bits = start[4] == 1 ? 32 : 64;
  const ElfShape shape = bits == 64 ? elf64Shape : elf32Shape;
  if (start.size() < shape.headerBytes) {
    problem = tooShort(start.size());
    return imports;
  }
  const ElfHeader header = elfHeader(Fields(start), bits);
  if (header.programEntries == 0) return imports;
  if (header.programEntryBytes != shape.programEntryBytes) {
    problem = "its program headers are " + number(header.programEntryBytes) + " bytes each, not " +
              number(shape.programEntryBytes);
    return imports;
  }
  DescribedExtent extent;
  extent.coverTable(header.programTable, header.programEntries, header.programEntryBytes);
  if (problem = extent.problemFor(file.size()); !problem.empty()) return imports;
  std::vector<uint8_t> table;
  const size_t entryBytes = header.programEntryBytes;
  if (!file.read(header.programTable, header.programEntries * entryBytes, table, problem)) return imports;

  std::vector<MappedPart> loaded;
  std::optional<ElfSegment> dynamic;
  for (size_t entry = 0; entry < header.programEntries; ++entry) {
    const ElfSegment segment =
        elfSegment(Fields(std::span<const uint8_t>(table).subspan(entry * entryBytes, entryBytes)), bits);
    if (segment.type == dynamicSegment && !dynamic) dynamic = segment;
    // Its memory size matters not: the names must be in the bytes the file has.
    if (segment.type == loadSegment)
      loaded.push_back({segment.address, segment.fileBytes, segment.offset, segment.fileBytes});
  }
  // A library linked statically needs nothing.
  if (!dynamic) return imports;
  if (dynamic->offset >= file.size()) {
    problem = "its dynamic section lies past its end";
    return imports;
  }
  std::vector<uint8_t> bytes;
  const uint64_t length = std::min({dynamic->fileBytes, file.size() - dynamic->offset, largestDynamicRead});
  if (!file.read(dynamic->offset, length, bytes, problem)) return imports;

  const size_t dynamicEntryBytes = bits == 64 ? 16 : 8;
  std::vector<uint64_t> needed;
  std::optional<uint64_t> strings;
  uint64_t stringBytes = 0;
  for (size_t at = 0; bytes.size() - at >= dynamicEntryBytes; at += dynamicEntryBytes) {
    const Fields entry(std::span<const uint8_t>(bytes).subspan(at, dynamicEntryBytes));
    const uint64_t tag = bits == 64 ? entry.u64(0) : entry.u32(0);
    const uint64_t value = bits == 64 ? entry.u64(8) : entry.u32(4);
    if (tag == 0) break;  // DT_NULL
    if (tag == elfNeeded && needed.size() <= maxLibraryImports) needed.push_back(value);
    if (tag == elfStringTable) strings = value;
    if (tag == elfStringTableBytes) stringBytes = value;
  }
  if (needed.empty()) return imports;
  const std::optional<FileSpan> stringTable = strings ? spanAt(loaded, *strings, file.size()) : std::nullopt;
  if (!stringTable) {
    problem = strings ? "its string table (address " + hex(*strings) + ") lies in no loaded segment"
                      : "it names libraries it needs but has no string table";
    return imports;
  }
  const uint64_t stringsHeld = std::min(stringBytes, stringTable->length);
  for (const uint64_t name : needed) {
    if (imports.libraries.size() == maxLibraryImports) {
      problem = "it needs more than " + number(maxLibraryImports) + " libraries";
      break;
    }
    if (name >= stringsHeld) {
      problem = "needed library " + number(imports.libraries.size() + 1) + " is named at " + number(name) +
                ", past its string table of " + number(stringsHeld) + " bytes";
      break;
    }
    std::string text;
    if (!readName(file, {stringTable->offset + name, stringsHeld - name, false}, text, problem)) {
      problem = "needed library " + number(imports.libraries.size() + 1) + " has " + problem;
      break;
    }
    imports.libraries.push_back(std::move(text));
  }
  return imports;
}

}  // namespace LibraryReading
