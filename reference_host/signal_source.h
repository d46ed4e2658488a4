// What a user names as the signal of one input: a generator, an audio file, or a sequence of
// them that switches from one to the next at given times.
//
//   sine:HZ[:AMP]  square:HZ[:AMP]  noise[:AMP[:SEED]]  const:VALUE
//   FILE[@CHANNEL]                          (channels count from 1)
//   ELEMENT@SECONDS,ELEMENT@SECONDS,...     (a sequence; the first element may omit @0)
//
// In a sequence a file element gives its channel before its start time: FILE@CHANNEL@SECONDS.
// Amplitudes and values are sample values (1.0 stands for 10 units of the host).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class SourceKind { Sine, Square, Noise, Constant, File };

struct SourceElement {
  SourceKind kind = SourceKind::Constant;
  double frequencyHz = 0.0;  // Sine, Square
  double amplitude = 0.5;    // Sine, Square, Noise
  uint32_t seed = 1;         // Noise
  double value = 0.0;        // Constant
  std::string path;          // File
  int32_t channel = 1;       // File, from 1
  double startSeconds = 0.0;
};

struct SignalSource {
  std::vector<SourceElement> elements;  // in time order, the first starting at 0
  bool usesFiles() const;
};

// False with a one-line reason in `error` when `text` is not a source.
bool parseSource(const std::string& text, SignalSource& source, std::string& error);
