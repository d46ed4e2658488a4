// Reads the fuzz input as a host script and plays it against the module through its C
// surface: the two exports and the block's entries, for up to four instances at once.
//
// Oracle, on top of the sanitizers (address, undefined behaviour, leaks at the end of every
// input): every request the module sends is one the contract allows at that moment
// (ScriptedHost) and one the multiplier's own stricter rule allows (MultiplierHost); every
// process call writes exactly [start, start + count) of the output, each sample equal to the
// double-precision reference product of the inputs as they were before the call, and nothing
// else: not the rest of the block, not the guard zones around it, not the input buffers; and
// RequestIdle comes exactly when a model of the idle countdown, driven by the statuses the
// module reported, says it must.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "fuzz/script_values.h"
#include "fuzz/scripted_host.h"
#include "host_interface/pin_description.h"
#include "host_kit/module_instance.h"
#include "multiplier_profile/models/idle_countdown_model.h"
#include "multiplier_profile/models/reference_product.h"
#include "sdk/module_exports.h"

namespace {

constexpr size_t maxInstances = 4;
// Work one input may ask for, so that a script of huge pin counts and long process calls stays
// a fraction of a second: input samples processed, and pin records built.
constexpr int64_t sampleBudget = 4'000'000;
constexpr int64_t recordBudget = 140'000;
constexpr int32_t maxPinRecords = 65536;  // the module's documented limit

struct FuzzedInstance {
  std::unique_ptr<MultiplierHost> host;
  std::unique_ptr<ModuleInstance> module;
  InterfaceBlock* block = nullptr;  // null once closed
  bool withCallback = true;
  // What the module must be doing, from what the host has sent so far.
  bool opened = false;
  intptr_t inputCount = 0;  // N after the last Open; 0 or less is the empty product
  int32_t blockSize = 1024;
  bool outputNamed = false;
  bool inputBufferMissing = false;  // the host answered null for an input's buffer
  IdleCountdownModel idle;
};

void* deferredObject = nullptr;
extern "C" void TANVELLE_CDECL deferredProbe(void* object) { deferredObject = object; }

class Session {
 public:
  explicit Session(FuzzedDataProvider& script) : script(script) {}
  ~Session() {
    while (!instances.empty()) close(instances.size() - 1);
  }

  void step() {
    const int64_t strayBefore = AnsweringHost::strayRequests();
    takeStep();
    require(AnsweringHost::strayRequests() == strayBefore, "a request named no host's handle");
  }

 private:
  void takeStep() {
    const int operation = script.ConsumeIntegralInRange<int>(0, 13);
    if (operation == 0) return makeInstance();
    if (operation == 1) return checkProperties();
    if (instances.empty()) return makeInstance();
    const size_t which = script.ConsumeIntegralInRange<size_t>(0, instances.size() - 1);
    FuzzedInstance& instance = instances[which];
    switch (operation) {
      case 2: return describe(instance);
      case 3: return open(instance);
      case 4: return setBlockSize(instance, interesting<int32_t>(script));
      case 5: return sendEvent(instance);
      case 6:
      case 7:
      case 8: return process(instance);
      case 9: return processInfo(instance);
      case 10: return otherRequest(instance);
      case 11: return fillBuffer(script, instance.host->inputBuffers[script.ConsumeIntegralInRange<size_t>(
                                             0, instance.host->inputBuffers.size() - 1)]);
      case 12: return close(which);
      default: return sendEvent(instance);
    }
  }

  void makeInstance() {
    if (instances.size() >= maxInstances) return;
    const bool asKnown = script.ConsumeIntegralInRange<int>(0, 7) != 0;
    const int32_t index = asKnown ? 0 : interesting<int32_t>(script);
    const int32_t kind = asKnown ? ModuleKindAudio : interesting<int32_t>(script);
    FuzzedInstance instance;
    instance.withCallback = script.ConsumeIntegralInRange<int>(0, 7) != 0;
    instance.host = std::make_unique<MultiplierHost>(script.ConsumeIntegralInRange<int32_t>(1, 512),
                                                   script.ConsumeIntegralInRange<int32_t>(1, 4),
                                                   script.ConsumeBool());
    for (auto& buffer : instance.host->inputBuffers) fillBuffer(script, buffer);
    InstanceOptions options;
    options.moduleIndex = index;
    options.kind = kind;
    options.withCallback = instance.withCallback;
    options.describePins = false;  // the script asks DescribePin itself
    instance.module = std::make_unique<ModuleInstance>(makeModule, *instance.host, options);
    instance.block = instance.module->block();
    if (index != 0 || kind != ModuleKindAudio) {
      require(instance.block == nullptr, "makeModule accepted an unknown index or kind");
      return;
    }
    require(instance.block != nullptr, "makeModule refused index 0, kind 1");
    require(instance.block->magic == InterfaceBlockMagic && instance.block->version == 1 &&
                instance.block->hostHandle == instance.host.get() && instance.block->object != nullptr,
            "a new block without its contract fields");
    require(instance.host->requestCount() == 0, "makeModule asked the host something");
    instances.push_back(std::move(instance));
  }

