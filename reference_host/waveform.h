// One stretch of an input's signal: what a generator or an audio file gives, asked for its
// samples in order, from its start on.
#pragma once

#include <cstdint>

class Waveform {
 public:
  virtual ~Waveform() = default;
  // Samples [sinceStart, sinceStart + count) counted from the waveform's own start.
  virtual void render(int64_t sinceStart, int32_t count, float* out) = 0;
  virtual bool isConstant() const { return false; }
  virtual float constantValue() const { return 0.0f; }
};
