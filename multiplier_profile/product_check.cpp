// The multiplier's output, bit for bit against the product rules read literally, for every
// input count from 0 to 16 and a few up to 64, in the running and the winding-down routine,
// and in one call of 65,536 samples. A NaN result only has to be a NaN.
#include <bit>
#include <cmath>
#include <limits>

#include "validator/check_helpers.h"
#include "multiplier_profile/profile_checks.h"
#include "multiplier_profile/models/reference_product.h"

namespace {

// About one draw in twenty is a special value: signed zeros, infinities, NaN, subnormals, and
// magnitudes whose products leave a float's range, such as 1e30 * 1e30. The bound 9 is the table's
// last index and must follow its length.
float pickInput(CheckContext& context) {
  static const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                  1e-40f, -3e-39f, 1e30f, -1e-30f, 0.1f};
  if (context.pick(0, 19) == 0) return special[context.pick(0, 9)];
  return context.pickSample(-1.5f, 1.5f);
}

// Processes one range, then recomputes each sample from the input buffers. It stops at the first
// difference, so a wrong routine gives one message per range instead of one per sample.
void compareRange(CheckContext& context, HarnessInstance& instance, int32_t inputCount, int32_t start,
                  int32_t count, const char* routine) {
  instance.process(start, count);
  const float* output = instance.buffer(0).data();
  std::vector<float> atK(static_cast<size_t>(inputCount));
  for (int32_t k = start; k < start + count; ++k) {
    for (int32_t j = 0; j < inputCount; ++j) atK[static_cast<size_t>(j)] = instance.buffer(j + 1).data()[k];
    float expected;
    referenceProduct(atK, &expected);
    // Comparing bits tells -0.0 from 0.0, which == would accept as equal.
    if (std::bit_cast<uint32_t>(expected) == std::bit_cast<uint32_t>(output[k])) continue;
    // Which NaN a product of several NaNs carries is the compiler's choice of operand order.
    if (std::isnan(expected) && std::isnan(output[k])) continue;
    context.fail("N=" + std::to_string(inputCount) + ", " + routine + ", sample " + std::to_string(k) + ": wrote " +
                 std::to_string(output[k]) + " (bits " + std::to_string(std::bit_cast<uint32_t>(output[k])) +
                 "), the rules give " + std::to_string(expected) + " (bits " +
                 std::to_string(std::bit_cast<uint32_t>(expected)) + ")");
    return;
  }
}

// Runs one instance through both routines on the same random inputs. The pin count is one above
// the input count because position 0 is the output.
void checkInputCount(CheckContext& context, int32_t inputCount, int32_t bufferSamples, bool oneWholeCall) {
  InstanceSetup setup;
  setup.pinCount = inputCount + 1;
  setup.bufferSamples = bufferSamples;
  setup.blockSize = bufferSamples;
  auto instance = createInstance(context, setup);
  if (!instance) return;
  for (int32_t position = 1; position <= inputCount; ++position) {
    std::vector<float> samples(static_cast<size_t>(setup.bufferSamples));
    for (float& sample : samples) sample = pickInput(context);
    instance->setInput(position, samples);
  }
  instance->open();
  std::string situation = "N=" + std::to_string(inputCount);
  if (oneWholeCall) situation += ", one call of " + std::to_string(bufferSamples);
  for (const char* routine : {"running", "winding down"}) {
    // The running pass must come first, since status 0 at each position is what starts the winding
    // down and nothing here sends a higher one afterwards. Starting at position 0 means an
    // instance without inputs still gets an event.
    if (std::string(routine) == "winding down")
      for (int32_t position = 0; position <= inputCount; ++position) instance->sendStatus(position, 0);
    if (oneWholeCall) {
      compareRange(context, *instance, inputCount, 0, bufferSamples, routine);
      continue;
    }
    // Short, odd and random lengths at random starts reach the leftover samples that a loop over
    // whole groups would miss. The start is bounded so the range stays in the buffer: 7 samples of
    // 1024 start at 1017 at the latest, and a full buffer at 0.
    for (int32_t count : {1, 3, 4, 7, context.pick(8, setup.bufferSamples), setup.bufferSamples}) {
      const int32_t start = context.pick(0, setup.bufferSamples - count);
      compareRange(context, *instance, inputCount, start, count, routine);
    }
  }
  reportProcessFaults(context, *instance, situation);
}

// The counts cross each change of rule: 0, 1, 2 to 8, and 9 upwards. In the single large calls, 2
// inputs take the product scaled once, while 9 and 32 take the running one.
void checkProduct(CheckContext& context) {
  for (int32_t inputCount = 0; inputCount <= 16; ++inputCount) checkInputCount(context, inputCount, 1024, false);
  for (int32_t inputCount : {20, 24, 31, 32, 33, 48, 64}) checkInputCount(context, inputCount, 1024, false);
  for (int32_t inputCount : {2, 9, 32}) checkInputCount(context, inputCount, 65536, true);
}

}  // namespace

void addMultiplierProductCheck(std::vector<Check>& checks) {
  checks.push_back({"multiplier.product",
                    "output bit-exact to the double-precision product rules for N from 0 to 64 and in one call "
                    "of 65,536 samples", checkProduct,
                    CheckKind::Profile});
  // These texts are written by hand, so a change to the counts or sizes in checkProduct has to be
  // repeated here.
  checks.back().parameters = {{"input counts", "0 to 16, 20, 24, 31, 32, 33, 48, 64"},
                              {"buffer samples", "1024"},
                              {"one whole call", "65536 samples at 2, 9 and 32 inputs"},
                              {"routines", "running, winding down"}};
}