  void checkProperties() {
    ModuleProperties properties;
    std::memset(&properties, 0xA5, sizeof properties);
    const int32_t index = interesting<int32_t>(script);
    const int32_t result = getModuleProperties(index, &properties);
    require(result == (index == 0 ? 1 : 0), "getModuleProperties answered the wrong result");
    require(properties.interfaceVersion == ModuleInterfaceVersion, "getModuleProperties without the version");
    require(properties.reserved12 == 0xA5A5A5A5u && properties.reserved16 == 0xA5A5A5A5u,
            "getModuleProperties wrote a reserved field");
    if (index == 0) require(std::strcmp(properties.label, "zb:Tanvelle") == 0, "a wrong label");
  }

  intptr_t send(FuzzedInstance& instance, DispatchOpcode opcode, int32_t index = 0, int32_t value = 0,
                void* ptr = nullptr, float opt = 0.0f) {
    const intptr_t result = instance.module->dispatch(opcode, index, value, ptr, opt);
    instance.block = instance.module->block();
    return result;
  }

  // DescribePin, and on the Output's answer the host names (or unnames) the output block.
  void describe(FuzzedInstance& instance) {
    const int32_t index = script.ConsumeBool() ? script.ConsumeIntegralInRange<int32_t>(-1, 3)
                                               : interesting<int32_t>(script);
    if (script.ConsumeIntegralInRange<int>(0, 7) == 0) {
      require(send(instance, DispatchOpcode::DescribePin, index) == 0, "DescribePin into nothing answered 1");
      return;
    }
    PinDescription description;
    std::memset(&description, 0xCC, sizeof description);
    const PinDescription before = description;
    const intptr_t described = send(instance, DispatchOpcode::DescribePin, index, 0, &description);
    require(described == (index == 0 || index == 1 ? 1 : 0), "DescribePin answered the wrong result");
    if (described == 0) {
      require(std::memcmp(&description, &before, sizeof description) == 0, "DescribePin wrote for no pin");
      return;
    }
    require(description.reserved20 == before.reserved20 && description.reserved28 == before.reserved28,
            "DescribePin wrote a reserved field");
    if (index != 0) return;
    instance.outputNamed = script.ConsumeIntegralInRange<int>(0, 7) != 0;
    *static_cast<float**>(description.variable) = instance.outputNamed ? instance.host->outputBlock() : nullptr;
  }

  void open(FuzzedInstance& instance) {
    ScriptedHost& host = *instance.host;
    for (intptr_t& answer : host.firstPinCounts)
      answer = script.ConsumeBool() ? script.ConsumeIntegralInRange<intptr_t>(0, 10) : interesting<intptr_t>(script);
    const intptr_t asked = host.firstPinCounts[0];
    if (instance.withCallback && asked > 0 && asked <= maxPinRecords) {
      if (recordsLeft < asked) return;
      recordsLeft -= asked;
    }
    host.missingBufferPosition = script.ConsumeIntegralInRange<int>(0, 7) == 0 ? script.ConsumeIntegralInRange<intptr_t>(1, 4) : 0;
    host.pinCountsAsked = 0;
    host.nextBufferPosition = 1;
    host.opening = true;
    const intptr_t result = send(instance, DispatchOpcode::Open);
    host.opening = false;
    require(result == 0, "Open answered non-zero");

    const intptr_t first = instance.withCallback ? host.firstPinCounts[0] : 0;
    const intptr_t second = instance.withCallback ? host.firstPinCounts[1] : 0;
    const intptr_t records = first > 0 && first <= maxPinRecords ? first : 0;
    require(host.pinCountsAsked == (instance.withCallback ? 2 : 0), "Open did not ask for the pin count twice");
    require(host.nextBufferPosition == std::max<intptr_t>(records, 1),
            "Open did not ask for the buffer of every input position");
    instance.inputCount = std::clamp<intptr_t>(second, 0, records) - 1;
    instance.inputBufferMissing = host.missingBufferPosition != 0 && host.missingBufferPosition <= instance.inputCount;
    instance.opened = true;
    instance.idle = IdleCountdownModel();
  }

