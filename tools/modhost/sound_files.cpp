#include "tools/modhost/sound_files.h"

#if defined(_WIN32)
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include "host_kit/utf8_paths.h"
#endif
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr sf_count_t chunkFrames = 4096;

// One channel of an open file, read forward a chunk at a time.
class StreamedChannel : public Waveform {
 public:
  StreamedChannel(SNDFILE* sound, const SoundFileInfo& info, int32_t channel)
      : sound(sound), channels(info.channels), frames(info.frames), channel(channel),
        chunk(static_cast<size_t>(chunkFrames * info.channels)) {}
  ~StreamedChannel() override { sf_close(sound); }

  void render(int64_t sinceStart, int32_t count, float* out) override {
    int32_t done = 0;
    while (done < count) {
      const int64_t frame = sinceStart + done;
      if (frame >= frames) break;
      if (frame != position && sf_seek(sound, frame, SEEK_SET) < 0) break;
      position = frame;
      const sf_count_t wanted = std::min<sf_count_t>({chunkFrames, count - done, frames - frame});
      const sf_count_t got = sf_readf_float(sound, chunk.data(), wanted);
      if (got <= 0) break;
      for (sf_count_t i = 0; i < got; ++i) out[done + i] = chunk[static_cast<size_t>(i * channels + channel - 1)];
      done += static_cast<int32_t>(got);
      position += got;
    }
    std::fill(out + done, out + count, 0.0f);
  }

 private:
  SNDFILE* sound;
  int32_t channels;
  int64_t frames;
  int32_t channel;
  int64_t position = 0;
  std::vector<float> chunk;
};

SNDFILE* openToRead(const std::string& path, SF_INFO& info, std::string& error) {
  info = SF_INFO{};
#if defined(_WIN32)
  // Paths are UTF-8: Windows opens them by their wide name.
  SNDFILE* sound = sf_wchar_open(wideFromUtf8(path).c_str(), SFM_READ, &info);
#else
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
#endif
  if (sound == nullptr) error = "cannot read " + path + ": " + sf_strerror(nullptr);
  return sound;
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

}  // namespace

bool probeSoundFile(const std::string& path, SoundFileInfo& file, std::string& error) {
  SF_INFO info;
  SNDFILE* sound = openToRead(path, info, error);
  if (sound == nullptr) return false;
  file.sampleRateHz = info.samplerate;
  file.channels = info.channels;
  // Counted by reading, in case the header claims more than can be read.
  std::vector<float> chunk(static_cast<size_t>(chunkFrames * info.channels));
  file.frames = 0;
  for (sf_count_t got; (got = sf_readf_float(sound, chunk.data(), chunkFrames)) > 0;) file.frames += got;
  file.headerFrames = std::max<int64_t>(info.frames, framesPromised(sound, file.frames));
  const int status = sf_error(sound);
  sf_close(sound);
  if (status != SF_ERR_NO_ERROR) {
    error = "cannot read " + path + ": " + sf_error_number(status);
    return false;
  }
  return true;
}

bool streamChannel(const std::string& path, const SoundFileInfo& info, int32_t channel,
                   std::unique_ptr<Waveform>& waveform, std::string& error) {
  SF_INFO opened;
  SNDFILE* sound = openToRead(path, opened, error);
  if (sound == nullptr) return false;
  waveform = std::make_unique<StreamedChannel>(sound, info, channel);
  return true;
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
