#include "tools/modhost/sound_files.h"

#include <sndfile.h>

std::vector<float> SoundFile::channel(int32_t channel) const {
  std::vector<float> samples(static_cast<size_t>(frames));
  for (int64_t frame = 0; frame < frames; ++frame)
    samples[static_cast<size_t>(frame)] = interleaved[static_cast<size_t>(frame * channels + channel - 1)];
  return samples;
}

bool readSoundFile(const std::string& path, SoundFile& file, std::string& error) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
  if (sound == nullptr) {
    error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  file.sampleRateHz = info.samplerate;
  file.channels = info.channels;
  file.interleaved.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  file.frames = sf_readf_float(sound, file.interleaved.data(), info.frames);
  file.interleaved.resize(static_cast<size_t>(file.frames) * static_cast<size_t>(info.channels));
  const int status = sf_error(sound);
  if (status != SF_ERR_NO_ERROR) error = "cannot read " + path + ": " + sf_error_number(status);
  sf_close(sound);
  return status == SF_ERR_NO_ERROR;
}

bool writeFloatWav(int descriptor, const std::string& path, const std::vector<std::vector<float>>& channels,
                   int32_t sampleRateHz, std::string& error) {
  SF_INFO info{};
  info.samplerate = sampleRateHz;
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* sound = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
  if (sound == nullptr) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  const size_t frames = channels.empty() ? 0 : channels[0].size();
  std::vector<float> interleaved(frames * channels.size());
  for (size_t c = 0; c < channels.size(); ++c)
    for (size_t frame = 0; frame < frames; ++frame) interleaved[frame * channels.size() + c] = channels[c][frame];
  const sf_count_t written = sf_writef_float(sound, interleaved.data(), static_cast<sf_count_t>(frames));
  const bool complete = written == static_cast<sf_count_t>(frames);
  if (!complete) error = "cannot write " + path + ": " + sf_strerror(sound);
  if (sf_close(sound) != 0 && complete) {
    error = "cannot write " + path + ": the file did not close";
    return false;
  }
  return complete;
}
