// Audio files through libsndfile, a block at a time so that no file is ever held whole: any
// format it reads, as 32-bit floats; WAV written as 32-bit float, RF64 past what a WAV's
// 32-bit sizes can say.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reference_host/waveform.h"

struct SoundFileInfo {
  int32_t sampleRateHz = 0;
  int32_t channels = 0;
  int64_t frames = 0;        // the frames that can be read
  int64_t headerFrames = 0;  // the frames the header promises; more than `frames` when cut short
};

// Reads the header and counts the frames that can be read. False with the library's own reason.
bool probeSoundFile(const std::string& path, SoundFileInfo& info, std::string& error);

// Channel `channel` (from 1) of the file, read as it is played; silent after its end.
bool streamChannel(const std::string& path, const SoundFileInfo& info, int32_t channel,
                   std::unique_ptr<Waveform>& waveform, std::string& error);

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
