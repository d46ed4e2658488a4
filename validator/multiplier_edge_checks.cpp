// The multiplier's answers to requests outside the contract, and the order of its requests at
// Open.
#include <climits>

#include "validator/interface_checks.h"
#include "validator/multiplier_patch.h"
#include "validator/reference_product.h"

namespace {

void checkOpenRequests(CheckContext& context, int32_t pinCount) {
  InstanceSetup setup;
  setup.pinCount = pinCount;
  auto instance = createInstance(context, setup);
  if (!instance) return;
  instance->open();
  std::vector<std::string> sent, expected = {"ProcessChanged", "GetPinCount"};
  for (int32_t position = 1; position < pinCount; ++position)
    expected.push_back("GetPinBuffer " + std::to_string(position));
  expected.push_back("GetPinCount");
  for (const LoggedRequest& request : instance->host.requests()) {
    std::string text = hostOpcodeName(request.opcode);
    if (request.opcode == static_cast<int32_t>(HostOpcode::GetPinBuffer)) text += " " + std::to_string(request.index);
    sent.push_back(text);
  }
  if (sent != expected) {
    std::string joined;
    for (const std::string& text : sent) joined += (joined.empty() ? "" : ", ") + text;
    context.fail("Open with " + std::to_string(pinCount) + " pins sent: " + joined);
  }
}

// A host whose second pin count at Open differs from the first: the inputs are the pin records
// that exist, as many as the second answer allows.
void checkChangingPinCount(CheckContext& context, intptr_t first, intptr_t second, int32_t inputsUsed) {
  InstanceSetup setup;
  setup.pinCount = static_cast<int32_t>(first);
  auto instance = createInstance(context, setup);
  if (!instance) return;
  for (int32_t position : instance->inputPositions()) instance->setInput(position, 0.5f);
  instance->host.pinCountAnswers = {first, second};
  instance->open();
  instance->process(0, 8);
  float expected;
  referenceProduct(std::vector<float>(static_cast<size_t>(inputsUsed), 0.5f), &expected);
  if (instance->buffer(0).data()[7] != expected)
    context.fail("pin counts " + std::to_string(first) + " then " + std::to_string(second) + " at Open: wrote " +
                 std::to_string(instance->buffer(0).data()[7]) + ", the product of " + std::to_string(inputsUsed) +
                 " inputs is " + std::to_string(expected));
  reportProcessFaults(context, *instance, "pin counts changing at Open");
}

void checkEdges(CheckContext& context) {
  HarnessHost refusedHost;
  for (int32_t kind : {2, 3})
    if (InterfaceBlock* block = context.library.makeModule(0, kind, HarnessHost::callback, refusedHost.handle())) {
      context.fail("makeModule(0, " + std::to_string(kind) + ") returned an instance");
      block->dispatch(block, static_cast<int32_t>(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    }
  for (int32_t pinCount : {1, 3, 6}) checkOpenRequests(context, pinCount);
  checkChangingPinCount(context, 3, 7, 2);
  checkChangingPinCount(context, 4, 2, 1);

  MultiplierPatch patch(context, {0.5f, 0.0f});
  if (!patch.ready()) return;
  HarnessInstance& instance = *patch.instance;

  // Events naming no filled pin record are ignored outright.
  for (intptr_t target : {intptr_t{-1}, intptr_t{3}, intptr_t{100}, intptr_t{INT_MAX}}) {
    const size_t before = instance.host.requests().size();
    instance.sendEvent(static_cast<int32_t>(EventType::PinStatusChange), 0, target);
    if (instance.host.requests().size() != before)
      context.fail("a status event for position " + std::to_string(target) + " sent requests");
  }

  // Calls with a negative start or no samples write nothing.
  for (auto [start, count] : {std::pair{-1, 4}, std::pair{3, 0}, std::pair{3, -2}, std::pair{INT_MIN, 8}})
    instance.process(start, count, HarnessInstance::Writes::Nothing);
  reportProcessFaults(context, instance, "a call with nothing to produce");

  // A constant input's value at a position the clocks put outside the block counts as
  // non-zero: input 1 holds 0.0 there, yet the output stays varying.
  for (intptr_t offset : {intptr_t{-1}, intptr_t{1024}, intptr_t{1 << 20}}) {
    instance.host.sampleClock = 9000;
    instance.host.bufferStartClock = 9000 - offset;
    const auto caused = patch.sendStatus(1, 2);
    const std::vector<int32_t> reported = valuesOf(caused, HostOpcode::SetPinStatus);
    if (reported != std::vector<int32_t>{2})
      context.fail("with the current sample at position " + std::to_string(offset) +
                   ", outside the block, a constant 0.0 still counted as zero");
  }
}

}  // namespace

void addMultiplierEdgeChecks(std::vector<Check>& checks) {
  checks.push_back({"multiplier.edges",
                    "kinds other than 1 refused, the order of requests at Open, pin counts that change during it; events naming no "
                    "pin, empty process calls and unreadable constant values are harmless",
                    checkEdges});
}
