// Compiled for this machine (-march=native), so Eigen uses the widest vectors it knows.
#include <Eigen/Core>

#include <array>
#include <utility>

#include "bench/baselines/baselines.h"

namespace {

using FloatBlock = Eigen::Map<const Eigen::ArrayXf>;

template <int inputCount>
void eigenFixedCount(float* output, const float* const* inputs, int32_t count) {
  const double scale = scaleForInputs(inputCount);
  [&]<size_t... j>(std::index_sequence<j...>) {
    const std::array<FloatBlock, inputCount> in = {FloatBlock(inputs[j], count)...};
    // A left fold: ((in_0 · in_1) · in_2) …, the kernel's order.
    Eigen::Map<Eigen::ArrayXf>(output, count) =
        ((... * in[j].template cast<double>()) * scale).template cast<float>();
  }(std::make_index_sequence<inputCount>());
}

}  // namespace

void eigenSameJob(float* output, const float* const* inputs, int32_t inputCount, int32_t count,
                  const Workspace& workspace) {
  switch (inputCount) {
    case 1:
      Eigen::Map<Eigen::ArrayXf>(output, count) = FloatBlock(inputs[0], count);
      return;
    case 2: return eigenFixedCount<2>(output, inputs, count);
    case 3: return eigenFixedCount<3>(output, inputs, count);
    case 4: return eigenFixedCount<4>(output, inputs, count);
    case 5: return eigenFixedCount<5>(output, inputs, count);
    case 6: return eigenFixedCount<6>(output, inputs, count);
    case 7: return eigenFixedCount<7>(output, inputs, count);
    case 8: return eigenFixedCount<8>(output, inputs, count);
    default: break;
  }
  // The general rule, one input at a time through a block of doubles.
  Eigen::Map<Eigen::ArrayXd> running(workspace.wide, count);
  running = FloatBlock(inputs[0], count).cast<double>() * 10.0;
  for (int32_t j = 1; j < inputCount; ++j)
    running = running * FloatBlock(inputs[j], count).cast<double>() * 10.0;
  Eigen::Map<Eigen::ArrayXf>(output, count) = (running * static_cast<double>(0.1f)).cast<float>();
}
