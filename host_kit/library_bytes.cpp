/*
 * Opens a library file, reads byte ranges from it, and checks that its size covers what its
 * headers describe. OpenedFile::open must succeed first: it accepts only a regular disk file and
 * leaves the handle and size that read relies on. For data named by mapped address, spanAt turns
 * the address into a range of the file, and readName reads a zero-terminated name from such a
 * range. DescribedExtent works apart from the file, gathering the ranges the headers claim until
 * problemFor compares them with the real size. Failures come back as a phrase for the user, beside
 * a false result where there is one.
 */
#include "host_kit/library_bytes.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "host_kit/library_file.h"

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

namespace LibraryReading {

std::string number(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

std::string hex(uint64_t value) {
  // The longest text, "0x" with 16 digits and the terminator, takes 19 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

namespace {

// `at` is a position in the file, not in the request: a read at 4096 that stops after 100 bytes
// reports byte 4196.
std::string shrankWhileRead(uint64_t at) { return "it ended at byte " + number(at) + " while being read"; }

}  // namespace

#if defined(_WIN32)

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the text, so it must go back through LocalFree. Inserts are ignored
  // because no arguments are passed for placeholders such as %1 in a message.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text != nullptr ? utf8FromWide(text) : "error " + number(code);
  if (text != nullptr) LocalFree(text);
  // System messages end with a full stop and a line break, which would break up a sentence built
  // around them.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  return message;
}

OpenedFile::~OpenedFile() {
  if (handle != nullptr) CloseHandle(handle);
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
  HANDLE opened = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    problem = systemMessage(GetLastError());
    return false;
  }
  // Stored before the checks below, so that the destructor closes the handle when one of them
  // refuses the file. A failed open never gets here, which keeps INVALID_HANDLE_VALUE out of
  // `handle`.
  handle = opened;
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
  // Asked again of the opened handle, since the path may have come to name a directory after the
  // first check.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem = "it is a directory, not a library file";
    return false;
  }
  fileBytes = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  return true;
}

bool OpenedFile::read(uint64_t offset, uint64_t length, std::vector<uint8_t>& bytes, std::string& problem) const {
  // The order matters: once offset is known to be within fileBytes, the subtraction cannot wrap,
  // whereas offset + length could. With 100 bytes in the file, 20 at offset 90 are refused because
  // 20 > 10, while 0 at offset 100 pass. largestRead bounds the allocation that follows.
  if (length > largestRead || offset > fileBytes || length > fileBytes - offset) {
    problem = "cannot read " + number(length) + " bytes at offset " + number(offset) + " of its " + number(fileBytes);
    return false;
  }
  bytes.assign(static_cast<size_t>(length), 0);
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    // The position travels with the call, split into 32-bit halves: 0x100000010 becomes Offset
    // 0x10 and OffsetHigh 1. The loop goes on from `at` when a call gives fewer bytes than asked.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, bytes.data() + done, static_cast<DWORD>(length - done), &got, &position)) {
      const DWORD code = GetLastError();
      // With an explicit position, reading at the end of the file fails with this code rather than
      // succeeding with 0 bytes; both are reported as a file that shrank.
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
  // fstat describes the file actually opened, so the type check and the size below hold for it
  // even if the path was replaced after stat.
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
    // A signal came before anything was read; `done` is unchanged, so the same position is tried
    // again.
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

// Keeps only the furthest end, so order, overlaps and gaps do not matter: (100, 50) and then (20,
// 60) leave end at 150. A range whose end would overflow 64 bits is recorded in `impossible`
// instead, where the first such message stays.
void DescribedExtent::cover(uint64_t offset, uint64_t length) {
  if (offset > std::numeric_limits<uint64_t>::max() - length) {
    if (impossible.empty())
      impossible = "its headers describe " + number(length) + " bytes at offset " + number(offset) +
                   ", past the end of any file";
    return;
  }
  end = std::max(end, offset + length);
}

void DescribedExtent::coverTable(uint64_t offset, uint64_t entries, uint64_t entryBytes) {
  // Dividing tests the product without overflowing it; the zero check guards the division.
  if (entryBytes != 0 && entries > std::numeric_limits<uint64_t>::max() / entryBytes) {
    if (impossible.empty())
      impossible = "its headers describe a table of " + number(entries) + " entries of " + number(entryBytes) +
                   " bytes, larger than any file";
    return;
  }
  cover(offset, entries * entryBytes);
}

std::string DescribedExtent::problemFor(uint64_t fileBytes) const {
  // Comes first because an overflowing range never reached `end`, which alone could make the file
  // look complete.
  if (!impossible.empty()) return impossible;
  if (end > fileBytes)
    return "it is truncated: " + number(fileBytes) + " of the " + number(end) + " bytes its headers describe";
  return {};
}

std::string tooShort(uint64_t fileBytes) { return "it is too short to be a library (" + number(fileBytes) + " bytes)"; }

bool readName(const OpenedFile& file, const FileSpan& span, std::string& name, std::string& problem) {
  std::vector<uint8_t> bytes;
  // One byte more than the limit is read, so a name of exactly maxImportNameBytes still shows its
  // terminator, and a full buffer without a zero proves the name too long.
  if (!file.read(span.offset, std::min<uint64_t>(span.length, maxImportNameBytes + 1), bytes, problem)) return false;
  auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  if (end == bytes.end()) {
    if (bytes.size() > maxImportNameBytes) {
      problem = "a name longer than " + number(maxImportNameBytes) + " bytes";
      return false;
    }
    // The range ended before a zero byte. If zeros follow it in memory, the first of them
    // terminates the name, which is then the whole of `bytes`; an empty range of that kind ends up
    // as an empty name below.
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

// The first part holding the address decides; nothing is returned when none does. For a part at
// address 0x1000 of length 0x300, with 0x200 bytes at file offset 0x400, address 0x1080 gives
// offset 0x480, length 0x180 and zeros after.
std::optional<FileSpan> spanAt(const std::vector<MappedPart>& parts, uint64_t address, uint64_t fileBytes) {
  for (const MappedPart& part : parts) {
    if (address < part.address || address - part.address >= part.length) continue;
    const uint64_t into = address - part.address;
    // What the file really holds of the part, 0 when the part starts at or past its end. If the
    // file in that example stops at 0x500, this is 0x100.
    const uint64_t inFile = part.offset < fileBytes ? std::min(part.fileBytes, fileBytes - part.offset) : 0;
    const bool zeros = part.length > part.fileBytes;
    // No file bytes back the address. It counts as zeros only beyond part.fileBytes, as 0x1250
    // does in the example; bytes missing through truncation, as at 0x1150 in the shortened file,
    // must not pass for zeros.
    if (into >= inFile) return FileSpan{0, 0, zeros && into >= part.fileBytes};
    return FileSpan{part.offset + into, inFile - into, zeros && inFile == part.fileBytes};
  }
  return std::nullopt;
}

}  // namespace LibraryReading
