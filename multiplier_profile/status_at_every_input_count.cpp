// The status rules at every input count from 1 to 64, judged by the output status model: the
// fixed-count loops, the general rule past 8 and past 32 inputs can each keep a rule of their own.
#include <algorithm>

#include "multiplier_profile/models/output_status_model.h"
#include "multiplier_profile/status_case_checks.h"
#include "multiplier_profile/status_events.h"
#include "validator/check_helpers.h"

namespace {

constexpr int32_t constant = numberOf(StreamStatus::Constant);
constexpr int32_t changedOnce = numberOf(StreamStatus::ChangedOnce);
constexpr int32_t varying = numberOf(StreamStatus::Varying);
constexpr int32_t mostInputs = 64;

// Constants that are no zero, however close to one they come.
constexpr float nonZeroConstants[] = {0.5f, -0.5f, 5e-7f, -3e-7f, 1e-40f, -1.4e-45f};
constexpr int32_t kindsOfConstant = static_cast<int32_t>(std::size(nonZeroConstants));

// Events the model answers: what each must make the module report, and the inputs it must read.
class ModelledEvents {
 public:
  explicit ModelledEvents(const std::vector<float>& values) : model(static_cast<int32_t>(values.size())) {
    for (size_t i = 0; i < values.size(); ++i) model.inputs[i].valueIsZero = values[i] == 0.0f;
  }
  void add(int32_t input, int32_t status) {
    const int32_t reported = model.statusChanged(input, status);
    std::vector<int32_t> read;
    for (int32_t i : inputsRead(model.inputs)) read.push_back(i + 1);
    events.push_back({{input + 1, status, reported}, read});
  }
  std::vector<JudgedStatusEvent> events;

 private:
  OutputStatusModel model;
};

void runModelled(CheckContext& context, const std::vector<float>& values, const std::string& name,
                 const std::vector<JudgedStatusEvent>& events) {
  MultiplierPatch patch(context, values);
  if (patch.ready()) checkStatusEvents(context, patch, name, events, 17);
}

// The first few values, each kind of constant once.
std::string valuesText(const std::vector<float>& values) {
  std::string text = "{";
  for (size_t i = 0; i < values.size() && i < std::size(nonZeroConstants); ++i)
    text += (i ? ", " : "") + sampleText(values[i]);
  return text + (values.size() > std::size(nonZeroConstants) ? ", ...}" : "}");
}

// Every input varies, then each turns constant in order, every kind of constant beside inputs
// that still vary, until all are constant and the output is too; then one varies and settles.
void checkNonZeroConstants(CheckContext& context, int32_t inputCount, int32_t firstKind) {
  std::vector<float> values;
  for (int32_t i = 0; i < inputCount; ++i) values.push_back(nonZeroConstants[(i + firstKind) % kindsOfConstant]);
  ModelledEvents modelled(values);
  for (int32_t input = 0; input < inputCount; ++input) modelled.add(input, varying);
  for (int32_t input = 0; input < inputCount; ++input) modelled.add(input, constant);
  modelled.add(0, varying);
  modelled.add(0, changedOnce);
  runModelled(context, values, inputsText(inputCount) + " holding " + valuesText(values), modelled.events);
}

// The zero input stays constant while every other varies, then varies itself and comes back;
// an input after it going to status 3 changes nothing.
void checkZeroAt(CheckContext& context, int32_t inputCount, int32_t zeroAt) {
  std::vector<float> values;
  for (int32_t i = 0; i < inputCount; ++i) values.push_back(nonZeroConstants[i % kindsOfConstant]);
  values[static_cast<size_t>(zeroAt)] = zeroAt % 2 == 0 ? 0.0f : -0.0f;
  ModelledEvents modelled(values);
  for (int32_t input = 0; input < inputCount; ++input)
    if (input != zeroAt) modelled.add(input, varying);
  modelled.add(zeroAt, varying);
  modelled.add(zeroAt, constant);
  modelled.add(inputCount - 1, 3);
  modelled.add(zeroAt, changedOnce);
  runModelled(context, values, inputsText(inputCount) + ", a zero at input " + std::to_string(zeroAt + 1),
              modelled.events);
}

std::vector<int32_t> zeroPositions(int32_t inputCount) {
  std::vector<int32_t> positions;
  for (int32_t at : {0, inputCount / 2, inputCount - 1, 8, 32})
    if (at < inputCount && std::find(positions.begin(), positions.end(), at) == positions.end())
      positions.push_back(at);
  return positions;
}

}  // namespace

void checkStatusAtEveryInputCount(CheckContext& context) {
  for (int32_t inputCount = 1; inputCount <= mostInputs; ++inputCount) {
    // Up to 8 inputs each kind of constant takes each place in turn; past that every kind is there.
    const int32_t firstKinds = inputCount <= 8 ? kindsOfConstant : 1;
    for (int32_t firstKind = 0; firstKind < firstKinds; ++firstKind) checkNonZeroConstants(context, inputCount, firstKind);
    for (int32_t zeroAt : zeroPositions(inputCount)) checkZeroAt(context, inputCount, zeroAt);
  }
}

CheckParameters statusAtEveryInputCountParameters() {
  std::string constants;
  for (float value : nonZeroConstants) constants += (constants.empty() ? "" : ", ") + floatText(value);
  return {{"input counts", rangeText(1, mostInputs)}, {"non-zero constants", constants}};
}