  void setBlockSize(FuzzedInstance& instance, int32_t blockSize) {
    require(send(instance, DispatchOpcode::SetBlockSize, 0, blockSize) == 0, "SetBlockSize answered non-zero");
    instance.blockSize = blockSize;
  }

  // The clocks before an event: any current clock, and a buffer start that puts the current
  // sample at any position, except that a position inside the block always lies inside this
  // host's buffers (the module takes every buffer to hold one block).
  void setClocks(FuzzedInstance& instance) {
    ScriptedHost& host = *instance.host;
    host.sampleClock = interesting<intptr_t>(script);
    intptr_t position = script.ConsumeBool() ? script.ConsumeIntegralInRange<intptr_t>(0, host.bufferSamples - 1)
                                             : interesting<intptr_t>(script);
    if (position >= 0 && position < instance.blockSize && position >= host.bufferSamples)
      position %= host.bufferSamples;
    host.bufferStartClock =
        static_cast<intptr_t>(static_cast<uintptr_t>(host.sampleClock) - static_cast<uintptr_t>(position));
  }

  void sendEvent(FuzzedInstance& instance) {
    setClocks(instance);
    HostEvent event{};
    event.stamp = script.ConsumeIntegral<int32_t>();
    event.shortValue = script.ConsumeIntegral<uint16_t>();
    switch (script.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:
      case 1:
      case 2: {
        event.type = numberOf(EventType::PinStatusChange);
        event.value = script.ConsumeBool() ? script.ConsumeIntegralInRange<int32_t>(-1, 3) : interesting<int32_t>(script);
        event.target = script.ConsumeBool() ? script.ConsumeIntegralInRange<intptr_t>(-1, 6) : interesting<intptr_t>(script);
        break;
      }
      case 3:
        event.type = numberOf(EventType::DeferredCall);
        event.target = script.ConsumeBool() ? reinterpret_cast<intptr_t>(&deferredProbe) : 0;
        break;
      case 4: event.type = numberOf(EventType::Event2); break;
      default:
        event.type = interesting<int32_t>(script);
        if (event.type == numberOf(EventType::DeferredCall)) event.type = -1;
        event.value = interesting<int32_t>(script);
        event.target = interesting<intptr_t>(script);
        break;
    }
    deferredObject = nullptr;
    const int64_t requestsBefore = instance.host->requestCount();
    instance.host->lastReportedStatus = -1;
    instance.module->sendEvent(event);
    if (instance.host->lastReportedStatus >= 0)
      instance.idle.statusReported(instance.host->lastReportedStatus, instance.blockSize);
    if (event.type == numberOf(EventType::DeferredCall) && event.target != 0)
      require(deferredObject == instance.block->object, "DeferredCall did not reach the object");
    if (!instance.opened) require(instance.host->requestCount() == requestsBefore, "an event before Open reached the host");
  }

