#include "tools/modhost/sound_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <unistd.h>
#endif
#include <sndfile.h>

#include "host_kit/file_descriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What one read of a file holds, all channels together: enough for a block of a few channels
// in one go, and a bound however many channels a header claims.
constexpr int64_t maxChunkSamples = int64_t{1} << 22;

int64_t framesPerChunk(int32_t channels, int64_t wanted) {
  return std::max<int64_t>(1, std::min(wanted, maxChunkSamples / channels));
}

// The frames a file's header promises. libsndfile trims a file cut short to what is there and
// says so in its log: "data : 176400 (should be 172400)" (or SSND for AIFF), bytes declared
// and bytes present.
int64_t framesPromised(SNDFILE* sound, int64_t framesPresent) {
  char log[8192] = {};
  sf_command(sound, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line != '\0';) {
    long long declared = 0, present = 0;
    if ((std::sscanf(line, "data : %lld (should be %lld)", &declared, &present) == 2 ||
         std::sscanf(line, "SSND : %lld (should be %lld)", &declared, &present) == 2) &&
        present > 0 && declared > present)
      return static_cast<int64_t>(static_cast<double>(framesPresent) * static_cast<double>(declared) /
                                  static_cast<double>(present) + 0.5);
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return framesPresent;
}

// The few calls on a descriptor that differ between systems. Paths are UTF-8: Windows opens
// them by their wide name.
#if defined(_WIN32)
int openToRead(const std::string& path) {
  return _wopen(wideFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
void closeDescriptor(int fd) { _close(fd); }
bool isFolder(int fd) {
  struct _stat64 status{};
  return _fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR;
}
int64_t lengthOf(int fd) { return _filelengthi64(fd); }
int64_t readAt(int fd, int64_t offset, char* buffer, int64_t bytes) {
  if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  int64_t done = 0;
  while (done < bytes) {
    const int got = _read(fd, buffer + done, static_cast<unsigned>(std::min<int64_t>(bytes - done, 1 << 30)));
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}
bool identityOf(int fd, std::pair<uint64_t, uint64_t>& identity) {
  BY_HANDLE_FILE_INFORMATION file{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &file)) return false;
  identity = {file.dwVolumeSerialNumber, (uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow};
  return true;
}
// Windows tells a file's index only once it is open.
bool identityOfPath(const std::string&, std::pair<uint64_t, uint64_t>&) { return false; }
#else
int openToRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
void closeDescriptor(int fd) { ::close(fd); }
bool isFolder(int fd) {
  struct stat status{};
  return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}
int64_t lengthOf(int fd) {
  struct stat status{};
  return fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}
int64_t readAt(int fd, int64_t offset, char* buffer, int64_t bytes) {
  int64_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd, buffer + done, static_cast<size_t>(bytes - done), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}
bool identityOf(int fd, std::pair<uint64_t, uint64_t>& identity) {
  struct stat status{};
  if (fstat(fd, &status) != 0) return false;
  identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return true;
}
bool identityOfPath(const std::string& path, std::pair<uint64_t, uint64_t>& identity) {
  struct stat status{};
  if (stat(path.c_str(), &status) != 0) return false;
  identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return true;
}

// A FIFO or pipe reads once and cannot seek, and libsndfile may need to seek anywhere in a
// file (past a WAV's data to the chunks after it), the frames are counted by reading it
// through, and a sequence may play it twice from its start. So it is copied whole, as it is
// read, into a temporary file unlinked at once: the copy takes disk, never memory, and is
// gone when the descriptor closes, however modhost ends. Its own bytes cannot bound the copy:
// how many the render needs is known only once the header is read, and a render without
// --seconds lasts as long as the stream. False with `error` naming what failed.
bool spoolIntoTemporary(int& fd, std::string& error) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/modhost-input-XXXXXX";
  const int copy = mkstemp(pattern.data());
  if (copy < 0) {
    error = "no temporary file to copy it into";
    return false;
  }
  unlink(pattern.c_str());
  fcntl(copy, F_SETFD, FD_CLOEXEC);
  bool readFailed = false;
  if (!copyAll(fd, copy, &readFailed))
    error = readFailed ? std::strerror(errno) : std::string("cannot copy it: ") + std::strerror(errno);
  closeDescriptor(fd);
  fd = copy;
  return error.empty();
}
#endif

}  // namespace

// The one descriptor a file was opened on, libsndfile reading through it, and the frames read
// last, which channels of the file played side by side share.
struct SoundFile::Handle {
  ~Handle() {
    if (sound != nullptr) sf_close(sound);
    if (fd >= 0) closeDescriptor(fd);
  }

  // Frames [first, first + got) of every channel, interleaved, with 0 < got <= wanted; null
  // when none can be read there.
  const float* frames(int64_t first, int64_t wanted, int64_t& got) {
    if (first >= chunkStart && first < chunkStart + chunkFrames) {
      got = std::min(wanted, chunkStart + chunkFrames - first);
      return chunk.data() + (first - chunkStart) * info.channels;
    }
    const int64_t count = framesPerChunk(info.channels, wanted);
    chunk.resize(static_cast<size_t>(count * info.channels));
    chunkStart = first;
    chunkFrames = 0;
    if (first != soundPosition && sf_seek(sound, first, SEEK_SET) != first) {
      soundPosition = -1;
      return nullptr;
    }
    chunkFrames = std::max<int64_t>(0, sf_readf_float(sound, chunk.data(), count));
    soundPosition = first + chunkFrames;
    got = chunkFrames;
    return got > 0 ? chunk.data() : nullptr;
  }

  // libsndfile's virtual I/O: it reads the descriptor at offsets of its own, so that no other
  // reader of the descriptor moves it.
  static sf_count_t length(void* self) { return lengthOf(static_cast<Handle*>(self)->fd); }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    Handle& handle = *static_cast<Handle*>(self);
    const sf_count_t base = whence == SEEK_CUR ? handle.offset : whence == SEEK_END ? length(self) : 0;
    if (base < 0 || offset < -base) return -1;
    return handle.offset = base + offset;
  }
  static sf_count_t read(void* buffer, sf_count_t bytes, void* self) {
    Handle& handle = *static_cast<Handle*>(self);
    const int64_t got = readAt(handle.fd, handle.offset, static_cast<char*>(buffer), bytes);
    if (got < 0) {
      handle.readError = errno;
      return 0;
    }
    handle.offset += got;
    return got;
  }
  static sf_count_t tell(void* self) { return static_cast<Handle*>(self)->offset; }

  std::string path;
  int fd = -1;
  std::pair<uint64_t, uint64_t> identity{};
  bool identified = false;
  int64_t offset = 0;
  int readError = 0;
  SNDFILE* sound = nullptr;
  SoundFileInfo info;
  int64_t soundPosition = 0;  // the frame libsndfile reads next
  std::vector<float> chunk;
  int64_t chunkStart = 0, chunkFrames = 0;
};

namespace {

// One channel of an open file, read forward a chunk at a time.
class StreamedChannel : public Waveform {
 public:
  StreamedChannel(std::shared_ptr<SoundFile::Handle> file, int32_t channel) : file(std::move(file)), channel(channel) {}

  void render(int64_t sinceStart, int32_t count, float* out) override {
    const int64_t frames = file->info.frames;
    const int32_t channels = file->info.channels;
    int32_t done = 0;
    while (done < count && sinceStart + done < frames) {
      const int64_t frame = sinceStart + done;
      int64_t got = 0;
      const float* chunk = file->frames(frame, std::min<int64_t>(count - done, frames - frame), got);
      if (chunk == nullptr) break;
      for (int64_t i = 0; i < got; ++i) out[done + i] = chunk[i * channels + channel - 1];
      done += static_cast<int32_t>(got);
    }
    std::fill(out + done, out + count, 0.0f);
  }

 private:
  std::shared_ptr<SoundFile::Handle> file;
  int32_t channel;
};

std::string failure(const std::string& path, const std::string& why) { return "cannot read " + path + ": " + why; }

}  // namespace

const SoundFileInfo& SoundFile::info() const { return handle->info; }

bool SoundFile::streamChannel(int32_t channel, std::unique_ptr<Waveform>& waveform, std::string& error) const {
  const int32_t channels = handle->info.channels;
  if (channel < 1 || channel > channels) {
    error = handle->path + " has " + std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + ", not " +
            std::to_string(channel);
    return false;
  }
  waveform = std::make_unique<StreamedChannel>(handle, channel);
  return true;
}

namespace {

// Reads the header of the file open as `handle->fd` and counts its frames.
bool readOpened(SoundFile::Handle& handle, std::string& error) {
  const std::string& path = handle.path;
  if (isFolder(handle.fd)) {
    error = failure(path, std::strerror(EISDIR));
    return false;
  }
  handle.identified = identityOf(handle.fd, handle.identity);
#if !defined(_WIN32)
  std::string why;
  if (lseek(handle.fd, 0, SEEK_CUR) < 0 && !spoolIntoTemporary(handle.fd, why)) {
    error = failure(path, why);
    return false;
  }
#endif

  SF_VIRTUAL_IO io{&SoundFile::Handle::length, &SoundFile::Handle::seek, &SoundFile::Handle::read, nullptr,
                   &SoundFile::Handle::tell};
  SF_INFO opened{};
  handle.sound = sf_open_virtual(&io, SFM_READ, &opened, &handle);
  if (handle.sound == nullptr) {
    error = failure(path, handle.readError != 0 ? std::strerror(handle.readError) : sf_strerror(nullptr));
    return false;
  }
  SoundFileInfo& info = handle.info;
  info.sampleRateHz = opened.samplerate;
  info.channels = opened.channels;
  // Counted by reading, in case the header claims more than can be read.
  std::vector<float> chunk(static_cast<size_t>(framesPerChunk(info.channels, 4096) * info.channels));
  const sf_count_t chunkFrames = static_cast<sf_count_t>(chunk.size()) / info.channels;
  for (sf_count_t got; (got = sf_readf_float(handle.sound, chunk.data(), chunkFrames)) > 0;) info.frames += got;
  info.headerFrames = std::max<int64_t>(opened.frames, framesPromised(handle.sound, info.frames));
  handle.soundPosition = info.frames;
  if (const int status = sf_error(handle.sound); status != SF_ERR_NO_ERROR || handle.readError != 0) {
    error = failure(path, handle.readError != 0 ? std::strerror(handle.readError) : sf_error_number(status));
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<SoundFile> openSoundFile(const std::string& path, std::string& error) {
  auto handle = std::make_shared<SoundFile::Handle>();
  handle->path = path;
  handle->fd = openToRead(path);
  if (handle->fd < 0) {
    error = failure(path, std::strerror(errno));
    return nullptr;
  }
  if (!readOpened(*handle, error)) return nullptr;
  return std::shared_ptr<SoundFile>(new SoundFile(std::move(handle)));
}

int SoundFile::descriptor() const { return handle->fd; }

void SoundFileSet::handedOver(const std::string& path, int descriptor) { handed[path] = descriptor; }

std::shared_ptr<SoundFile> SoundFileSet::open(const std::string& path, std::string& error) {
  if (auto known = byPath.find(path); known != byPath.end()) return known->second;
  if (auto given = handed.find(path); given != handed.end()) {
    // One descriptor may be handed over under several names of its file.
    if (auto same = byDescriptor.find(given->second); same != byDescriptor.end()) return byPath[path] = same->second;
    auto handle = std::make_shared<SoundFile::Handle>();
    handle->path = path;
    handle->fd = given->second;
    if (!readOpened(*handle, error)) return nullptr;
    std::shared_ptr<SoundFile> file(new SoundFile(std::move(handle)));
    byDescriptor[given->second] = file;
    return byPath[path] = file;
  }
  // Another name for a file already open is looked up before opening: a FIFO opened twice
  // would wait for a second writer.
  Identity identity;
  if (identityOfPath(path, identity))
    if (auto same = byIdentity.find(identity); same != byIdentity.end()) return byPath[path] = same->second;
  std::shared_ptr<SoundFile> file = openSoundFile(path, error);
  if (!file) return nullptr;
  // The name may have come to stand for a file already open between the look and the opening.
  if (file->handle->identified) file = byIdentity.emplace(file->handle->identity, file).first->second;
  return byPath[path] = file;
}

WavWriter::~WavWriter() {
  if (sound != nullptr) sf_close(static_cast<SNDFILE*>(sound));
}

bool WavWriter::open(int descriptor, const std::string& target, int32_t channels, int32_t sampleRateHz,
                     int64_t totalFrames, std::string& error) {
  path = target;
  // A WAV's sizes are 32-bit: past them, RF64, or a reader sees a wrapped length.
  constexpr int64_t wavDataLimit = 0xFFFFFFFFLL - 1024;
  rf64 = totalFrames * channels * static_cast<int64_t>(sizeof(float)) > wavDataLimit;
  SF_INFO info{};
  info.samplerate = sampleRateHz;
  info.channels = channels;
  info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
  sound = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
  if (sound == nullptr) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  // The peak chunk carries the time of writing: without it, one render makes one file.
  sf_command(static_cast<SNDFILE*>(sound), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  return true;
}

bool WavWriter::write(const std::vector<const float*>& channels, int32_t count, std::string& error) {
  interleaved.resize(static_cast<size_t>(count) * channels.size());
  for (size_t c = 0; c < channels.size(); ++c)
    for (int32_t frame = 0; frame < count; ++frame)
      interleaved[static_cast<size_t>(frame) * channels.size() + c] = channels[c][frame];
  auto* file = static_cast<SNDFILE*>(sound);
  if (sf_writef_float(file, interleaved.data(), count) == count) return true;
  error = "cannot write " + path + ": " + sf_strerror(file);
  return false;
}

bool WavWriter::close(std::string& error) {
  auto* file = static_cast<SNDFILE*>(sound);
  sound = nullptr;
  if (file != nullptr && sf_close(file) != 0) {
    error = "cannot write " + path + ": the file did not close";
    return false;
  }
  return true;
}

namespace {

uint32_t little32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}
uint64_t little64(const unsigned char* bytes) { return little32(bytes) | uint64_t{little32(bytes + 4)} << 32; }
uint16_t little16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

bool wavHolds(int fd, int64_t frames, int32_t channels, int32_t sampleRateHz, std::string& why) {
  // The chunks before the samples are a few dozen bytes; a header that puts them further off
  // is none of WavWriter's.
  constexpr int64_t headerBytes = 4096;
  std::vector<unsigned char> header(headerBytes);
  const int64_t length = lengthOf(fd);
  const int64_t got = readAt(fd, 0, reinterpret_cast<char*>(header.data()), headerBytes);
  if (length < 0 || got < 0) {
    why = std::string("it cannot be read back: ") + std::strerror(errno);
    return false;
  }
  const bool rf64 = got >= 12 && std::memcmp(header.data(), "RF64", 4) == 0;
  if (got < 12 || (!rf64 && std::memcmp(header.data(), "RIFF", 4) != 0) || std::memcmp(header.data() + 8, "WAVE", 4) != 0) {
    why = "it is " + std::to_string(length) + " bytes with no WAV header";
    return false;
  }
  uint64_t riffBytes = little32(header.data() + 4), dataBytes = 0;
  int64_t dataAt = -1;
  bool formatSeen = false;
  for (int64_t at = 12; at + 8 <= got && dataAt < 0;) {
    const unsigned char* chunk = header.data() + at;
    const uint64_t size = little32(chunk + 4);
    if (std::memcmp(chunk, "ds64", 4) == 0 && at + 8 + 24 <= got) {
      riffBytes = little64(chunk + 8);
      dataBytes = little64(chunk + 16);
    } else if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && at + 8 + 16 <= got) {
      const uint16_t tag = little16(chunk + 8);
      const bool floats = tag == 3 || (tag == 0xFFFE && size >= 40 && at + 8 + 26 <= got && little16(chunk + 32) == 3);
      if (!floats || little16(chunk + 22) != 32 || little16(chunk + 10) != channels ||
          little32(chunk + 12) != static_cast<uint32_t>(sampleRateHz)) {
        why = "its header says " + std::to_string(little16(chunk + 10)) + " channels of " +
              std::to_string(little16(chunk + 22)) + "-bit samples at " + std::to_string(little32(chunk + 12)) +
              " Hz, not " + std::to_string(channels) + " of 32-bit floats at " + std::to_string(sampleRateHz) + " Hz";
        return false;
      }
      formatSeen = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      dataAt = at + 8;
      if (!rf64 || size != 0xFFFFFFFFu) dataBytes = size;
      break;
    }
    at += 8 + static_cast<int64_t>(size + (size & 1));
  }
  const uint64_t expected = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * sizeof(float);
  if (!formatSeen || dataAt < 0) {
    why = "its header has no " + std::string(formatSeen ? "data" : "format") + " chunk";
    return false;
  }
  if (dataBytes != expected) {
    why = "it holds " + std::to_string(dataBytes) + " bytes of samples, not the " + std::to_string(expected) + " of " +
          std::to_string(frames) + " frames";
    return false;
  }
  if (riffBytes + 8 != static_cast<uint64_t>(length) || static_cast<uint64_t>(dataAt) + dataBytes > static_cast<uint64_t>(length)) {
    why = "its header gives " + std::to_string(riffBytes + 8) + " bytes, but the file is " + std::to_string(length);
    return false;
  }
  return true;
}
