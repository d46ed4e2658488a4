#include "host_kit/library_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#endif

namespace {

// More than any library's program header or section table (65535 entries of 56 or 40 bytes):
// a read this large would be a fault in the checks below, never a request from the file.
constexpr uint64_t largestRead = uint64_t{4} << 20;

std::string number(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The file, opened so that nothing it names can block this process or be acted on by opening.
class OpenedFile {
 public:
  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  // A regular file, or false with the reason in `problem`.
  bool open(const std::string& path, std::string& problem);
  uint64_t size() const { return fileBytes; }
  // Exactly `length` bytes from `offset`, which the caller has found inside the file.
  bool read(uint64_t offset, uint64_t length, std::vector<uint8_t>& bytes, std::string& problem) const;

 private:
#if defined(_WIN32)
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int descriptor = -1;
#endif
  uint64_t fileBytes = 0;
};

std::string shrankWhileRead(uint64_t at) { return "it ended at byte " + number(at) + " while being read"; }

#if defined(_WIN32)

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text != nullptr ? utf8FromWide(text) : "error " + number(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  return message;
}

OpenedFile::~OpenedFile() {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

bool OpenedFile::open(const std::string& path, std::string& problem) {
  const std::wstring wide = wideFromUtf8(path);
  // A directory opens only with backup semantics, and fails otherwise with "access denied",
  // which would send the user looking at permissions.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    problem = systemMessage(GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem = "it is a directory, not a library file";
    return false;
  }
  handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    problem = systemMessage(GetLastError());
    return false;
  }
  // Reading a pipe or a console would wait for whoever writes to it.
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: problem = "it is a pipe, not a library file"; return false;
    case FILE_TYPE_CHAR: problem = "it is a device, not a library file"; return false;
    default: problem = "it is not a disk file"; return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    problem = systemMessage(GetLastError());
    return false;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem = "it is a directory, not a library file";
    return false;
  }
  fileBytes = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  return true;
}

bool OpenedFile::read(uint64_t offset, uint64_t length, std::vector<uint8_t>& bytes, std::string& problem) const {
  if (length > largestRead || offset > fileBytes || length > fileBytes - offset) {
    problem = "cannot read " + number(length) + " bytes at offset " + number(offset) + " of its " + number(fileBytes);
    return false;
  }
  bytes.assign(static_cast<size_t>(length), 0);
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, bytes.data() + done, static_cast<DWORD>(length - done), &got, &position)) {
      const DWORD code = GetLastError();
      problem = code == ERROR_HANDLE_EOF ? shrankWhileRead(at) : "cannot read it: " + systemMessage(code);
      return false;
    }
    if (got == 0) {
      problem = shrankWhileRead(at);
      return false;
    }
    done += got;
  }
  return true;
}

#else

std::string systemMessage(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string notARegularFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory, not a library file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a library file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a library file";
  if (S_ISSOCK(mode)) return "it is a socket, not a library file";
  return "it is not a regular file";
}

OpenedFile::~OpenedFile() {
  if (descriptor >= 0) close(descriptor);
}

bool OpenedFile::open(const std::string& path, std::string& problem) {
  // Refused before opening as well as after: opening a device may act on it (a watchdog arms),
  // and opening a FIFO lets its blocked writer go on.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    problem = systemMessage(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem = notARegularFile(status.st_mode);
    return false;
  }
  // Non-blocking all the same: the path may name something else by the time it is opened.
  do descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0 || fstat(descriptor, &status) != 0) {
    problem = systemMessage(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem = notARegularFile(status.st_mode);
    return false;
  }
  fileBytes = static_cast<uint64_t>(status.st_size);
  return true;
}

bool OpenedFile::read(uint64_t offset, uint64_t length, std::vector<uint8_t>& bytes, std::string& problem) const {
  if (length > largestRead || offset > fileBytes || length > fileBytes - offset) {
    problem = "cannot read " + number(length) + " bytes at offset " + number(offset) + " of its " + number(fileBytes);
    return false;
  }
  bytes.assign(static_cast<size_t>(length), 0);
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    const ssize_t got =
        pread(descriptor, bytes.data() + done, static_cast<size_t>(length - done), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = "cannot read it: " + systemMessage(errno);
      return false;
    }
    if (got == 0) {
      problem = shrankWhileRead(at);
      return false;
    }
    done += static_cast<uint64_t>(got);
  }
  return true;
}

#endif