  void process(FuzzedInstance& instance) {
    ScriptedHost& host = *instance.host;
    int32_t start;
    int32_t count;
    switch (script.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:  // a negative start, which is documented to write nothing
        start = std::min(interesting<int32_t>(script), -1);
        count = interesting<int32_t>(script);
        break;
      case 1:  // a non-positive count
        start = script.ConsumeIntegralInRange<int32_t>(0, host.bufferSamples);
        count = std::min(interesting<int32_t>(script), 0);
        break;
      default:
        start = script.ConsumeIntegralInRange<int32_t>(0, host.bufferSamples);
        count = script.ConsumeIntegralInRange<int32_t>(0, host.bufferSamples - start);
        break;
    }
    const int64_t work = std::max<int64_t>(instance.inputCount, 1) * std::max(count, 0);
    if (samplesLeft < work) return;
    samplesLeft -= work;
    if (!host.outputIsFirstInput) {
      std::fill(host.output.begin() + ScriptedHost::guardSamples, host.output.end() - ScriptedHost::guardSamples,
                std::bit_cast<float>(guardBits));
    }
    const std::vector<float> outputBefore = host.output;
    const std::vector<std::vector<float>> inputsBefore = host.inputBuffers;

    const int idleRequestsBefore = host.countOf(HostOpcode::RequestIdle);
    host.callStart = start;
    host.callCount = count;
    instance.module->process(start, count);
    const bool idleDue = instance.idle.processed(count);
    require(host.countOf(HostOpcode::RequestIdle) - idleRequestsBefore == (idleDue ? 1 : 0),
            "RequestIdle came when it was not due, or not when it was");

    for (size_t b = 0; b < inputsBefore.size(); ++b)
      require(std::memcmp(inputsBefore[b].data(), host.inputBuffers[b].data(), inputsBefore[b].size() * sizeof(float)) == 0,
              "a process call wrote into an input buffer");
    const bool writes =
        instance.opened && instance.outputNamed && !instance.inputBufferMissing && start >= 0 && count > 0;
    const size_t inputs = static_cast<size_t>(std::max<intptr_t>(instance.inputCount, 0));
    std::vector<float> values(inputs);
    for (int32_t k = -ScriptedHost::guardSamples; k < host.bufferSamples + ScriptedHost::guardSamples; ++k) {
      const size_t at = static_cast<size_t>(k + ScriptedHost::guardSamples);
      const uint32_t written = std::bit_cast<uint32_t>(host.output[at]);
      if (!writes || k < start || k >= start + count) {
        require(written == std::bit_cast<uint32_t>(outputBefore[at]), "a sample outside [start, start + count) changed");
        continue;
      }
      for (size_t j = 0; j < inputs; ++j) {
        const intptr_t position = static_cast<intptr_t>(j) + 1;
        values[j] = host.isOutput(position) ? outputBefore[at] : inputsBefore[host.inputBufferIndex(position)][static_cast<size_t>(k)];
      }
      const float expected = referenceProduct(values);
      const bool bothNaN = inputs != 1 && std::isnan(expected) && std::isnan(host.output[at]);
      require(bothNaN || written == std::bit_cast<uint32_t>(expected), "a written sample differs from the reference product");
    }
  }

  void processInfo(FuzzedInstance& instance) {
    auto* info = reinterpret_cast<ProcessInfo*>(send(instance, DispatchOpcode::GetProcessInfo));
    require(info != nullptr && info->version == 1 && info->length == 16 && info->reserved == 0,
            "GetProcessInfo answered a wrong record");
    require(static_cast<ProcessSlot*>(info->slot)->routine == instance.block->process,
            "the process slot does not hold the installed routine");
  }

  // Any other numbered request, with any arguments.
  void otherRequest(FuzzedInstance& instance) {
    const int32_t opcode = script.ConsumeBool() ? script.ConsumeIntegralInRange<int32_t>(-1, 16) : interesting<int32_t>(script);
    switch (static_cast<DispatchOpcode>(opcode)) {
      case DispatchOpcode::Open: return open(instance);
      case DispatchOpcode::Close: return;  // a separate step
      case DispatchOpcode::SetBlockSize: return setBlockSize(instance, interesting<int32_t>(script));
      case DispatchOpcode::DescribePin: return describe(instance);
      case DispatchOpcode::GetProcessInfo: return processInfo(instance);
      default: break;
    }
    int32_t scratch[8] = {};
    const int32_t index = interesting<int32_t>(script);
    const int32_t value = interesting<int32_t>(script);
    const float opt = std::bit_cast<float>(script.ConsumeIntegral<uint32_t>());
    const int64_t requestsBefore = instance.host->requestCount();
    require(send(instance, static_cast<DispatchOpcode>(opcode), index, value, script.ConsumeBool() ? scratch : nullptr, opt) == 0,
            "a request answered non-zero");
    require(instance.host->requestCount() == requestsBefore, "a request reached the host");
  }

  void close(size_t which) {
    FuzzedInstance& instance = instances[which];
    require(send(instance, DispatchOpcode::Close) == 1, "Close did not answer 1");
    instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(which));
  }

  FuzzedDataProvider& script;
  std::vector<FuzzedInstance> instances;
  int64_t samplesLeft = sampleBudget;
  int64_t recordsLeft = recordBudget;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider script(data, size);
  Session session(script);
  while (script.remaining_bytes() > 0) session.step();
  return 0;
}
