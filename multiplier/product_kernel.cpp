#include "multiplier/product_kernel.h"

namespace {

constexpr int samplesPerPass = 4;

// 10^(inputCount-1), exact in single precision for every count up to 8.
template <int inputCount>
constexpr float scaleFor() {
  float scale = 1.0f;
  for (int j = 1; j < inputCount; ++j) scale *= 10.0f;
  return scale;
}

template <int inputCount>
void productOfFixedCount(float* output, const float* const* inputs, int32_t start,
                         int32_t count) {
  constexpr double scale = scaleFor<inputCount>();
  const float* in[inputCount];
  for (int j = 0; j < inputCount; ++j) in[j] = inputs[j] + start;
  float* out = output + start;

  int32_t k = 0;
  for (; count - k >= samplesPerPass; k += samplesPerPass) {
    double product[samplesPerPass];
    for (int s = 0; s < samplesPerPass; ++s) product[s] = in[0][k + s];
    for (int j = 1; j < inputCount; ++j)
      for (int s = 0; s < samplesPerPass; ++s) product[s] *= in[j][k + s];
    for (int s = 0; s < samplesPerPass; ++s) out[k + s] = static_cast<float>(product[s] * scale);
  }
  for (; k < count; ++k) {
    double product = in[0][k];
    for (int j = 1; j < inputCount; ++j) product *= in[j][k];
    out[k] = static_cast<float>(product * scale);
  }
}

// A single input is passed through bit for bit (a float -> double -> float round trip would
// quieten signalling NaNs).
template <>
void productOfFixedCount<1>(float* output, const float* const* inputs, int32_t start,
                            int32_t count) {
  const float* in = inputs[0] + start;
  float* out = output + start;
  int32_t k = 0;
  for (; count - k >= samplesPerPass; k += samplesPerPass) {
    float pass[samplesPerPass];
    for (int s = 0; s < samplesPerPass; ++s) pass[s] = in[k + s];
    for (int s = 0; s < samplesPerPass; ++s) out[k + s] = pass[s];
  }
  for (; k < count; ++k) out[k] = in[k];
}

// Any other count, including none: every input contributes in_j · 10, and one final
// multiplication by the single-precision 0.1 takes the extra factor of ten back out.
void productOfAnyCount(float* output, const float* const* inputs, int32_t inputCount,
                       int32_t start, int32_t count) {
  constexpr double tenth = 0.1f;
  for (int32_t k = start; k < start + count; ++k) {
    double running = 1.0;
    int32_t j = 0;
    for (; inputCount - j >= 4; j += 4) {
      running = running * inputs[j][k] * 10.0;
      running = running * inputs[j + 1][k] * 10.0;
      running = running * inputs[j + 2][k] * 10.0;
      running = running * inputs[j + 3][k] * 10.0;
    }
    for (; j < inputCount; ++j) running = running * inputs[j][k] * 10.0;
    output[k] = static_cast<float>(running * tenth);
  }
}

}  // namespace

void writeProduct(float* output, const float* const* inputs, int32_t inputCount, int32_t start,
                  int32_t count) {
  if (count <= 0) return;
  switch (inputCount) {
    case 1: return productOfFixedCount<1>(output, inputs, start, count);
    case 2: return productOfFixedCount<2>(output, inputs, start, count);
    case 3: return productOfFixedCount<3>(output, inputs, start, count);
    case 4: return productOfFixedCount<4>(output, inputs, start, count);
    case 5: return productOfFixedCount<5>(output, inputs, start, count);
    case 6: return productOfFixedCount<6>(output, inputs, start, count);
    case 7: return productOfFixedCount<7>(output, inputs, start, count);
    case 8: return productOfFixedCount<8>(output, inputs, start, count);
    default: return productOfAnyCount(output, inputs, inputCount, start, count);
  }
}
