// The checks a module profile gets by declaring that its module writes the product of its
// inputs: every sample within the stated error bound of the exact product, and what a product
// keeps whatever its rounding (the order of the inputs, an input of 1, an input of 0).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>

#include "validator/check_helpers.h"
#include "validator/exact_product.h"
#include "validator/product_checks.h"
#include "validator/product_inputs.h"

namespace {

// Every input count to 16, then a few of each larger class up to 64, where tables and
// fixed-count loops of 32 inputs end.
constexpr int32_t everyCountUpTo = 16;
// 17 directly follows everyCountUpTo, so listings join it to the run before it. The values must
// stay ascending and above that limit, since countsListed only merges neighbours that rise by one.
constexpr std::array<int32_t, 6> largerCounts = {17, 24, 32, 33, 48, 64};
constexpr int32_t boundSamples = 1024;    // per input count
constexpr int32_t propertySamples = 256;  // per input count and property

// One sample's inputs, sample after sample.
using Draws = std::vector<std::vector<float>>;

// Takes one double and a format for it. With the %.9g used for samples, the text is enough to give
// a float back exactly.
std::string formatted(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// An infinite error is worded apart, since printing it as a number would give "inf ulp".
std::string ulps(double error) { return std::isinf(error) ? "infinitely many ulp" : formatted("%.2f", error) + " ulp"; }

std::string atSample(int32_t inputCount, size_t k) {
  return "N=" + std::to_string(inputCount) + ", sample " + std::to_string(k);
}

// "N=1..3, 5".
std::string countsListed(const std::vector<int32_t>& counts) {
  std::string text;
  for (size_t first = 0; first < counts.size();) {
    // Extends the run while each count is one more than the last. For {1, 2, 3, 5} the first pass
    // stops at 3 and writes "N=1..3", the second starts at 5 and adds ", 5".
    size_t last = first;
    while (last + 1 < counts.size() && counts[last + 1] == counts[last] + 1) ++last;
    text += (text.empty() ? "N=" : ", ") + std::to_string(counts[first]);
    if (last > first) text += ".." + std::to_string(counts[last]);
    first = last + 1;
  }
  return text;
}

// Called with 0 for the bound check, where N=0 is the empty product, and with 1 for the
// properties, which need an input to replace. From 0 it yields 23 counts, listed as "N=0..17, 24,
// 32..33, 48, 64".
std::vector<int32_t> inputCountsFrom(int32_t first) {
  std::vector<int32_t> counts;
  for (int32_t inputCount = first; inputCount <= everyCountUpTo; ++inputCount) counts.push_back(inputCount);
  counts.insert(counts.end(), largerCounts.begin(), largerCounts.end());
  return counts;
}

// Runs one instance with N inputs over every sample of `draws` in one process call and returns
// its output; nothing, with the failure recorded, when the module or its pins are not as
// declared.
std::optional<std::vector<float>> runProduct(CheckContext& context, const ProductDeclaration& declaration,
                                             int32_t inputCount, const Draws& draws) {
  InstanceSetup setup;
  // With firstInputPosition 1 and N=3 this asks for 4 pins, with inputs expected at 1, 2 and 3.
  setup.pinCount = declaration.firstInputPosition + inputCount;
  setup.bufferSamples = static_cast<int32_t>(draws.size());
  // Block and buffer have the same size, so a single process call covers every drawn sample.
  setup.blockSize = setup.bufferSamples;
  auto instance = createInstance(context, setup);
  if (!instance) return std::nullopt;
  std::vector<int32_t> declaredInputs(static_cast<size_t>(inputCount));
  std::iota(declaredInputs.begin(), declaredInputs.end(), declaration.firstInputPosition);
  const auto& outputs = instance->outputPositions();
  // The inputs must match exactly, in order and with none extra, while the output only has to be
  // among the outputs. Checking this first keeps the code below from filling or reading a pin that
  // plays another part.
  if (instance->inputPositions() != declaredInputs ||
      std::find(outputs.begin(), outputs.end(), declaration.outputPosition) == outputs.end()) {
    context.fail("N=" + std::to_string(inputCount) + ": with " + std::to_string(setup.pinCount) +
                 " pins the module's inputs and outputs are not where its profile declares them");
    return std::nullopt;
  }
  for (int32_t j = 0; j < inputCount; ++j) {
    std::vector<float> column;
    // Draws are stored sample by sample but a pin takes its whole signal at once, so this collects
    // input j of each sample into one column.
    for (const auto& inputs : draws) column.push_back(inputs[static_cast<size_t>(j)]);
    instance->setInput(declaredInputs[static_cast<size_t>(j)], column);
  }
  // The inputs are filled before Open and the one process call, which then reads them from sample
  // 0.
  instance->open();
  instance->process(0, setup.bufferSamples);
  // Faults found here are recorded in the context but do not stop the run: the output is still
  // returned and judged.
  reportProcessFaults(context, *instance, "N=" + std::to_string(inputCount));
  // The samples are copied out, because the instance that holds the buffer is local to this
  // function.
  const float* written = instance->buffer(declaration.outputPosition).data();
  return std::vector<float>(written, written + setup.bufferSamples);
}

Draws pickDraws(CheckContext& context, const ProductDeclaration& declaration, int32_t inputCount, int32_t samples) {
  Draws draws;
  // For N=0 each draw is an empty vector, so there are still as many samples as asked for.
  for (int32_t k = 0; k < samples; ++k) draws.push_back(pickProductInputs(context, inputCount, declaration.scale(inputCount)));
  return draws;
}

// The error of `output` against the exact product of `inputs`; a failure naming both when it
// exceeds the bound. Returns the error.
double checkWithinBound(CheckContext& context, const ProductDeclaration& declaration, int32_t inputCount,
                        const std::vector<float>& inputs, float output, const std::string& where) {
  const ExactValue exact = exactProduct(inputs, declaration.scale(inputCount));
  const double error = errorInUlps(output, exact);
  const double bound = declaration.errorBoundUlps(inputCount);
  // An error equal to the bound passes. Callers that stop at the first failure must compare the
  // returned error in the same way.
  if (error > bound)
    context.fail(where + ": wrote " + formatted("%.9g", output) + ", the exact value is " +
                 formatted("%.9g", approximately(exact)) + ": " + ulps(error) + ", more than the bound of " +
                 formatted("%.9g", bound) + "; inputs " + listedInputs(inputs));
  return error;
}

void checkExactBound(CheckContext& context, const ProductDeclaration& declaration) {
  // Starts at N=0, where the output is held to the declared scale for no inputs.
  const std::vector<int32_t> counts = inputCountsFrom(0);
  std::vector<double> largest;
  for (int32_t inputCount : counts) {
    context.during("N=" + std::to_string(inputCount));
    const Draws draws = pickDraws(context, declaration, inputCount, boundSamples);
    const auto output = runProduct(context, declaration, inputCount, draws);
    // runProduct has already recorded why, so the check ends here without a summary note.
    if (!output) return;
    double worst = 0.0;
    for (size_t k = 0; k < draws.size(); ++k) {
      const double error =
          checkWithinBound(context, declaration, inputCount, draws[k], (*output)[k], atSample(inputCount, k));
      // Updated before the break below, so a failing error also shows up in the summary.
      worst = std::max(worst, error);
      if (error > declaration.errorBoundUlps(inputCount)) break;  // one sample per input count says enough
    }
    // One entry per input count, in the order of counts; the summary below relies on the two
    // sharing an index.
    largest.push_back(worst);
  }
  // The largest error of each run of input counts that share a bound.
  std::string summary;
  // Groups neighbouring counts only. If counts 0 to 2 had bound 0.5 and the rest 1, there would be
  // two groups, and a later return to 0.5 would start a third.
  for (size_t first = 0; first < counts.size();) {
    const double bound = declaration.errorBoundUlps(counts[first]);
    std::vector<int32_t> run;
    double worst = 0.0;
    size_t next = first;
    for (; next < counts.size() && declaration.errorBoundUlps(counts[next]) == bound; ++next) {
      run.push_back(counts[next]);
      // The group reports the worst error over all its counts, not one figure per count.
      worst = std::max(worst, largest[next]);
    }
    summary += (summary.empty() ? "" : ", ") + ulps(worst) + " at " + countsListed(run) + " (bound " +
               formatted("%.9g", bound) + ")";
    first = next;
  }
  context.note("max error " + summary);
}

// For each input count, makes two variants of the same draws, one with the inputs shuffled and one
// with an input replaced by 1 or 0, and runs all three through instances of their own. The outputs
// are then compared sample by sample. Each of the three properties reports at most one failing
// sample per input count, or two when both orders are judged against the bound.
void checkProperties(CheckContext& context, const ProductDeclaration& declaration) {
  const std::vector<int32_t> counts = inputCountsFrom(1);
  std::vector<int32_t> sameOrders, boundedOrders;
  for (int32_t inputCount : counts) {
    context.during("N=" + std::to_string(inputCount));
    const Draws draws = pickDraws(context, declaration, inputCount, propertySamples);
    Draws permuted = draws, unitOrZero = draws;
    std::vector<int32_t> replaced;
    for (size_t k = 0; k < draws.size(); ++k) {
      std::shuffle(permuted[k].begin(), permuted[k].end(), context.random);
      // Remembers which input was replaced in sample k, so that the unit test below can take that
      // same input out again.
      replaced.push_back(context.pick(0, inputCount - 1));
      float& input = unitOrZero[k][static_cast<size_t>(replaced.back())];
      // Even samples carry a 1, odd ones a zero of either sign.
      input = k % 2 == 0 ? 1.0f : (context.pick(0, 1) != 0 ? -0.0f : 0.0f);
    }
    // Each call creates a new instance, so no state is carried from one variant to the next.
    const auto inOrder = runProduct(context, declaration, inputCount, draws);
    const auto inOtherOrder = runProduct(context, declaration, inputCount, permuted);
    const auto withUnitOrZero = runProduct(context, declaration, inputCount, unitOrZero);
    if (!inOrder || !inOtherOrder || !withUnitOrZero) return;

    // The declaration decides per input count whether order must leave the bits unchanged or only
    // keep the result within the bound.
    const bool sameInAnyOrder = declaration.sameOutputInAnyOrder(inputCount);
    (sameInAnyOrder ? sameOrders : boundedOrders).push_back(inputCount);
    bool orderFailed = false, unitFailed = false, zeroFailed = false;
    for (size_t k = 0; k < draws.size(); ++k) {
      const std::string where = atSample(inputCount, k);
      const float first = (*inOrder)[k], second = (*inOtherOrder)[k];
      // Comparing bits rather than values tells -0 from +0 and lets identical NaN patterns count
      // as equal.
      if (!orderFailed && sameInAnyOrder && std::bit_cast<uint32_t>(first) != std::bit_cast<uint32_t>(second)) {
        context.fail(where + ": inputs " + listedInputs(draws[k]) + " gave " + formatted("%.9g", first) + ", in the order " +
                     listedInputs(permuted[k]) + " " + formatted("%.9g", second) +
                     "; the output should not depend on the order here");
        orderFailed = true;
      } else if (!orderFailed && !sameInAnyOrder) {
        const double bound = declaration.errorBoundUlps(inputCount);
        // checkWithinBound records the failure itself. The reordered output is looked at only if
        // the first one held, so at most one of the two is reported for a sample.
        orderFailed = checkWithinBound(context, declaration, inputCount, draws[k], first, where) > bound ||
                      checkWithinBound(context, declaration, inputCount, permuted[k], second,
                                       where + " with its inputs reordered") > bound;
      }
      const float output = (*withUnitOrZero)[k];
      if (k % 2 == 0 && !unitFailed) {
        // The others' product, scaled for all N inputs: a 1 counts as an input.
        std::vector<float> others = unitOrZero[k];
        // Takes out the 1 by its position, not its value, since another input could also be 1. For
        // {2, 1, 5} with position 1 replaced, {2, 5} is left, still scaled for N=3. With N=1
        // nothing is left, and the output is held to the scale alone.
        others.erase(others.begin() + replaced[k]);
        const ExactValue exact = exactProduct(others, declaration.scale(inputCount));
        const double error = errorInUlps(output, exact);
        if (error > declaration.errorBoundUlps(inputCount)) {
          context.fail(where + ": inputs " + listedInputs(unitOrZero[k]) + " gave " + formatted("%.9g", output) +
                       ", the exact product of the others scaled for N=" + std::to_string(inputCount) + " is " +
                       formatted("%.9g", approximately(exact)) + ": " + ulps(error) + ", more than the bound of " +
                       formatted("%.9g", declaration.errorBoundUlps(inputCount)));
          unitFailed = true;
        }
      } else if (k % 2 == 1 && !zeroFailed) {
        bool negative = false;
        // Flips once for each negative input, the zero included: {-2, 0, 3} gives -0 and {-2, -0,
        // 3} gives +0. signbit is needed because -0 < 0 is false.
        for (float input : unitOrZero[k]) negative ^= std::signbit(input);
        const float zero = negative ? -0.0f : 0.0f;
        // An ordinary comparison would accept a zero of the wrong sign, as -0 == +0. The inputs
        // are finite, so the exact product is zero however large the others are.
        if (std::bit_cast<uint32_t>(output) != std::bit_cast<uint32_t>(zero)) {
          context.fail(where + ": inputs " + listedInputs(unitOrZero[k]) + " gave " + formatted("%.9g", output) +
                       ", not " + (negative ? "-0" : "+0"));
          zeroFailed = true;
        }
      }
    }
  }
  std::string orders;
  // Either list may be empty, but not both, as every count went into one of them.
  if (!sameOrders.empty()) orders += "the same bits in any order at " + countsListed(sameOrders);
  if (!boundedOrders.empty()) orders += (orders.empty() ? "" : ", ") + std::string("within the bound in any order at ") +
                                        countsListed(boundedOrders);
  context.note(orders + "; an input of 1 within the bound and an input of 0 a zero of the product's sign at " +
               countsListed(counts));
}

}  // namespace

// Both checks capture the declaration by value, because they run after this function has returned
// and must not depend on the caller's object.
void addProductChecks(std::vector<Check>& checks, const ProductDeclaration& declaration) {
  checks.push_back({"product.exact-bound",
                    "every sample within the stated error bound of the exact scaled product, for " +
                        countsListed(inputCountsFrom(0)) +
                        " and finite inputs whose products range from subnormal to past FLT_MAX",
                    [declaration](CheckContext& context) { checkExactBound(context, declaration); }, CheckKind::Profile});
  // Applies to the check pushed last, so it has to stay directly after its own push_back.
  checks.back().parameters = {{"input counts", rangeText(0, everyCountUpTo) + ", " + listText(largerCounts)},
                              {"samples per input count", std::to_string(boundSamples)}};
  // The text and the parameters are built from the same constants as the runs, so changing a count
  // or sample number updates what is reported.
  checks.push_back({"product.properties",
                    "the inputs in any order, an input of 1 and an input of 0 (a zero of the product's sign), for " +
                        countsListed(inputCountsFrom(1)),
                    [declaration](CheckContext& context) { checkProperties(context, declaration); }, CheckKind::Profile});
  checks.back().parameters = {{"input counts", rangeText(1, everyCountUpTo) + ", " + listText(largerCounts)},
                              {"samples per input count and property", std::to_string(propertySamples)}};
}
