/*
 * Works out the status the output must report. The two free functions walk the inputs in the same
 * order and stop at the same constant zero, while the model class keeps the statuses from one
 * event to the next.
 */
#include "multiplier_profile/models/output_status_model.h"

#include <algorithm>

#include "host_interface/pin_description.h"

namespace {
bool isConstant(int32_t status) { return status <= numberOf(StreamStatus::ChangedOnce); }
}  // namespace

int32_t expectedOutputStatus(const std::vector<InputState>& inputs) {
  // This start value is the answer for no inputs, and keeps a lone status of -7 from reporting
  // less than 1.
  int32_t output = numberOf(StreamStatus::ChangedOnce);
  for (const InputState& input : inputs) {
    if (isConstant(input.status) && input.valueIsZero) return numberOf(StreamStatus::ChangedOnce);
    output = std::max(output, input.status);
  }
  return output;
}

std::vector<int32_t> inputsRead(const std::vector<InputState>& inputs) {
  std::vector<int32_t> read;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!isConstant(inputs[i].status)) continue;
    read.push_back(static_cast<int32_t>(i));
    if (inputs[i].valueIsZero) break;
  }
  return read;
}

// `input` counts from 0, one less than the host position, and is not range-checked.
int32_t OutputStatusModel::statusChanged(int32_t input, int32_t status) {
  InputState& changed = inputs[static_cast<size_t>(input)];
  changed.status = status;
  const int32_t output = expectedOutputStatus(inputs);
  // The owner sees ChangedOnce while it is told; the pin reads Constant from then on.
  if (status == numberOf(StreamStatus::ChangedOnce)) changed.status = numberOf(StreamStatus::Constant);
  return output;
}