// Integer fields of bytes read from the file. A field past their end reads as zero rather than
// past the buffer; each caller reads only fields of bytes it sized to hold them.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> read, bool mostSignificantFirst = false)
      : bytes(read), bigEndian(mostSignificantFirst) {}

  uint16_t u16(size_t offset) const { return static_cast<uint16_t>(field(offset, 2)); }
  uint32_t u32(size_t offset) const { return static_cast<uint32_t>(field(offset, 4)); }
  uint64_t u64(size_t offset) const { return field(offset, 8); }

 private:
  uint64_t field(size_t offset, size_t width) const {
    if (offset > bytes.size() || width > bytes.size() - offset) return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
      value = value << 8 | bytes[bigEndian ? offset + i : offset + width - 1 - i];
    return value;
  }

  std::span<const uint8_t> bytes;
  bool bigEndian;
};

// The end of everything a file's headers say lies in it, to hold against the bytes it has. The
// offsets and sizes are the file's own, so no sum or product may wrap.
class DescribedExtent {
 public:
  void cover(uint64_t offset, uint64_t length) {
    if (offset > std::numeric_limits<uint64_t>::max() - length) {
      if (impossible.empty())
        impossible = "its headers describe " + number(length) + " bytes at offset " + number(offset) +
                     ", past the end of any file";
      return;
    }
    end = std::max(end, offset + length);
  }
  void coverTable(uint64_t offset, uint64_t entries, uint64_t entryBytes) {
    if (entryBytes != 0 && entries > std::numeric_limits<uint64_t>::max() / entryBytes) {
      if (impossible.empty())
        impossible = "its headers describe a table of " + number(entries) + " entries of " + number(entryBytes) +
                     " bytes, larger than any file";
      return;
    }
    cover(offset, entries * entryBytes);
  }
  // Empty when everything described lies inside `fileBytes`.
  std::string problemFor(uint64_t fileBytes) const {
    if (!impossible.empty()) return impossible;
    if (end > fileBytes)
      return "it is truncated: " + number(fileBytes) + " of the " + number(end) + " bytes its headers describe";
    return {};
  }

 private:
  uint64_t end = 0;
  std::string impossible;
};

std::string tooShort(uint64_t fileBytes) { return "it is too short to be a library (" + number(fileBytes) + " bytes)"; }

// ---- ELF ----

// What the loader that takes ELF libraries expects: its word size and processor, and how the
// message names it.
struct ElfTarget {
  unsigned bits;
  uint16_t machine;
  const char* loader;
};

constexpr uint16_t elfI386 = 3, elfX86_64 = 62, elfAarch64 = 183;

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

// ---- PE ----

struct PeTarget {
  uint16_t machine;
  uint16_t optionalMagic;  // 0x10b PE32 or 0x20b PE32+
  const char* loader;
};

constexpr uint16_t peI386 = 0x14c, peX64 = 0x8664, peArm64 = 0xaa64;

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

std::string peProblem(const OpenedFile& file, const std::vector<uint8_t>& start, const PeTarget& expected) {
  const uint64_t fileBytes = file.size();
  if (fileBytes < dosHeaderBytes) return tooShort(fileBytes);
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
  const uint16_t machine = header.u16(4), sections = header.u16(6), optionalBytes = header.u16(20),
                 characteristics = header.u16(22);
  const bool dll = (characteristics & dllImage) != 0;
  if (machine != expected.machine)
    return std::string("it is a Windows ") + (dll ? "DLL" : "program") + " for another machine (" +
           peMachineName(machine) + "), not " + peMachineName(expected.machine);
  if (!dll) return "it is a Windows program, not a DLL";
  if (optionalBytes < 2)
    return "it has no optional header (SizeOfOptionalHeader " + number(optionalBytes) + "), which every DLL has";

  const uint64_t optionalHeader = peHeader + peSignatureBytes + coffHeaderBytes;
  const uint64_t sectionTable = optionalHeader + optionalBytes;
  extent.cover(optionalHeader, optionalBytes);
  extent.coverTable(sectionTable, sections, sectionEntryBytes);
  if (problem = extent.problemFor(fileBytes); !problem.empty()) return problem;

  std::vector<uint8_t> magicBytes;
  if (!file.read(optionalHeader, 2, magicBytes, problem)) return problem;
  const uint16_t magic = Fields(magicBytes).u16(0);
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
  return extent.problemFor(fileBytes);
}

// ---- imported libraries ----

// Where an address of the loaded image lies in the file: the segment or section that holds it
// and how many of its bytes from there the file has, no more than the file holds whatever the
// headers say. Past those the loader may fill the part with zeros, which end a table or a name.
struct FileSpan {
  uint64_t offset = 0, length = 0;
  bool zerosAfter = false;
};

