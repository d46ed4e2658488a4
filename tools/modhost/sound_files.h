// Audio files through libsndfile: any format it reads, as 32-bit floats; WAV written as 32-bit
// float.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SoundFile {
  int32_t sampleRateHz = 0;
  int32_t channels = 0;
  int64_t frames = 0;
  std::vector<float> interleaved;

  // Channel `channel`, counted from 1.
  std::vector<float> channel(int32_t channel) const;
};

// False with the library's own reason when the file cannot be read.
bool readSoundFile(const std::string& path, SoundFile& file, std::string& error);

// Writes one channel per entry of `channels` (all of one length) to the open file `descriptor`,
// which stays open. False with a one-line reason naming `path`.
bool writeFloatWav(int descriptor, const std::string& path, const std::vector<std::vector<float>>& channels,
                   int32_t sampleRateHz, std::string& error);
