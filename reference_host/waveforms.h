// The generators a source can name.
// Every sample is computed in double precision from its position, so a long render keeps its
// pitch and phase exactly.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "reference_host/waveform.h"

// A sine or a square wave; the square is +amplitude for the first half of each cycle and
// -amplitude for the second.
class PeriodicWave : public Waveform {
 public:
  enum class Shape { Sine, Square };
  PeriodicWave(Shape shape, double frequencyHz, double amplitude, double sampleRateHz)
      : shape(shape), cyclesPerSample(frequencyHz / sampleRateHz), amplitude(amplitude) {}
  void render(int64_t sinceStart, int32_t count, float* out) override;

 private:
  Shape shape;
  double cyclesPerSample, amplitude;
};

// Uniform white noise in [-amplitude, amplitude). The Mersenne Twister's output sequence is
// fixed by the C++ standard, so a seed gives the same samples on every platform.
class WhiteNoise : public Waveform {
 public:
  WhiteNoise(double amplitude, uint32_t seed) : amplitude(amplitude), generator(seed) {}
  void render(int64_t sinceStart, int32_t count, float* out) override;

 private:
  double amplitude;
  std::mt19937 generator;
};

class ConstantLevel : public Waveform {
 public:
  explicit ConstantLevel(float value) : value(value) {}
  void render(int64_t sinceStart, int32_t count, float* out) override;
  bool isConstant() const override { return true; }
  float constantValue() const override { return value; }

 private:
  float value;
};
