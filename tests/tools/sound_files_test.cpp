// Audio inputs opened once and read from that one handle: what is streamed is what was probed,
// whatever happens to the name afterwards, a FIFO is read once however often it is named, and
// no block size or channel count reads past a buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/modhost/sound_files.h"

namespace {

namespace fs = std::filesystem;

// Exact in a float WAV, and different on every channel and across each block.
float sampleAt(int64_t frame, int32_t channel) {
  return static_cast<float>(channel) + static_cast<float>(frame % 8191) / 8192.0f;
}

class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("sound-files-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by an earlier run that never reached TearDown is
    // cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A 32-bit float WAV at 44100 Hz whose sample at (frame, channel) is sign × sampleAt.
  std::string writeWav(const std::string& name, int32_t channels, int64_t frames, float sign = 1.0f) const {
    const std::string path = (dir / name).string();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    // A function that returns a value cannot use ASSERT, so a failed open is only recorded here,
    // with libsndfile's reason.
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    std::vector<float> block;
    // Written in pieces of up to 1024 frames: 30000 frames make 29 full pieces and a last one of
    // 304.
    for (int64_t start = 0; start < frames; start += 1024) {
      const int64_t count = std::min<int64_t>(1024, frames - start);
      block.resize(static_cast<size_t>(count * channels));
      // Samples are interleaved, and channels count from 1 as in streamChannel: index c within a
      // frame holds the value of channel c + 1.
      for (int64_t i = 0; i < count; ++i)
        for (int32_t c = 0; c < channels; ++c) block[static_cast<size_t>(i * channels + c)] = sign * sampleAt(start + i, c + 1);
      EXPECT_EQ(sf_writef_float(sound, block.data(), count), count);
    }
    // Closing completes the file on disk, so it must come before the path is handed to a reader.
    sf_close(sound);
    return path;
  }

  fs::path dir;
};

// Samples [from, from + count) of a waveform, asked for in calls of `block`.
std::vector<float> played(Waveform& waveform, int64_t from, int64_t count, int32_t block) {
  std::vector<float> samples(static_cast<size_t>(count));
  // Calls follow on without gaps and the last may be shorter: 30000 samples in calls of 4096 are
  // seven full calls and one of 1328.
  for (int64_t done = 0; done < count; done += block)
    waveform.render(from + done, static_cast<int32_t>(std::min<int64_t>(block, count - done)), samples.data() + done);
  return samples;
}

// Frames at or past fileFrames stay zero, the silence a waveform owes after its end: from 850,
// count 100 and fileFrames 900 give 50 file samples, then 50 zeros.
std::vector<float> expected(int64_t from, int64_t count, int32_t channel, int64_t fileFrames, float sign = 1.0f) {
  std::vector<float> samples(static_cast<size_t>(count), 0.0f);
  for (int64_t i = 0; i < count && from + i < fileFrames; ++i) samples[static_cast<size_t>(i)] = sign * sampleAt(from + i, channel);
  return samples;
}

std::unique_ptr<Waveform> channelOf(const SoundFile& file, int32_t channel) {
  std::unique_ptr<Waveform> waveform;
  std::string error;
  EXPECT_TRUE(file.streamChannel(channel, waveform, error)) << error;
  return waveform;
}

TEST_F(SoundFiles, AFifoIsOpenedOnceAndPlaysFromItsStartAsOftenAsNamed) {
  std::signal(SIGPIPE, SIG_IGN);  // a writer left without a reader fails instead of ending the tests
  const int64_t frames = 30000;
  std::ifstream in(writeWav("source.wav", 2, frames), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string fifo = (dir / "pipe.wav").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("pipe.wav", dir / "link.wav");

  // Once: a second opening would wait for a writer that never comes.
  std::thread writer([&] {
    // Opening a FIFO for writing waits until a reader opens it, which is why the writer needs its
    // own thread.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    // 4093 is odd, so the first write, like most after it, ends inside a 4-byte sample and the
    // reader must join the pieces.
    for (size_t done = 0; fd >= 0 && done < bytes.size(); done += 4093)
      if (write(fd, bytes.data() + done, std::min<size_t>(4093, bytes.size() - done)) < 0) break;
    // Closing the only write end is what tells the reader that the stream is over.
    if (fd >= 0) close(fd);
  });
  SoundFileSet files;
  std::string error;
  const std::shared_ptr<SoundFile> file = files.open(fifo, error);
  // A non-blocking open for reading succeeds without a writer and wakes one still waiting in open;
  // once this end is closed, its writes fail.
  if (!file) close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // lets the writer go
  // Joined before the assertion below, since returning with a joinable thread would terminate the
  // program.
  writer.join();
  ASSERT_NE(file, nullptr) << error;
  EXPECT_EQ(file->info().channels, 2);
  EXPECT_EQ(file->info().frames, frames);
  EXPECT_EQ(file->info().headerFrames, frames);
  EXPECT_EQ(file->info().sampleRateHz, 44100);

  // Run on another thread so that an opening that blocks becomes a timed failure instead of a hung
  // test.
  auto again = std::async(std::launch::async, [&] {
    std::string ignored;
    return std::vector<std::shared_ptr<SoundFile>>{files.open(fifo, ignored), files.open((dir / "link.wav").string(), ignored),
                                                   files.open((dir / "." / "pipe.wav").string(), ignored)};
  });
  if (again.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the FIFO was opened a second time";
    // Opening for writing without blocking fails while no reader waits and otherwise releases one,
    // which then finds an empty stream. Up to three openings may block in turn, hence the loop;
    // without it, get() would wait forever.
    do close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // ends each opening's wait
    while (again.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
  }
  for (const std::shared_ptr<SoundFile>& other : again.get()) EXPECT_EQ(other, file);

  // Both channels side by side, then the second again from its start, as a sequence plays it.
  auto left = channelOf(*file, 1), right = channelOf(*file, 2);
  std::vector<float> leftSamples(static_cast<size_t>(frames)), rightSamples(static_cast<size_t>(frames));
  // The two channels take turns, 1000 frames each, so neither may use up samples the other still
  // needs.
  for (int64_t clock = 0; clock < frames; clock += 1000) {
    left->render(clock, 1000, leftSamples.data() + clock);
    right->render(clock, 1000, rightSamples.data() + clock);
  }
  EXPECT_EQ(leftSamples, expected(0, frames, 1, frames));
  EXPECT_EQ(rightSamples, expected(0, frames, 2, frames));
  // A new waveform starts at frame 0 after the others have reached the end, although a FIFO cannot
  // be rewound.
  EXPECT_EQ(played(*channelOf(*file, 2), 0, frames, 4096), expected(0, frames, 2, frames));
}

TEST_F(SoundFiles, AFileReplacedAfterOpeningPlaysAsItWasOpened) {
  const std::string path = writeWav("input.wav", 1, 5000);
  SoundFileSet files;
  std::string error;
  const std::shared_ptr<SoundFile> file = files.open(path, error);
  ASSERT_NE(file, nullptr) << error;

  // The rename puts another file under the old name. Its negated samples and second channel make
  // any read through the name visible.
  fs::rename(writeWav("stereo.wav", 2, 9000, -1.0f), path);
  const std::shared_ptr<SoundFile> replacement = openSoundFile(path, error);
  ASSERT_NE(replacement, nullptr) << error;
  ASSERT_EQ(replacement->info().channels, 2) << "the name now stands for the stereo file";

  // The set still answers with the object it opened first, while openSoundFile above opened the
  // name afresh.
  EXPECT_EQ(files.open(path, error), file);
  EXPECT_EQ(file->info().channels, 1);
  EXPECT_EQ(file->info().frames, 5000);
  EXPECT_EQ(played(*channelOf(*file, 1), 0, 65536, 65536), expected(0, 65536, 1, 5000));
  std::unique_ptr<Waveform> waveform;
  // Channel 2 exists in the file the name now stands for, but not in the one opened, so it must be
  // refused.
  EXPECT_FALSE(file->streamChannel(2, waveform, error));
  EXPECT_EQ(error, path + " has 1 channel, not 2");
}

// Channels of one file read side by side, each asked for a whole block at a time, past the
// file's end; 128 channels make a block more than one read holds.
TEST_F(SoundFiles, LargeBlocksOfManyChannelsPlayWhole) {
  struct Case {
    int32_t channels;
    int64_t frames;
    std::vector<int32_t> played;
  };
  // 100000 frames end 34464 into the second block; 40000 end within the first, leaving the second
  // wholly silent.
  const Case cases[] = {{8, 100000, {1, 2, 3, 4, 5, 6, 7, 8}}, {128, 40000, {1, 77, 128}}};
  // With 128 channels, one block spans 8,388,608 interleaved floats, or 32 MiB.
  constexpr int32_t block = 65536;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels");
    std::string error;
    const std::shared_ptr<SoundFile> file = openSoundFile(writeWav("wide.wav", c.channels, c.frames), error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_EQ(file->info().channels, c.channels);
    std::vector<std::unique_ptr<Waveform>> waveforms;
    std::vector<std::vector<float>> samples;
    for (int32_t channel : c.played) {
      waveforms.push_back(channelOf(*file, channel));
      samples.emplace_back(2 * block);
    }
    for (int64_t clock = 0; clock < 2 * block; clock += block)
      for (size_t i = 0; i < waveforms.size(); ++i) waveforms[i]->render(clock, block, samples[i].data() + clock);
    for (size_t i = 0; i < waveforms.size(); ++i)
      EXPECT_EQ(samples[i], expected(0, 2 * block, c.played[i], c.frames)) << "channel " << c.played[i];
  }
}

TEST_F(SoundFiles, AFileCutShortOfItsHeaderIsSilentAfterItsEnd) {
  const std::string path = writeWav("cut.wav", 1, 1000);
  fs::resize_file(path, fs::file_size(path) - 400);  // 100 float frames
  std::string error;
  const std::shared_ptr<SoundFile> file = openSoundFile(path, error);
  ASSERT_NE(file, nullptr) << error;
  // frames counts what the file really holds, headerFrames what its header still claims.
  EXPECT_EQ(file->info().frames, 900);
  EXPECT_EQ(file->info().headerFrames, 1000);
  EXPECT_EQ(played(*channelOf(*file, 1), 0, 1000, 256), expected(0, 1000, 1, 900));
  // A fresh waveform first asked for frame 850 must start there, not at 0, and cross the end
  // halfway through the call.
  EXPECT_EQ(played(*channelOf(*file, 1), 850, 100, 100), expected(850, 100, 1, 900));
}

TEST_F(SoundFiles, OneFileUnderEveryNameIsOpenedOnce) {
  const std::string path = writeWav("one.wav", 1, 100);
  fs::create_symlink("one.wav", dir / "link.wav");
  // A hard link is no link to resolve: only the identity of the file itself shows that both names
  // are one.
  fs::create_hard_link(path, dir / "hard.wav");
  SoundFileSet files;
  std::string error;
  const std::shared_ptr<SoundFile> file = files.open(path, error);
  ASSERT_NE(file, nullptr) << error;
  for (const fs::path& name : {dir / "link.wav", dir / "hard.wav", dir / "." / "one.wav"})
    EXPECT_EQ(files.open(name.string(), error), file) << name;
  // Same length and same samples, yet a different file, so equal content must not make two files
  // one.
  EXPECT_NE(files.open(writeWav("two.wav", 1, 100), error), file);
}

TEST_F(SoundFiles, WhatCannotBeReadIsOneLineNamingIt) {
  std::ofstream(dir / "notes.txt") << "not audio\n";
  std::ofstream(dir / "empty.wav").flush();
  const struct {
    fs::path path;
    std::string reason;  // after "cannot read PATH: "; empty for libsndfile's own
  } cases[] = {
      {dir / "missing.wav", "No such file or directory"},
      {dir, "Is a directory"},
      {dir / "notes.txt", ""},
      {dir / "empty.wav", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(openSoundFile(c.path.string(), error), nullptr);
    const std::string prefix = "cannot read " + c.path.string() + ": ";
    // rfind from position 0 can match only at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    if (!c.reason.empty()) {
      EXPECT_EQ(error, prefix + c.reason);
    }
    // libsndfile's wording is left open, but some reason must follow the prefix.
    EXPECT_GT(error.size(), prefix.size());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
