/*
 * Decides whether a PE file is a DLL that a given loader takes, and lists the DLLs its import
 * directory names. Both entry points follow the same path: the DOS header's pointer leads to the
 * signature and COFF header, whose fields place the optional header and the section table. These
 * ranges are measured against the file's size before they are read. The check returns the text of
 * the first mismatch, while the import reader puts its text beside the names gathered so far. The
 * two share no state and each checks the headers itself, so neither relies on the other having
 * run.
 */
#include "host_kit/pe_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

namespace LibraryReading {

namespace {

std::string peMachineName(uint16_t machine) {
  switch (machine) {
    case peI386: return "i386";
    case peX64: return "x64";
    case peArm64: return "ARM64";
    case 0x1c0: return "ARM";
    case 0x1c4: return "ARM Thumb-2";
    case 0x200: return "IA-64";
    default: return "machine " + hex(machine);
  }
}

std::string optionalHeaderName(uint16_t magic) {
  if (magic == 0x10b) return "PE32";
  if (magic == 0x20b) return "PE32+";
  return "unknown";
}

constexpr uint64_t dosHeaderBytes = 0x40, peSignatureBytes = 4, coffHeaderBytes = 20, sectionEntryBytes = 40;
constexpr uint16_t dllImage = 0x2000;  // IMAGE_FILE_DLL

constexpr uint64_t importDescriptorBytes = 20;

}  // namespace

std::string peProblem(const OpenedFile& file, const std::vector<uint8_t>& start, const PeTarget& expected) {
  const uint64_t fileBytes = file.size();
  if (fileBytes < dosHeaderBytes) return tooShort(fileBytes);
  // The size check above guarantees that these four bytes exist, as 0x3c + 4 is 0x40. Held in 64
  // bits, so that adding header sizes to a large 32-bit offset cannot wrap.
  const uint64_t peHeader = Fields(start).u32(0x3c);  // e_lfanew

  DescribedExtent extent;
  extent.cover(0, dosHeaderBytes);
  extent.cover(peHeader, peSignatureBytes + coffHeaderBytes);
  std::string problem = extent.problemFor(fileBytes);
  if (!problem.empty()) return problem;
  std::vector<uint8_t> headerBytes;
  if (!file.read(peHeader, peSignatureBytes + coffHeaderBytes, headerBytes, problem)) return problem;
  if (std::memcmp(headerBytes.data(), "PE\0\0", 4) != 0)
    return "it is a DOS or 16-bit Windows file, not a Windows DLL (no PE signature at byte " + number(peHeader) + ")";

  const Fields header(headerBytes);
  // Offsets count from the signature, so each is 4 more than in the COFF header itself:
  // SizeOfOptionalHeader, at 16 there, is at 20 here.
  const uint16_t machine = header.u16(4), sections = header.u16(6), optionalBytes = header.u16(20),
                 characteristics = header.u16(22);
  const bool dll = (characteristics & dllImage) != 0;
  // Tested before the DLL flag, so a program for another machine is reported for its machine;
  // `dll` only picks the word here.
  if (machine != expected.machine)
    return std::string("it is a Windows ") + (dll ? "DLL" : "program") + " for another machine (" +
           peMachineName(machine) + "), not " + peMachineName(expected.machine);
  if (!dll) return "it is a Windows program, not a DLL";
  // The magic read below takes the optional header's first two bytes.
  if (optionalBytes < 2)
    return "it has no optional header (SizeOfOptionalHeader " + number(optionalBytes) + "), which every DLL has";

  const uint64_t optionalHeader = peHeader + peSignatureBytes + coffHeaderBytes;
  // The table starts where the optional header's stated size ends, not at a fixed place: with the
  // PE header at 0x80 and 0xf0 optional bytes, 0x80 + 24 + 0xf0 = 0x188.
  const uint64_t sectionTable = optionalHeader + optionalBytes;
  extent.cover(optionalHeader, optionalBytes);
  extent.coverTable(sectionTable, sections, sectionEntryBytes);
  if (problem = extent.problemFor(fileBytes); !problem.empty()) return problem;

  std::vector<uint8_t> magicBytes;
  if (!file.read(optionalHeader, 2, magicBytes, problem)) return problem;
  const uint16_t magic = Fields(magicBytes).u16(0);
  // Any other magic is named "unknown", hence the "an".
  if (magic != expected.optionalMagic)
    return "it is a Windows DLL with " + std::string(magic == 0x10b || magic == 0x20b ? "a " : "an ") +
           optionalHeaderName(magic) + " optional header (magic " + hex(magic) + "); " +
           expected.loader + " loads " + optionalHeaderName(expected.optionalMagic) + " ones (" +
           hex(expected.optionalMagic) + ")";

  std::vector<uint8_t> table;
  if (!file.read(sectionTable, sections * sectionEntryBytes, table, problem)) return problem;
  for (size_t section = 0; section < sections; ++section) {
    const Fields entry{std::span<const uint8_t>(table).subspan(section * sectionEntryBytes, sectionEntryBytes)};
    const uint32_t rawBytes = entry.u32(16), rawData = entry.u32(20);  // SizeOfRawData, PointerToRawData
    // A section of zeros only has no bytes in the file, and its pointer means nothing.
    if (rawBytes != 0) extent.cover(rawData, rawBytes);
  }
  // Section contents are measured but not read: raw data of 0x200 bytes at 0x400 needs a file of
  // at least 0x600 bytes.
  return extent.problemFor(fileBytes);
}

// A DLL without an import directory gives no names and no problem. When a later entry fails, the
// names before it stay in the result with `problem` set.
LibraryImports peImports(const OpenedFile& file, const std::vector<uint8_t>& start) {
  LibraryImports imports;
  std::string& problem = imports.problem;
  const uint64_t fileBytes = file.size();
  if (fileBytes < dosHeaderBytes) {
    problem = tooShort(fileBytes);
    return imports;
  }
  const uint64_t peHeader = Fields(start).u32(0x3c);
  DescribedExtent extent;
  extent.cover(peHeader, peSignatureBytes + coffHeaderBytes);
  if (problem = extent.problemFor(fileBytes); !problem.empty()) return imports;
  std::vector<uint8_t> headerBytes;
  if (!file.read(peHeader, peSignatureBytes + coffHeaderBytes, headerBytes, problem)) return imports;
  if (std::memcmp(headerBytes.data(), "PE\0\0", 4) != 0) {
    problem = "it has no PE signature at byte " + number(peHeader);
    return imports;
  }
  const Fields coff(headerBytes);
  const uint16_t sections = coff.u16(6), optionalBytes = coff.u16(20);
  const uint64_t optionalHeader = peHeader + peSignatureBytes + coffHeaderBytes;
  const uint64_t sectionTable = optionalHeader + optionalBytes;
  extent.cover(optionalHeader, optionalBytes);
  extent.coverTable(sectionTable, sections, sectionEntryBytes);
  if (problem = extent.problemFor(fileBytes); !problem.empty()) return imports;
  std::vector<uint8_t> optional;
  if (!file.read(optionalHeader, optionalBytes, optional, problem)) return imports;
  const Fields fields(optional);
  const uint16_t magic = fields.u16(0);
  if (magic != 0x10b && magic != 0x20b) {
    problem = "its optional header is neither PE32 nor PE32+ (magic " + hex(magic) + ")";
    return imports;
  }
  // The data directories follow the fields whose width differs; the import directory is the second.
  const size_t directories = magic == 0x10b ? 96 : 112;
  // The count sits just before the directories, at 92 for PE32 and 108 for PE32+.
  const uint32_t directoryCount = fields.u32(directories - 4);  // NumberOfRvaAndSizes
  // Two directories of 8 bytes each must fit, so the header needs 112 or 128 bytes; with less
  // there is no import directory to follow, which is not a problem.
  if (directoryCount < 2 || optionalBytes < directories + 16) return imports;
  // Skips the first directory's 8 bytes. The directory's own size is not read, since the closing
  // entry ends the walk.
  const uint32_t importDirectory = fields.u32(directories + 8);
  if (importDirectory == 0) return imports;

  std::vector<uint8_t> table;
  if (!file.read(sectionTable, uint64_t{sections} * sectionEntryBytes, table, problem)) return imports;
  // The headers are mapped at address 0 as the sections are at theirs.
  std::vector<MappedPart> parts = {{0, fields.u32(60), 0, fields.u32(60)}};  // SizeOfHeaders
  for (size_t section = 0; section < sections; ++section) {
    const Fields entry{std::span<const uint8_t>(table).subspan(section * sectionEntryBytes, sectionEntryBytes)};
    const uint32_t virtualBytes = entry.u32(8), address = entry.u32(12), rawBytes = entry.u32(16),
                   rawData = entry.u32(20);
    // A linker that leaves VirtualSize zero means the raw size.
    parts.push_back({address, virtualBytes != 0 ? virtualBytes : rawBytes, rawData, rawBytes});
  }
  // Turns an address in memory into a place in the file: RVA 0x2010, in a section mapped at 0x2000
  // with raw data at 0x600, is byte 0x610.
  const std::optional<FileSpan> descriptors = spanAt(parts, importDirectory, fileBytes);
  if (!descriptors) {
    problem = "its import directory (RVA " + hex(importDirectory) + ") lies in no section";
    return imports;
  }
  // One past the most that are read, to see whether the table ends there.
  const uint64_t wanted = std::min(descriptors->length, (maxLibraryImports + 1) * importDescriptorBytes);
  std::vector<uint8_t> entries;
  if (!file.read(descriptors->offset, wanted, entries, problem)) return imports;
  // Leaves only by a break. `at` never passes the end, so the subtraction cannot wrap: with 50
  // bytes, the passes at 0 and 20 find whole entries and the one at 40 finds 10 bytes left.
  for (size_t at = 0;; at += importDescriptorBytes) {
    if (entries.size() - at < importDescriptorBytes) {
      // A tail of zeros, even an empty one, counts as the closing entry when zeros follow it in
      // memory.
      if (descriptors->zerosAfter &&
          std::all_of(entries.begin() + static_cast<std::ptrdiff_t>(at), entries.end(), [](uint8_t b) { return b == 0; }))
        break;
      problem = "its import directory runs past its section without a closing entry";
      break;
    }
    const Fields descriptor(std::span<const uint8_t>(entries).subspan(at, importDescriptorBytes));
    const uint32_t name = descriptor.u32(12), thunks = descriptor.u32(16);
    if (name == 0 && thunks == 0) break;
    // Comes after the closing test, so a table of exactly maxLibraryImports names is accepted.
    // Each pass that goes on adds one name, so the extra entry read is enough to tell.
    if (imports.libraries.size() == maxLibraryImports) {
      problem = "it imports from more than " + number(maxLibraryImports) + " DLLs";
      break;
    }
    const std::string which = "imported DLL " + number(imports.libraries.size() + 1);
    const std::optional<FileSpan> nameSpan = spanAt(parts, name, fileBytes);
    // An address outside every part and one inside a part but past its file bytes are worded
    // differently.
    if (!nameSpan || nameSpan->length == 0) {
      problem = which + " is named at RVA " + hex(name) + (nameSpan ? ", of which the file holds no bytes" : ", in no section");
      break;
    }
    std::string text;
    // readName leaves the end of a sentence in `problem`, which is then put behind the entry's
    // number, counted from 1.
    if (!readName(file, *nameSpan, text, problem)) {
      problem = which + " has " + problem;
      break;
    }
    imports.libraries.push_back(std::move(text));
  }
  return imports;
}

}  // namespace LibraryReading