// A NUL-terminated name of at most maxImportNameBytes in `span`.
bool readName(const OpenedFile& file, const FileSpan& span, std::string& name, std::string& problem) {
  std::vector<uint8_t> bytes;
  if (!file.read(span.offset, std::min<uint64_t>(span.length, maxImportNameBytes + 1), bytes, problem)) return false;
  auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  if (end == bytes.end()) {
    if (bytes.size() > maxImportNameBytes) {
      problem = "a name longer than " + number(maxImportNameBytes) + " bytes";
      return false;
    }
    if (!span.zerosAfter) {
      problem = "an unterminated name";
      return false;
    }
  }
  if (end == bytes.begin()) {
    problem = "an empty name";
    return false;
  }
  name.assign(bytes.begin(), end);
  return true;
}

struct MappedPart {
  uint64_t address, length, offset, fileBytes;
};

std::optional<FileSpan> spanAt(const std::vector<MappedPart>& parts, uint64_t address, uint64_t fileBytes) {
  for (const MappedPart& part : parts) {
    if (address < part.address || address - part.address >= part.length) continue;
    const uint64_t into = address - part.address;
    const uint64_t inFile = part.offset < fileBytes ? std::min(part.fileBytes, fileBytes - part.offset) : 0;
    const bool zeros = part.length > part.fileBytes;
    if (into >= inFile) return FileSpan{0, 0, zeros && into >= part.fileBytes};
    return FileSpan{part.offset + into, inFile - into, zeros && inFile == part.fileBytes};
  }
  return std::nullopt;
}

constexpr uint64_t elfNeeded = 1, elfStringTable = 5, elfStringTableBytes = 10;  // DT_NEEDED, DT_STRTAB, DT_STRSZ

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

constexpr uint64_t importDescriptorBytes = 20;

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
  const uint32_t directoryCount = fields.u32(directories - 4);  // NumberOfRvaAndSizes
  if (directoryCount < 2 || optionalBytes < directories + 16) return imports;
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
  const std::optional<FileSpan> descriptors = spanAt(parts, importDirectory, fileBytes);
  if (!descriptors) {
    problem = "its import directory (RVA " + hex(importDirectory) + ") lies in no section";
    return imports;
  }
  // One past the most that are read, to see whether the table ends there.
  const uint64_t wanted = std::min(descriptors->length, (maxLibraryImports + 1) * importDescriptorBytes);
  std::vector<uint8_t> entries;
  if (!file.read(descriptors->offset, wanted, entries, problem)) return imports;
  for (size_t at = 0;; at += importDescriptorBytes) {
    if (entries.size() - at < importDescriptorBytes) {
      if (descriptors->zerosAfter &&
          std::all_of(entries.begin() + static_cast<std::ptrdiff_t>(at), entries.end(), [](uint8_t b) { return b == 0; }))
        break;
      problem = "its import directory runs past its section without a closing entry";
      break;
    }
    const Fields descriptor(std::span<const uint8_t>(entries).subspan(at, importDescriptorBytes));
    const uint32_t name = descriptor.u32(12), thunks = descriptor.u32(16);
    if (name == 0 && thunks == 0) break;
    if (imports.libraries.size() == maxLibraryImports) {
      problem = "it imports from more than " + number(maxLibraryImports) + " DLLs";
      break;
    }
    const std::string which = "imported DLL " + number(imports.libraries.size() + 1);
    const std::optional<FileSpan> nameSpan = spanAt(parts, name, fileBytes);
    if (!nameSpan || nameSpan->length == 0) {
      problem = which + " is named at RVA " + hex(name) + (nameSpan ? ", of which the file holds no bytes" : ", in no section");
      break;
    }
    std::string text;
    if (!readName(file, *nameSpan, text, problem)) {
      problem = which + " has " + problem;
      break;
    }
    imports.libraries.push_back(std::move(text));
  }
  return imports;
}

// ---- what this build loads ----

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
  if (start.size() >= 4 && std::memcmp(start.data(), "\x7f" "ELF", 4) == 0) {
    check.format = LibraryFormat::Elf;
    problem = elfProblem(file, start, elfTarget);
  } else if (start.size() >= 2 && start[0] == 'M' && start[1] == 'Z') {
    check.format = LibraryFormat::PortableExecutable;
    problem = peProblem(file, start, peTarget);
  } else {
    problem = start.size() < 4 ? tooShort(start.size()) : "it is not a library (no ELF or PE header)";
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
  if (start.size() >= 4 && std::memcmp(start.data(), "\x7f" "ELF", 4) == 0) return elfImports(file, start);
  if (start.size() >= 2 && start[0] == 'M' && start[1] == 'Z') return peImports(file, start);
  imports.problem = start.size() < 4 ? tooShort(start.size()) : "it is not a library (no ELF or PE header)";
  return imports;
}
