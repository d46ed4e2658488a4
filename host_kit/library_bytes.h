// The file layer under the ELF and PE readers: a library file opened so that nothing it names
// can block this process or act on opening, reads at offsets checked against its size, integer
// fields of the bytes read, the extent a file's headers describe, and where an address of the
// loaded image lies in the file. Only the readers (host_kit/elf_reader.h, host_kit/pe_reader.h)
// and host_kit/library_file.cpp use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace LibraryReading {

// More than any library's program header or section table (65535 entries of 56 or 40 bytes):
// a read this large would be a fault in the readers' checks, never a request from the file.
constexpr uint64_t largestRead = uint64_t{4} << 20;

std::string number(uint64_t value);
std::string hex(uint64_t value);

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
  void* handle = nullptr;  // a HANDLE, kept out of this header with <windows.h>
#else
  int descriptor = -1;
#endif
  uint64_t fileBytes = 0;
};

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
  void cover(uint64_t offset, uint64_t length);
  void coverTable(uint64_t offset, uint64_t entries, uint64_t entryBytes);
  // Empty when everything described lies inside `fileBytes`.
  std::string problemFor(uint64_t fileBytes) const;

 private:
  uint64_t end = 0;
  std::string impossible;
};

std::string tooShort(uint64_t fileBytes);

// Where an address of the loaded image lies in the file: the segment or section that holds it
// and how many of its bytes from there the file has, no more than the file holds whatever the
// headers say. Past those the loader may fill the part with zeros, which end a table or a name.
struct FileSpan {
  uint64_t offset = 0, length = 0;
  bool zerosAfter = false;
};

// A NUL-terminated name of at most maxImportNameBytes in `span`.
bool readName(const OpenedFile& file, const FileSpan& span, std::string& name, std::string& problem);

// A part of the image as the loader maps it: `length` bytes at `address`, of which the first
// `fileBytes` come from the file at `offset` and the rest are zeros.
struct MappedPart {
  uint64_t address, length, offset, fileBytes;
};

std::optional<FileSpan> spanAt(const std::vector<MappedPart>& parts, uint64_t address, uint64_t fileBytes);

}  // namespace LibraryReading
