// What modhost makes of a file given as a library before anything loads it: headers built by
// hand and wrong in one way each, copies of the library this tree built, and paths that name
// no regular file at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host_kit/library_file.h"
#include "host_kit/scratch_directory.h"
#include "host_kit/utf8_paths.h"
#include "tests/support/built_library.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low `width` bytes of the value, least significant first, whatever the byte order of
// the machine running the tests: 0xfe00 with width 2 becomes 00 fe. Higher bytes are dropped. `at`
// throws on an offset outside the image, so a wrong offset ends the test instead of writing past
// the vector. The width must not exceed 8, since a shift by 64 bits or more is undefined.
void put(Bytes& bytes, size_t offset, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Takes the image by value, so the change works on a private copy and the image a caller passes in
// stays as it was for the next case.
Bytes changed(Bytes bytes, const std::function<void(Bytes&)>& change) {
  change(bytes);
  return bytes;
}

// Meant for shortening: a length above the current size would append zeros, not fail.
Bytes cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// The native build is 64-bit; a Windows build checks Linux libraries as that build would.
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr uint16_t linuxMachine = 183;
const std::string linuxMachineName = "ARM aarch64";
#else
// The images and the expected messages both use this value. It must fit in one byte, because the
// big-endian case stores it directly in byte 19.
constexpr uint16_t linuxMachine = 62;
const std::string linuxMachineName = "x86-64";
#endif

#if defined(_WIN32)
// The one format that this build must report as loadable; a well-formed file of the other format
// must be reported as belonging to other systems.
constexpr LibraryFormat formatHere = LibraryFormat::PortableExecutable;
const std::string elfLoader = "the native modhost", peLoader = "this modhost";
#else
constexpr LibraryFormat formatHere = LibraryFormat::Elf;
const std::string elfLoader = "this modhost", peLoader = "modhost.exe";
#endif

// A 64-bit ELF shared library of 384 bytes: the header, a PT_LOAD segment over the first 256
// bytes and a PT_DYNAMIC one over its dynamic section (DT_FLAGS_1 without DF_1_PIE), then a
// table of two section headers.
constexpr size_t programHeader = 64, dynamicSection = 176, sectionTable = 256, elfBytes = 384;
// The DF_1_PIE bit of DT_FLAGS_1. Shared libraries and position-independent executables are both
// ET_DYN, so this bit is what sets the two apart in these images.
constexpr uint64_t positionIndependent = 0x08000000;
// The parts are laid end to end: the two program headers end at 64 + 2 * 56 = 176, where the
// dynamic section starts, and the section table ends at 256 + 2 * 64 = 384, the file's size.
// Nothing but the section table reaches the last byte, so the case that drops one byte depends on
// that table being counted.
Bytes elfLibrary() {
  Bytes bytes(elfBytes, 0);
  put(bytes, 0, 4, 0x464c457f);  // \x7fELF
  bytes[4] = 2;                   // 64-bit
  bytes[5] = 1;                   // little-endian
  bytes[6] = 1;
  put(bytes, 16, 2, 3);  // ET_DYN
  put(bytes, 18, 2, linuxMachine);
  put(bytes, 20, 4, 1);
  put(bytes, 32, 8, programHeader);
  put(bytes, 40, 8, sectionTable);
  put(bytes, 52, 2, 64);
  put(bytes, 54, 2, 56);
  put(bytes, 56, 2, 2);
  put(bytes, 58, 2, 64);
  put(bytes, 60, 2, 2);
  put(bytes, programHeader, 4, 1);  // PT_LOAD
  put(bytes, programHeader + 8, 8, 0);
  put(bytes, programHeader + 32, 8, sectionTable);
  put(bytes, programHeader + 40, 8, sectionTable);
  put(bytes, programHeader + 56, 4, 2);  // PT_DYNAMIC
  put(bytes, programHeader + 56 + 8, 8, dynamicSection);
  // Room for two entries of 16 bytes: DT_FLAGS_1 and the zeros after it, which are the closing
  // DT_NULL.
  put(bytes, programHeader + 56 + 32, 8, 32);
  put(bytes, dynamicSection, 8, 0x6ffffffb);  // DT_FLAGS_1
  // A flag other than DF_1_PIE is set on purpose: a check that took any DT_FLAGS_1 entry, or any
  // non-zero value in it, for the mark of an executable would refuse this library.
  put(bytes, dynamicSection + 8, 8, 0x1);     // DF_1_NOW
  put(bytes, sectionTable + 64 + 4, 4, 1);    // SHT_PROGBITS
  return bytes;
}

// A 32-bit Windows DLL of 1536 bytes: the DOS header, the PE header at 0x40, a PE32 optional
// header of 224 bytes and two sections of 512 bytes each from 0x200.
constexpr size_t peHeader = 0x40, optionalHeader = peHeader + 24, sectionHeaders = optionalHeader + 0xe0,
                 dllBytes = 0x600;
// The section headers start at 64 + 24 + 224 = 312 and end at 392, inside the first 512 bytes. The
// raw data of the two sections then fills 0x200 to 0x400 and 0x400 to 0x600, so the second section
// ends exactly with the file and a single missing byte shows.
Bytes windowsDll() {
  Bytes bytes(dllBytes, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put(bytes, 0x3c, 4, peHeader);
  put(bytes, peHeader, 4, 0x00004550);  // PE\0\0
  put(bytes, peHeader + 4, 2, 0x14c);
  put(bytes, peHeader + 6, 2, 2);
  put(bytes, peHeader + 20, 2, 0xe0);
  put(bytes, peHeader + 22, 2, 0x2102);  // DLL, 32-bit machine, executable image
  put(bytes, optionalHeader, 2, 0x10b);
  for (size_t section = 0; section < 2; ++section) {
    const size_t entry = sectionHeaders + 40 * section;
    put(bytes, entry + 16, 4, 0x200);
    put(bytes, entry + 20, 4, 0x200 + 0x200 * section);
  }
  return bytes;
}

// Gives a test one scratch directory and puts its images there. Writing a name a second time
// replaces the file, which the table-driven tests rely on when they write each case as "library".
class LibraryFiles {
 public:
  LibraryFiles() { EXPECT_TRUE(scratch.made()) << scratch.error(); }
  std::string path(const std::string& name) const { return scratch.path() + "/" + name; }
  // Returns the path even if the file could not be opened; the failed expectation is recorded and
  // the caller's inspection then runs on whatever is at that path. An empty image still creates a
  // file, of 0 bytes, which the "empty" case needs.
  std::string write(const std::string& name, const Bytes& bytes) const {
    const std::string file = path(name);
    FILE* out = openUtf8File(file, "wb");
    EXPECT_NE(out, nullptr) << file;
    if (out == nullptr) return file;
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    }
    // The file must be closed before its path is handed out, since buffered bytes may not have
    // reached it until then and the inspection would see a shorter file.
    std::fclose(out);
    return file;
  }

 private:
  ScratchDirectory scratch;
};

// Failing to open the library is recorded but does not stop the caller, which gets an empty
// vector; a test that cuts or changes the bytes has to check the size first.
Bytes builtLibrary() {
  std::ifstream in(pathFromUtf8(builtLibraryPath()), std::ios::binary);
  EXPECT_TRUE(in) << builtLibraryPath();
  // The stream buffer iterators take every byte as it is, whereas formatted extraction would skip
  // those that look like white space.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One file image and the exact message expected for it.
struct Case {
  const char* name;
  Bytes bytes;
  std::string problem;  // empty: a well-formed library of its format
};

// Compares the whole message, so a change of wording in the inspection shows up here. A file with
// a problem must also be reported neither as loadable nor as meant for other systems: those two
// answers are kept for well-formed files.
void expectChecks(const std::vector<Case>& cases) {
  const LibraryFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryFileCheck check = inspectLibraryFile(files.write("library", c.bytes));
    EXPECT_EQ(check.problem, c.problem);
    if (!c.problem.empty()) {
      EXPECT_FALSE(check.loadable);
      EXPECT_FALSE(check.otherSystems);
    }
  }
}

TEST(LibraryFile, WellFormedLibrariesOfEitherSystem) {
  struct WellFormed {
    const char* name;
    Bytes bytes;
    LibraryFormat format;
  };
  // The odd rows are files a loader accepts. With e_shnum 0 the count is taken from the first
  // section header's size field, at byte 32 of it. With e_shoff 0 there is no table to check. A
  // dynamic section at an impossible file offset is no reason to refuse, and a raw data pointer of
  // 0xffffffff means nothing when the raw size is 0.
  const std::vector<WellFormed> cases = {
      {"an ELF library", elfLibrary(), LibraryFormat::Elf},
      {"more sections than e_shnum holds: the count in the first section header",
       changed(elfLibrary(), [](Bytes& b) { put(b, 60, 2, 0); put(b, sectionTable + 32, 8, 2); }),
       LibraryFormat::Elf},
      {"no section table at all", changed(elfLibrary(), [](Bytes& b) { put(b, 40, 8, 0); }), LibraryFormat::Elf},
      {"a dynamic section the file does not hold, which the loader finds by address",
       changed(elfLibrary(), [](Bytes& b) { put(b, programHeader + 56 + 8, 8, ~uint64_t{0}); }), LibraryFormat::Elf},
      {"a Windows DLL", windowsDll(), LibraryFormat::PortableExecutable},
      {"a section with no raw data, whatever its pointer says",
       changed(windowsDll(), [](Bytes& b) { put(b, sectionHeaders + 16, 4, 0); put(b, sectionHeaders + 20, 4, 0xffffffff); }),
       LibraryFormat::PortableExecutable},
  };
  const LibraryFiles files;
  for (const WellFormed& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryFileCheck check = inspectLibraryFile(files.write("library", c.bytes));
    EXPECT_EQ(check.problem, "");
    EXPECT_EQ(check.format, c.format);
    // With the next line this makes the two flags exact opposites for a well-formed file: one
    // format is loadable in this build, the other belongs to other systems.
    EXPECT_EQ(check.loadable, c.format == formatHere);
    EXPECT_EQ(check.otherSystems, c.format != formatHere);
  }
}

TEST(LibraryFile, ElfFilesOfTheWrongKind) {
  const std::string notOurs = "it is an ELF library for another machine (PowerPC 64), not " + linuxMachineName;
  // Several rows fix which complaint wins. An executable for another machine is reported with its
  // machine, so the machine is named before the type is refused. Setting just byte 5 to big-endian
  // swaps every field: type 3 reads as 768, hence "file" and not "library", and machine 62 reads
  // as 62 * 256 = 15872. The next row therefore stores type and machine in big-endian order too,
  // to get as far as the byte order complaint.
  expectChecks({
      {"another machine", changed(elfLibrary(), [](Bytes& b) { put(b, 18, 2, 21); }), notOurs},
      {"a machine without a name", changed(elfLibrary(), [](Bytes& b) { put(b, 18, 2, 4660); }),
       "it is an ELF library for another machine (machine 4660), not " + linuxMachineName},
      {"the machine reads big-endian in a big-endian file",
       changed(elfLibrary(), [](Bytes& b) { b[5] = 2; }),
       "it is an ELF file for another machine (machine " + std::to_string(linuxMachine << 8) + "), not " + linuxMachineName},
      {"big-endian for this machine",
       changed(elfLibrary(), [](Bytes& b) { b[5] = 2, b[16] = 0, b[17] = 3, b[18] = 0, b[19] = linuxMachine; }),
       "it is a big-endian ELF library; " + elfLoader + " loads little-endian ones"},
      {"no byte order", changed(elfLibrary(), [](Bytes& b) { b[5] = 0; }), "it is an ELF file of unknown byte order (EI_DATA 0)"},
      {"32-bit", changed(elfLibrary(), [](Bytes& b) { b[4] = 1; }),
       "it is a 32-bit ELF library; " + elfLoader + " loads 64-bit ones"},
      {"no class", changed(elfLibrary(), [](Bytes& b) { b[4] = 9; }), "it is an ELF file of unknown class (EI_CLASS 9)"},
      {"an executable", changed(elfLibrary(), [](Bytes& b) { put(b, 16, 2, 2); }), "it is an ELF executable, not a shared library"},
      {"a position-independent executable",
       changed(elfLibrary(), [](Bytes& b) { put(b, dynamicSection + 8, 8, 0x1 | positionIndependent); }),
       "it is an ELF executable (position-independent), not a shared library"},
      {"an object file", changed(elfLibrary(), [](Bytes& b) { put(b, 16, 2, 1); }), "it is an ELF object file, not a shared library"},
      {"an executable for another machine", changed(elfLibrary(), [](Bytes& b) { put(b, 16, 2, 2); put(b, 18, 2, 21); }),
       "it is an ELF executable for another machine (PowerPC 64), not " + linuxMachineName},
      {"an unknown type", changed(elfLibrary(), [](Bytes& b) { put(b, 16, 2, 0xfe00); }),
       "it is an ELF file of type 65024, not a shared library"},
      {"no program headers", changed(elfLibrary(), [](Bytes& b) { put(b, 56, 2, 0); }), "it has no loadable segments"},
      {"no PT_LOAD among them", changed(elfLibrary(), [](Bytes& b) { put(b, programHeader, 4, 4); }), "it has no loadable segments"},
      {"program headers of another size", changed(elfLibrary(), [](Bytes& b) { put(b, 54, 2, 32); }),
       "its program headers are 32 bytes each, not 56"},
  });
}

TEST(LibraryFile, ElfTablesAndSegmentsPastTheEnd) {
  // Sizes must be computed without wrapping. A table of 112 bytes at 2^64 - 9 would end at 103 in
  // 64-bit arithmetic, seemingly inside the file, and 2^60 entries of 64 bytes would come to 0.
  // The total in a message is the furthest end the headers describe, not the first one missed: a
  // file cut at 100 bytes already lacks part of its program headers, which end at 176, yet the
  // message says 384 because of the section table.
  expectChecks({
      {"65535 program headers", changed(elfLibrary(), [](Bytes& b) { put(b, 56, 2, 65535); }),
       "it is truncated: 384 of the " + std::to_string(64 + 65535 * 56) + " bytes its headers describe"},
      {"the program header table past the end", changed(elfLibrary(), [](Bytes& b) { put(b, 32, 8, 380); }),
       "it is truncated: 384 of the 492 bytes its headers describe"},
      {"a program header table whose end wraps", changed(elfLibrary(), [](Bytes& b) { put(b, 32, 8, ~uint64_t{0} - 8); }),
       "its headers describe 112 bytes at offset 18446744073709551607, past the end of any file"},
      {"65535 section headers", changed(elfLibrary(), [](Bytes& b) { put(b, 60, 2, 65535); }),
       "it is truncated: 384 of the " + std::to_string(sectionTable + 65535 * 64) + " bytes its headers describe"},
      {"a section count from the first header too large to hold",
       changed(elfLibrary(), [](Bytes& b) { put(b, 60, 2, 0); put(b, sectionTable + 32, 8, uint64_t{1} << 60); }),
       "its headers describe a table of 1152921504606846976 entries of 64 bytes, larger than any file"},
      {"a segment past the end", changed(elfLibrary(), [](Bytes& b) { put(b, programHeader + 32, 8, 123456); }),
       "it is truncated: 384 of the 123456 bytes its headers describe"},
      {"a segment whose end wraps",
       changed(elfLibrary(), [](Bytes& b) { put(b, programHeader + 8, 8, ~uint64_t{0} - 0xff); put(b, programHeader + 32, 8, 0x1000); }),
       "its headers describe 4096 bytes at offset 18446744073709551360, past the end of any file"},
      {"cut inside the identification", cut(elfLibrary(), 12), "it is too short to be a library (12 bytes)"},
      {"cut inside the header", cut(elfLibrary(), 40), "it is too short to be a library (40 bytes)"},
      {"cut inside the program headers", cut(elfLibrary(), 100), "it is truncated: 100 of the 384 bytes its headers describe"},
      {"its last byte missing", cut(elfLibrary(), elfBytes - 1), "it is truncated: 383 of the 384 bytes its headers describe"},
  });
}

TEST(LibraryFile, PeFilesOfTheWrongKind) {
  // As with ELF, the machine is settled before the kind of file, so an x64 program is reported
  // with its machine. The plain program differs from the DLL by the cleared 0x2000 bit of the
  // characteristics. The PE32+ row keeps the i386 machine, as otherwise the machine complaint
  // would come first and hide the one about the magic.
  expectChecks({
      {"x64", changed(windowsDll(), [](Bytes& b) { put(b, peHeader + 4, 2, 0x8664); }),
       "it is a Windows DLL for another machine (x64), not i386"},
      {"a machine without a name", changed(windowsDll(), [](Bytes& b) { put(b, peHeader + 4, 2, 0x1234); }),
       "it is a Windows DLL for another machine (machine 0x1234), not i386"},
      {"a program", changed(windowsDll(), [](Bytes& b) { put(b, peHeader + 22, 2, 0x0102); }),
       "it is a Windows program, not a DLL"},
      {"an x64 program", changed(windowsDll(), [](Bytes& b) { put(b, peHeader + 4, 2, 0x8664); put(b, peHeader + 22, 2, 0x0022); }),
       "it is a Windows program for another machine (x64), not i386"},
      {"a PE32+ optional header", changed(windowsDll(), [](Bytes& b) { put(b, optionalHeader, 2, 0x20b); }),
       "it is a Windows DLL with a PE32+ optional header (magic 0x20b); " + peLoader + " loads PE32 ones (0x10b)"},
      {"no optional header", changed(windowsDll(), [](Bytes& b) { put(b, peHeader + 20, 2, 0); }),
       "it has no optional header (SizeOfOptionalHeader 0), which every DLL has"},
      {"no PE signature", changed(windowsDll(), [](Bytes& b) { b[peHeader + 1] = 'X'; }),
       "it is a DOS or 16-bit Windows file, not a Windows DLL (no PE signature at byte 64)"},
  });
}

TEST(LibraryFile, PeTablesAndSectionsPastTheEnd) {
  // The fields are 32 bits wide but their sums need 64: e_lfanew 0xffffffff plus the 24 bytes of
  // signature and file header gives 4294967319, where 32-bit arithmetic would give 23 and appear
  // to fit. Likewise a file cut at 66 bytes needs 64 + 24 = 88, and one cut at 320 needs its
  // section table up to 312 + 2 * 40 = 392.
  expectChecks({
      {"e_lfanew past the end", changed(windowsDll(), [](Bytes& b) { put(b, 0x3c, 4, 0xffffffff); }),
       "it is truncated: 1536 of the 4294967319 bytes its headers describe"},
      {"65535 sections", changed(windowsDll(), [](Bytes& b) { put(b, peHeader + 6, 2, 65535); }),
       "it is truncated: 1536 of the " + std::to_string(sectionHeaders + 65535 * 40) + " bytes its headers describe"},
      {"an optional header past the end", changed(windowsDll(), [](Bytes& b) { put(b, peHeader + 20, 2, 0xffff); }),
       "it is truncated: 1536 of the " + std::to_string(optionalHeader + 0xffff + 2 * 40) + " bytes its headers describe"},
      {"a section's raw data past the end", changed(windowsDll(), [](Bytes& b) { put(b, sectionHeaders + 40 + 16, 4, 0xffffffff); }),
       "it is truncated: 1536 of the " + std::to_string(0x400 + 0xffffffffull) + " bytes its headers describe"},
      {"cut inside the DOS header", cut(windowsDll(), 0x30), "it is too short to be a library (48 bytes)"},
      {"cut inside the PE header", cut(windowsDll(), 0x42), "it is truncated: 66 of the 88 bytes its headers describe"},
      {"cut inside the section table", cut(windowsDll(), 0x140), "it is truncated: 320 of the 392 bytes its headers describe"},
      {"its last byte missing", cut(windowsDll(), dllBytes - 1), "it is truncated: 1535 of the 1536 bytes its headers describe"},
  });
}

TEST(LibraryFile, FilesOfNeitherFormat) {
  // Three bytes are too few to tell the formats apart, even when they begin with MZ, while ten
  // bytes of text are enough to say it is neither. In the last row the inserted space moves the
  // magic to byte 1, where it must not be found; 64 bytes are kept so that the file is not refused
  // for its length.
  expectChecks({
      {"empty", {}, "it is empty (0 bytes)"},
      {"three bytes", {'M', 'Z', 0}, "it is too short to be a library (3 bytes)"},
      {"text", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, "it is not a library (no ELF or PE header)"},
      {"an ELF magic in the wrong place", cut(changed(elfLibrary(), [](Bytes& b) { b.insert(b.begin(), ' '); }), 64),
       "it is not a library (no ELF or PE header)"},
  });
}

TEST(LibraryFile, TheBuiltLibraryAndDamagedCopies) {
  const Bytes library = builtLibrary();
  // Stops the test if the library could not be read, since the halving and the header changes
  // below need real contents.
  ASSERT_GT(library.size(), 4096u);
  const LibraryFileCheck built = inspectLibraryFile(builtLibraryPath());
  EXPECT_TRUE(built.loadable) << built.problem;
  EXPECT_EQ(built.format, formatHere);

  // The total that the message goes on to name depends on what the linker wrote, so just the
  // beginning is fixed; `rfind` with position 0 matches at the start of the text or not at all.
  const std::string halfTruncated = "it is truncated: " + std::to_string(library.size() / 2) + " of the ";
  const LibraryFiles files;
  const LibraryFileCheck half = inspectLibraryFile(files.write("half", cut(library, library.size() / 2)));
  EXPECT_EQ(half.problem.rfind(halfTruncated, 0), 0u) << half.problem;
  EXPECT_FALSE(half.loadable);

#if !defined(_WIN32)
  // The same header fields as the hand-built library, in a real one.
  expectChecks({
      {"another machine", changed(library, [](Bytes& b) { put(b, 18, 2, 40); }),
       "it is an ELF library for another machine (ARM), not " + linuxMachineName},
      {"its class flipped", changed(library, [](Bytes& b) { b[4] = 1; }), "it is a 32-bit ELF library; this modhost loads 64-bit ones"},
      {"an executable", changed(library, [](Bytes& b) { put(b, 16, 2, 2); }), "it is an ELF executable, not a shared library"},
  });
#endif
}

// A real program, which a loader refuses where a library is wanted, whichever way it was linked.
TEST(LibraryFile, ThisTestProgramIsNoLibrary) {
#if defined(_WIN32)
  // The returned length delimits the path, so the string is built from it and not from a
  // terminating zero.
  wchar_t executable[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
  EXPECT_EQ(inspectLibraryFile(utf8FromWide(std::wstring(executable, length))).problem,
            "it is a Windows program, not a DLL");
#else
  // The link leads to the running test binary. The start of the message is compared because a
  // position-independent build adds "(position-independent)" after it.
  const std::string problem = inspectLibraryFile("/proc/self/exe").problem;
  EXPECT_EQ(problem.rfind("it is an ELF executable", 0), 0u) << problem;
#endif
}

TEST(LibraryFile, PathsThatNameNoLibraryFile) {
  const LibraryFiles files;
  const std::string directory = files.path("folder");
  std::filesystem::create_directory(pathFromUtf8(directory));
  EXPECT_EQ(inspectLibraryFile(directory).problem, "it is a directory, not a library file");
  // The wording for a missing file comes from the system, so here any message will do; the exact
  // text is checked below for systems other than Windows.
  EXPECT_NE(inspectLibraryFile(files.path("missing")).problem, "");
#if !defined(_WIN32)
  EXPECT_EQ(inspectLibraryFile(files.path("missing")).problem, "No such file or directory");
  EXPECT_EQ(inspectLibraryFile("/dev/null").problem, "it is a device, not a library file");

  const std::string fifo = files.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A link to the FIFO must be judged by what it leads to. A check that looked at the link itself
  // would miss the FIFO and could then block on opening it.
  const std::string link = files.path("link-to-fifo");
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  // A FIFO opened for reading blocks until a writer comes: this fails rather than hangs.
  alarm(5);
  // If the inspection blocks, SIGALRM ends the whole test program after five seconds, as nothing
  // here handles the signal.
  EXPECT_EQ(inspectLibraryFile(fifo).problem, "it is a FIFO, not a library file");
  EXPECT_EQ(inspectLibraryFile(link).problem, "it is a FIFO, not a library file");
  // Cancels the pending alarm; left running, it would kill the program in the middle of a later
  // step or test.
  alarm(0);

  const std::string socketPath = files.path("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so that one byte is left for the terminating zero. `copy` does not write one;
  // it comes from the zero-initialised address.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  // Binding is what creates the socket's entry in the directory, so there is no need to listen on
  // it. The entry is inspected while the socket is still open.
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(inspectLibraryFile(socketPath).problem, "it is a socket, not a library file");
  close(listening);

  // Libraries are installed as links to their versioned files.
  const std::string library = files.write("libsomething.so.1", elfLibrary());
  const std::string libraryLink = files.path("libsomething.so");
  ASSERT_EQ(symlink(library.c_str(), libraryLink.c_str()), 0);
  EXPECT_TRUE(inspectLibraryFile(libraryLink).loadable);

  // Root may read a file whatever its mode, so the refusal can be provoked only under another
  // user. This step comes last because it takes away the access that the link check above needs.
  if (geteuid() != 0) {
    chmod(library.c_str(), 0);
    EXPECT_EQ(inspectLibraryFile(library).problem, "Permission denied");
  }
#endif
}

#if !defined(_WIN32)
// A segment of 8 GiB in a sparse file of that size: the check reads the headers, not the file.
TEST(LibraryFile, AHugeSparseLibraryIsNotReadWhole) {
  constexpr uint64_t huge = uint64_t{8} << 30;
  const LibraryFiles files;
  // Just the segment's file size is changed, so before the next line extends it the file is 384
  // bytes long and would count as truncated.
  const std::string path = files.write("huge", changed(elfLibrary(), [](Bytes& b) { put(b, programHeader + 32, 8, huge); }));
  // Growing a file by `truncate` adds zeros, which file systems with sparse files keep without
  // using disk space. The size now equals the end of the segment, 8 GiB, so the file is complete.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(huge)), 0);
  // Turns a read of the whole file into a failure, on the assumption that 8 GiB take longer than
  // five seconds while a few headers do not.
  alarm(5);
  const LibraryFileCheck check = inspectLibraryFile(path);
  alarm(0);
  EXPECT_TRUE(check.loadable) << check.problem;
}
#endif

}  // namespace

namespace {

// ---- the libraries a library imports ----

// An ELF library of 512 bytes that needs libB.so and libc.so.6: one PT_LOAD segment over the
// whole file at address 0x10000, and a PT_DYNAMIC one over the dynamic section at 0x100, whose
// string table is at 0x180.
constexpr size_t neededDynamic = 0x100, neededStrings = 0x180, neededBytes = 0x200;
// Differs from the file offset 0 on purpose: the string table is given by address, 0x10180, and is
// found at byte 0x180 only if the reader maps it through the loaded segment.
constexpr uint64_t neededBase = 0x10000;
// The names start at offsets 0 and 8, the values that the DT_NEEDED entries carry. Offset 7 is the
// first name's terminator, which one case uses as an empty name, and offset 18 is the first one
// past the table.
const char neededNames[] = "libB.so\0libc.so.6";  // 18 bytes with the final NUL

// The program headers follow the file header directly, 64 or 52 bytes long: entry 1 is at 120 in a
// 64-bit file and at 84 in a 32-bit one.
size_t elfProgramHeader(unsigned bits, size_t entry) { return bits == 64 ? 64 + 56 * entry : 52 + 32 * entry; }

// The value, or with `tag` set the tag, of dynamic entry `index`.
void putDynamic(Bytes& b, unsigned bits, size_t index, uint64_t value, bool tag = false) {
  // An entry is a tag and a value of one word each. In a 64-bit file entry 2 has its tag at 0x120
  // and its value at 0x128; in a 32-bit file they are at 0x110 and 0x114.
  const size_t word = bits / 8;
  put(b, neededDynamic + index * 2 * word + (tag ? 0 : word), word, value);
}

// Writes the same length as file size and memory size. The offsets differ by more than the word
// size, because the 64-bit layout has the flags right after the type and the 32-bit one has them
// near the end. Flags, physical address and alignment are left as they are.
void putSegment(Bytes& b, unsigned bits, size_t entry, uint32_t type, uint64_t offset, uint64_t address,
                uint64_t length) {
  const size_t at = elfProgramHeader(bits, entry);
  put(b, at, 4, type);
  if (bits == 64) {
    put(b, at + 8, 8, offset), put(b, at + 16, 8, address), put(b, at + 32, 8, length), put(b, at + 40, 8, length);
  } else {
    put(b, at + 4, 4, offset), put(b, at + 8, 4, address), put(b, at + 16, 4, length), put(b, at + 20, 4, length);
  }
}

// There is no section table, so a reader has to get everything from the program headers: the
// dynamic section through its segment's file offset, the strings through the loaded segment.
Bytes elfNeeding(unsigned bits) {
  Bytes b(neededBytes, 0);
  put(b, 0, 4, 0x464c457f);
  b[4] = bits == 64 ? 2 : 1;
  b[5] = 1;
  b[6] = 1;
  put(b, 16, 2, 3);
  put(b, 18, 2, bits == 64 ? linuxMachine : 3);
  put(b, 20, 4, 1);
  if (bits == 64) {
    put(b, 32, 8, elfProgramHeader(64, 0)), put(b, 52, 2, 64), put(b, 54, 2, 56), put(b, 56, 2, 2);
  } else {
    put(b, 28, 4, elfProgramHeader(32, 0)), put(b, 40, 2, 52), put(b, 42, 2, 32), put(b, 44, 2, 2);
  }
  putSegment(b, bits, 0, 1, 0, neededBase, neededBytes);
  // Five entries of two words: 5 * 2 * bits / 8 bytes, which is 80 for 64-bit and 40 for 32-bit.
  putSegment(b, bits, 1, 2, neededDynamic, neededBase + neededDynamic, 5 * bits / 4);
  // Tag and value of DT_NEEDED twice, DT_STRTAB, DT_STRSZ and the closing DT_NULL. The needed
  // entries come before the string table, so names cannot be resolved in a single pass as they are
  // met. The cases below change entries by their index here: 1 is the second library, 2 the string
  // table, 3 its size.
  const uint64_t entries[][2] = {{1, 0}, {1, 8}, {5, neededBase + neededStrings}, {10, sizeof neededNames}, {0, 0}};
  for (size_t i = 0; i < std::size(entries); ++i) {
    putDynamic(b, bits, i, entries[i][0], true);
    putDynamic(b, bits, i, entries[i][1]);
  }
  std::copy(std::begin(neededNames), std::end(neededNames), b.begin() + neededStrings);
  return b;
}

// A DLL of 1536 bytes that imports libB.dll and KERNEL32.dll: two sections of 512 bytes, the
// first at RVA 0x1000 from byte 0x200 holding the import directory and the names.
constexpr size_t importSection = 0x200, importNames = 0x100;
// Unequal to the section's file offset, so that an RVA used as an offset would miss: the first
// name, RVA 0x1100, lies at byte 0x300.
constexpr uint32_t importAddress = 0x1000;
// The optional header of PE32+ is 16 bytes longer, which moves the section headers from 312 to
// 328.
size_t importSectionHeaders(bool plus) { return optionalHeader + (plus ? 0xf0 : 0xe0); }

// Fills in the name and the import address table of one 20-byte descriptor. A descriptor left at
// zero closes the table, so no further call is needed to end it.
void putDescriptor(Bytes& b, size_t index, uint32_t name) {
  put(b, importSection + 20 * index + 12, 4, name);
  put(b, importSection + 20 * index + 16, 4, importAddress + 0x180);
}

Bytes dllImporting(bool plus) {
  Bytes b(dllBytes, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put(b, 0x3c, 4, peHeader);
  put(b, peHeader, 4, 0x00004550);
  put(b, peHeader + 4, 2, plus ? 0x8664 : 0x14c);
  put(b, peHeader + 6, 2, 2);
  put(b, peHeader + 20, 2, plus ? 0xf0 : 0xe0);
  put(b, peHeader + 22, 2, plus ? 0x2022 : 0x2102);
  put(b, optionalHeader, 2, plus ? 0x20b : 0x10b);
  put(b, optionalHeader + 60, 4, 0x200);  // SizeOfHeaders
  // The data directories begin 16 bytes later in PE32+; the count of them sits in the four bytes
  // before. The import directory is the second entry, 8 bytes in.
  const size_t directories = optionalHeader + (plus ? 112 : 96);
  put(b, directories - 4, 4, 16);
  put(b, directories + 8, 4, importAddress);
  // Three descriptors of 20 bytes: two libraries and the closing one.
  put(b, directories + 12, 4, 60);
  for (size_t section = 0; section < 2; ++section) {
    const size_t entry = importSectionHeaders(plus) + 40 * section;
    put(b, entry + 8, 4, 0x200);
    put(b, entry + 12, 4, importAddress + 0x1000 * section);
    put(b, entry + 16, 4, 0x200);
    put(b, entry + 20, 4, importSection + 0x200 * section);
  }
  putDescriptor(b, 0, importAddress + importNames);
  putDescriptor(b, 1, importAddress + importNames + 0x10);
  const std::string first = "libB.dll", second = "KERNEL32.dll";
  // The terminators are not copied: the zeros of the image end both names, the first having 8
  // characters in its 16 bytes.
  std::copy(first.begin(), first.end(), b.begin() + importSection + importNames);
  std::copy(second.begin(), second.end(), b.begin() + importSection + importNames + 0x10);
  return b;
}

// Descriptors from the first to the section's last whole one, each naming libB.dll, which
// lies in the headers (mapped at RVA 0 as the sections are at theirs).
constexpr size_t nameInHeaders = 0x1c0;
// Writes 25 descriptors, 500 of the section's 512 bytes, and so leaves too little room for a
// closing one. They overwrite the names kept in the section, which is why this name is placed in
// the headers instead, at 0x1c0: after the section headers and below SizeOfHeaders, 0x200.
void fillDescriptors(Bytes& b) {
  const std::string name = "libB.dll";
  std::copy(name.begin(), name.end(), b.begin() + nameInHeaders);
  for (size_t index = 0; index < 0x200 / 20; ++index) putDescriptor(b, index, nameInHeaders);
}

// A file image, the names expected from it and the message. Both can be present: libraries read
// before the problem was met are still listed.
struct ImportCase {
  const char* name;
  Bytes bytes;
  std::vector<std::string> libraries;
  std::string problem;  // empty: every one the file names read
};

void expectImports(const std::vector<ImportCase>& cases) {
  const LibraryFiles files;
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryImports imports = readLibraryImports(files.write("library", c.bytes));
    EXPECT_EQ(imports.libraries, c.libraries);
    EXPECT_EQ(imports.problem, c.problem);
  }
}

const std::vector<std::string> elfNeeds = {"libB.so", "libc.so.6"}, dllImports = {"libB.dll", "KERNEL32.dll"};

TEST(LibraryImports, NeededLibrariesOfAnElfFile) {
  // Makes the loaded segment 96 bytes long, so it ends at address 0x10060, well before the string
  // table at 0x10180. The dynamic section is outside it as well but is still read, because its own
  // segment gives a file offset.
  const size_t loadLength = elfProgramHeader(64, 0) + 32;
  // A DT_STRSZ larger than the file is tolerated as long as the names themselves can be read,
  // while a name at offset 18 of an 18-byte table is refused. With the string table missing or
  // unreachable no library is listed, and with a bad second name the first one remains.
  expectImports({
      {"64-bit", elfNeeding(64), elfNeeds, ""},
      {"32-bit", elfNeeding(32), elfNeeds, ""},
      {"no dynamic segment: linked statically",
       changed(elfNeeding(64), [](Bytes& b) { put(b, elfProgramHeader(64, 1), 4, 4); }), {}, ""},
      {"a string table the file holds less of than DT_STRSZ says",
       changed(elfNeeding(64), [](Bytes& b) { putDynamic(b, 64, 3, ~uint64_t{0}); }), elfNeeds, ""},
      {"big-endian", changed(elfNeeding(64), [](Bytes& b) { b[5] = 2; }), {}, "it is not a little-endian ELF file"},
      {"program headers past the end", changed(elfNeeding(64), [](Bytes& b) { put(b, 32, 8, 0x1f0); }), {},
       "it is truncated: 512 of the " + std::to_string(0x1f0 + 2 * 56) + " bytes its headers describe"},
      {"a dynamic segment past the end",
       changed(elfNeeding(64), [](Bytes& b) { put(b, elfProgramHeader(64, 1) + 8, 8, 0x10000); }), {},
       "its dynamic section lies past its end"},
      {"no string table", changed(elfNeeding(64), [](Bytes& b) { putDynamic(b, 64, 2, 3, true); }), {},
       "it names libraries it needs but has no string table"},
      {"a string table in no loaded segment", changed(elfNeeding(32), [](Bytes& b) { putDynamic(b, 32, 2, 0x5000); }),
       {}, "its string table (address 0x5000) lies in no loaded segment"},
      {"a loaded segment that ends before the string table",
       changed(elfNeeding(64), [&](Bytes& b) { put(b, elfProgramHeader(64, 0) + 32, 8, loadLength); }), {},
       "its string table (address 0x10180) lies in no loaded segment"},
      {"a name past the string table", changed(elfNeeding(64), [](Bytes& b) { putDynamic(b, 64, 1, 18); }),
       {"libB.so"}, "needed library 2 is named at 18, past its string table of 18 bytes"},
      {"a name that runs to the end of the file",
       changed(elfNeeding(64), [](Bytes& b) {
         // The declared size goes past the end of the file, so the file is what ends the search.
         // Its last 128 bytes hold no zero, and being fewer than 1024 they make the name
         // unterminated, not too long.
         putDynamic(b, 64, 3, 0x1000);
         std::fill(b.begin() + neededStrings, b.end(), 'a');
       }),
       {}, "needed library 1 has an unterminated name"},
      {"a name longer than any file name",
       changed(elfNeeding(32), [](Bytes& b) {
         b.resize(neededStrings + 4096);
         std::fill(b.begin() + neededStrings, b.end(), 'a');
         // The segment and, on the next line, the table size have to grow with the file. Otherwise
         // the search would stop at an earlier bound and report an unterminated name before
         // reaching 1024 bytes.
         putSegment(b, 32, 0, 1, 0, neededBase, b.size());
         putDynamic(b, 32, 3, 4096);
       }),
       {}, "needed library 1 has a name longer than 1024 bytes"},
      {"an empty name", changed(elfNeeding(64), [](Bytes& b) { putDynamic(b, 64, 1, 7); }), {"libB.so"},
       "needed library 2 has an empty name"},
  });
}

TEST(LibraryImports, ImportedDllsOfAPeFile) {
  // The directory's size field is not the limit: it says 60 bytes, yet 25 descriptors are expected
  // from the filled section. What counts is the section. With a virtual size of 0x400 over 0x200
  // bytes of file the rest is zero in memory and closes the table; with 0x200 nothing closes it. A
  // name, on the other hand, must lie in bytes the file holds, so RVA 0x1300 is refused even
  // though the enlarged section covers it.
  expectImports({
      {"PE32", dllImporting(false), dllImports, ""},
      {"PE32+", dllImporting(true), dllImports, ""},
      {"no import directory",
       changed(dllImporting(false), [](Bytes& b) { put(b, optionalHeader + 96 + 8, 4, 0); }), {}, ""},
      {"too few data directories to hold one",
       changed(dllImporting(true), [](Bytes& b) { put(b, optionalHeader + 108, 4, 1); }), {}, ""},
      {"a table closed by the zeros past its section's bytes in the file",
       changed(dllImporting(false), [](Bytes& b) { fillDescriptors(b); put(b, importSectionHeaders(false) + 8, 4, 0x400); }),
       std::vector<std::string>(0x200 / 20, "libB.dll"), ""},
      {"no PE signature", changed(dllImporting(false), [](Bytes& b) { b[peHeader] = 'X'; }), {},
       "it has no PE signature at byte 64"},
      {"e_lfanew past the end", changed(dllImporting(false), [](Bytes& b) { put(b, 0x3c, 4, 0xffffffff); }), {},
       "it is truncated: 1536 of the 4294967319 bytes its headers describe"},
      {"65535 sections", changed(dllImporting(false), [](Bytes& b) { put(b, peHeader + 6, 2, 65535); }), {},
       "it is truncated: 1536 of the " + std::to_string(importSectionHeaders(false) + 65535 * 40) +
           " bytes its headers describe"},
      {"an unknown optional header", changed(dllImporting(false), [](Bytes& b) { put(b, optionalHeader, 2, 0x107); }),
       {}, "its optional header is neither PE32 nor PE32+ (magic 0x107)"},
      {"an import directory in no section",
       changed(dllImporting(false), [](Bytes& b) { put(b, optionalHeader + 96 + 8, 4, 0x9000); }), {},
       "its import directory (RVA 0x9000) lies in no section"},
      {"a section whose bytes lie past the end",
       changed(dllImporting(false), [](Bytes& b) { put(b, importSectionHeaders(false) + 20, 4, 0x10000); }), {},
       "its import directory runs past its section without a closing entry"},
      {"a table that fills its section and never closes", changed(dllImporting(false), fillDescriptors),
       std::vector<std::string>(0x200 / 20, "libB.dll"),
       "its import directory runs past its section without a closing entry"},
      {"a name in no section", changed(dllImporting(false), [](Bytes& b) { putDescriptor(b, 1, 0x8000); }),
       {"libB.dll"}, "imported DLL 2 is named at RVA 0x8000, in no section"},
      {"a name past its section's bytes in the file",
       changed(dllImporting(false), [](Bytes& b) { put(b, importSectionHeaders(false) + 8, 4, 0x400); putDescriptor(b, 1, importAddress + 0x300); }),
       {"libB.dll"}, "imported DLL 2 is named at RVA 0x1300, of which the file holds no bytes"},
      {"a name that runs to its section's end",
       changed(dllImporting(false), [](Bytes& b) {
         // Puts the name in the last 8 bytes of the section, with no zero among them. The next
         // byte of the file is a zero of the second section, so a reader that did not stop at the
         // section's end would accept the name.
         putDescriptor(b, 1, importAddress + 0x1f8);
         std::fill(b.begin() + importSection + 0x1f8, b.begin() + importSection + 0x200, 'x');
       }),
       {"libB.dll"}, "imported DLL 2 has an unterminated name"},
      {"cut inside the section, before the names", cut(dllImporting(false), importSection + 0x80), {},
       "imported DLL 1 is named at RVA 0x1100, of which the file holds no bytes"},
      {"text", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, {}, "it is not a library (no ELF or PE header)"},
  });
}

// A table that goes on and on is read only so far, in either format.
TEST(LibraryImports, ListsStopAtTheCap) {
  // Enough entries beyond the cap that the lists must be cut short, although both tables are
  // properly closed.
  constexpr size_t many = maxLibraryImports + 100;
  Bytes elf = elfNeeding(64);
  // The new dynamic section is appended after the 512 bytes and has three entries besides the
  // needed ones: string table, its size and the closing DT_NULL. The strings follow it.
  const size_t dynamic = neededBytes, strings = dynamic + (many + 3) * 16;
  elf.resize(strings + sizeof neededNames, 0);
  std::copy(std::begin(neededNames), std::end(neededNames), elf.begin() + strings);
  putSegment(elf, 64, 0, 1, 0, neededBase, elf.size());
  putSegment(elf, 64, 1, 2, dynamic, neededBase + dynamic, (many + 3) * 16);
  // Writes the tags alone; the values stay 0, the offset of libB.so, so each entry names the same
  // library.
  for (size_t i = 0; i < many; ++i) put(elf, dynamic + 16 * i, 8, 1);
  // The string table comes after all the needed entries. A reader that stopped scanning at the cap
  // would miss it and could name no library at all.
  put(elf, dynamic + 16 * many, 8, 5);
  put(elf, dynamic + 16 * many + 8, 8, neededBase + strings);
  put(elf, dynamic + 16 * (many + 1), 8, 10);
  put(elf, dynamic + 16 * (many + 1) + 8, 8, sizeof neededNames);

  Bytes dll = dllImporting(false);
  // One descriptor more than is filled in; its zeros close the table.
  const size_t section = dll.size(), sectionBytes = 20 * (many + 1);
  dll.resize(section + sectionBytes, 0);
  const std::string name = "libB.dll";
  std::copy(name.begin(), name.end(), dll.begin() + nameInHeaders);
  // The appended bytes become a third section. Its header takes 392 to 432, which still fits
  // before the name at 448.
  put(dll, peHeader + 6, 2, 3);
  const size_t entry = importSectionHeaders(false) + 80;
  put(dll, entry + 8, 4, sectionBytes);
  // An RVA clear of the other two sections, which end at 0x2200; the import directory is pointed
  // at it below.
  put(dll, entry + 12, 4, 0x10000);
  put(dll, entry + 16, 4, sectionBytes);
  put(dll, entry + 20, 4, section);
  put(dll, optionalHeader + 96 + 8, 4, 0x10000);
  for (size_t i = 0; i < many; ++i) put(dll, section + 20 * i + 12, 4, nameInHeaders);

  const LibraryFiles files;
  const LibraryImports needed = readLibraryImports(files.write("many.so", elf));
  // Exactly as many names as the cap allows are kept, and the problem says that there were more.
  EXPECT_EQ(needed.libraries, std::vector<std::string>(maxLibraryImports, "libB.so"));
  EXPECT_EQ(needed.problem, "it needs more than 1024 libraries");
  const LibraryImports imported = readLibraryImports(files.write("many.dll", dll));
  EXPECT_EQ(imported.libraries, std::vector<std::string>(maxLibraryImports, "libB.dll"));
  EXPECT_EQ(imported.problem, "it imports from more than 1024 DLLs");
}

// What the linker of this tree wrote, read as the loader would.
TEST(LibraryImports, TheBuiltLibraryImportsOnlyTheSystemsOwn) {
  const LibraryImports imports = readLibraryImports(builtLibraryPath());
  EXPECT_EQ(imports.problem, "");
  // Without this an empty list would pass, and on Windows the loop below would check nothing.
  EXPECT_FALSE(imports.libraries.empty());
#if defined(_WIN32)
  // Linked statically: none of the compiler's runtime DLLs.
  for (const std::string& library : imports.libraries) EXPECT_EQ(library.rfind("lib", 0), std::string::npos) << library;
#endif
}

}  // namespace
