// Audio files through libsndfile, a block at a time so that no file is ever held whole: any
// format it reads, as 32-bit floats; WAV written as 32-bit float, RF64 past what a WAV's
// 32-bit sizes can say.
//
// An input is opened once, and its header and its samples come from that one handle: a file
// replaced after it was opened still plays as it was when opened, and a FIFO is read once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reference_host/waveform.h"

struct SoundFileInfo {
  int32_t sampleRateHz = 0;
  int32_t channels = 0;
  int64_t frames = 0;        // the frames that can be read
  int64_t headerFrames = 0;  // the frames the header promises; more than `frames` when cut short
};

// One audio file, open to read. Waveforms made from it share its handle and may outlive it.
class SoundFile {
 public:
  struct Handle;

  const SoundFileInfo& info() const;
  // Channel `channel` (from 1), read as it is played; silent after the file's end. False with
  // one line when the file has no such channel.
  bool streamChannel(int32_t channel, std::unique_ptr<Waveform>& waveform, std::string& error) const;
  // The descriptor it is read through, for a child process to be handed.
  int descriptor() const;

 private:
  explicit SoundFile(std::shared_ptr<Handle> handle) : handle(std::move(handle)) {}
  friend std::shared_ptr<SoundFile> openSoundFile(const std::string& path, std::string& error);
  friend class SoundFileSet;
  std::shared_ptr<Handle> handle;
};

// Opens `path` once and reads its header and counts its frames from that handle. A FIFO or
// pipe (where the system names them as files) is copied into an unlinked temporary file as it
// is read, so that it can be read again from its start. Null with one line naming `path` when
// it cannot be read.
std::shared_ptr<SoundFile> openSoundFile(const std::string& path, std::string& error);

// The files a run reads, each opened once however often it is named and however it is spelt
// ("a.wav", "./a.wav", a link to it), so that every source reading it reads the same thing.
class SoundFileSet {
 public:
  std::shared_ptr<SoundFile> open(const std::string& path, std::string& error);
  // A file this process was handed open as `path`: that name is read through `descriptor`,
  // never opened again, so that what is read is the file the giver checked.
  void handedOver(const std::string& path, int descriptor);

 private:
  std::map<std::string, int> handed;
  std::map<int, std::shared_ptr<SoundFile>> byDescriptor;
  // Device and inode; on Windows, volume serial number and file index.
  using Identity = std::pair<uint64_t, uint64_t>;
  std::map<std::string, std::shared_ptr<SoundFile>> byPath;
  std::map<Identity, std::shared_ptr<SoundFile>> byIdentity;
};

// Writes `channels` channels of `totalFrames` frames, block by block, to an open descriptor
// (which stays open). Every failure is one line naming `path`.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool open(int descriptor, const std::string& path, int32_t channels, int32_t sampleRateHz, int64_t totalFrames,
            std::string& error);
  // Frames [k, k + count) of every channel, one pointer per channel.
  bool write(const std::vector<const float*>& channels, int32_t count, std::string& error);
  bool close(std::string& error);
  bool isRf64() const { return rf64; }

 private:
  void* sound = nullptr;  // SNDFILE
  std::string path;
  std::vector<float> interleaved;
  bool rf64 = false;
};

// Whether the file open on `fd` (read from its start) is the 32-bit float WAV or RF64 of
// `channels` channels of `frames` frames at `sampleRateHz` that WavWriter writes: its header's
// sizes agree with each other and with the file's length, and every sample is there. False
// with what differs in `why`.
bool wavHolds(int fd, int64_t frames, int32_t channels, int32_t sampleRateHz, std::string& why);
