// What a module tells the host about its outputs must hold whatever it computes: an output
// reported below Varying keeps one value until its next report, idling waits until no output is
// reported Varying, and once every input is constant a module that can say so, and idle, should.
// A host that trusts a wrong status reads a stale value or stops a module that is still running.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

constexpr int32_t varying = numberOf(StreamStatus::Varying);
constexpr int32_t blockSamples = 1024;
constexpr int varyingBlocks = 4;
constexpr int constantBlocks = 4;

// Bit for bit, except that NaN is taken as one value: a module need not keep a NaN's payload.
bool sameSample(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

std::string statusText(int32_t status) {
  return status >= varying ? "Varying" : status == numberOf(StreamStatus::ChangedOnce) ? "ChangedOnce" : "Constant";
}

struct Report {
  int32_t status;
  intptr_t clock;
  bool held = false;  // the value below was seen from the report on
  float value = 0.0f;
};

struct OutputWatch {
  int32_t position;
  std::vector<Report> reports;  // in the order they came
  bool seen = false;            // a sample was checked; the last one is below
  intptr_t lastClock = 0;
  float lastValue = 0.0f;
  bool faulted = false;  // one failure per output: later samples only repeat it
};

// Reads what the module asked of the host as it comes, and the samples it wrote, against the
// statuses it reported.
class StatusWatch {
 public:
  StatusWatch(CheckContext& context, HarnessInstance& instance) : context(context), instance(instance) {
    for (int32_t position : instance.outputPositions()) outputs.push_back({position, {}});
  }

  // The requests since the last look, as of the host's current sample clock.
  void readRequests() {
    const auto& log = instance.host.requests();
    for (; read < log.size(); ++read) {
      const HostRequest& request = log[read];
      if (request.opcode == HostOpcode::SetPinStatus) {
        for (OutputWatch& output : outputs)
          if (output.position == request.index) output.reports.push_back({request.value, request.ptr});
      } else if (request.opcode == HostOpcode::RequestIdle) {
        ++idleRequests;
        checkIdleRequest();
      }
    }
  }

  // The samples of [start, start + count) of the block whose first sample is at `blockClock`.
  void checkSamples(intptr_t blockClock, int32_t start, int32_t count) {
    for (OutputWatch& output : outputs) {
      const float* samples = instance.buffer(output.position).data();
      for (int32_t k = start; k < start + count && !output.faulted; ++k) {
        const float value = samples[k];
        // An unwritten sample is process.ranges' to report.
        if (std::bit_cast<uint32_t>(value) == GuardedBuffer::sentinelBits) continue;
        checkSample(output, blockClock + k, value);
        output.seen = true;
        output.lastClock = blockClock + k;
        output.lastValue = value;
      }
    }
  }

  int idleRequests = 0;
  std::vector<OutputWatch> outputs;

 private:
  // The report in force at `clock`: the latest to come of those taking effect by then.
  static Report* reportAt(OutputWatch& output, intptr_t clock) {
    for (auto report = output.reports.rbegin(); report != output.reports.rend(); ++report)
      if (report->clock <= clock) return &*report;
    return nullptr;
  }

  void checkSample(OutputWatch& output, intptr_t clock, float value) {
    Report* report = reportAt(output, clock);
    if (report == nullptr || report->status >= varying) return;
    const std::string pin = "output pin " + std::to_string(output.position);
    if (!report->held) {
      report->held = true;
      report->value = value;
      // Constant says the value never changed; a new one is ChangedOnce.
      if (report->status == numberOf(StreamStatus::Constant) && output.seen && output.lastClock == clock - 1 &&
          !sameSample(output.lastValue, value)) {
        context.fail(pin + " reported Constant at clock " + std::to_string(report->clock) + " but went from " +
                     sampleText(output.lastValue) + " to " + sampleText(value) + " at clock " +
                     std::to_string(clock));
        output.faulted = true;
      }
      return;
    }
    if (sameSample(report->value, value)) return;
    context.fail(pin + " reported " + statusText(report->status) + " at clock " + std::to_string(report->clock) +
                 " but is " + sampleText(value) + " at clock " + std::to_string(clock) + ", not " +
                 sampleText(report->value));
    output.faulted = true;
  }

  void checkIdleRequest() {
    if (idleFaulted) return;
    for (const OutputWatch& output : outputs) {
      if (output.reports.empty() || output.reports.back().status < varying) continue;
      context.fail("RequestIdle at clock " + std::to_string(instance.host.sampleClock) + " while output pin " +
                   std::to_string(output.position) + " was last reported Varying (" +
                   std::to_string(output.reports.back().status) + " at clock " +
                   std::to_string(output.reports.back().clock) + ")");
      idleFaulted = true;
      return;
    }
  }

  CheckContext& context;
  HarnessInstance& instance;
  size_t read = 0;
  bool idleFaulted = false;
};

// Block `block` in a few process calls with the host's clocks where a host keeps them: the
// buffers start at the block's clock and the sample clock is at each call's first sample.
// Returns false once the module asked to idle, since a host calls it no more.
bool processBlock(CheckContext& context, HarnessInstance& instance, StatusWatch& watch, int block,
                  bool stopAtIdle) {
  const intptr_t blockClock = static_cast<intptr_t>(block) * blockSamples;
  instance.host.bufferStartClock = blockClock;
  for (int32_t start = 0; start < blockSamples;) {
    const int32_t count = std::min(context.pick(64, blockSamples), blockSamples - start);
    instance.host.sampleClock = blockClock + start;
    const int idlesBefore = watch.idleRequests;
    instance.process(start, count, HarnessInstance::Writes::WithinRange);
    watch.readRequests();
    watch.checkSamples(blockClock, start, count);
    if (stopAtIdle && watch.idleRequests > idlesBefore) return false;
    start += count;
  }
  return true;
}

void checkStatusTruthful(CheckContext& context) {
  int32_t pinCount = -1;
  for (const InputCount& count : inputCountsToCover(context))
    if (count.inputs == 2) pinCount = count.pinCount;
  if (pinCount < 0) {
    if (!context.failed()) context.skip("the module takes no count of 2 inputs");
    return;
  }
  InstanceSetup setup;
  setup.pinCount = pinCount;
  setup.bufferSamples = blockSamples;
  setup.blockSize = blockSamples;
  auto instance = openInstance(context, setup);
  if (!instance) return;
  StatusWatch watch(context, *instance);
  if (watch.outputs.empty()) {
    context.skip("the module has no audio output");
    return;
  }

  context.during("varying inputs");
  for (int32_t position : instance->inputPositions()) instance->sendStatus(position, varying);
  watch.readRequests();
  for (int block = 0; block < varyingBlocks; ++block) {
    fillInputsRandomly(context, *instance);
    processBlock(context, *instance, watch, block, false);
  }

  context.during("every input constant");
  const intptr_t constantClock = static_cast<intptr_t>(varyingBlocks) * blockSamples;
  instance->host.sampleClock = instance->host.bufferStartClock = constantClock;
  for (int32_t position : instance->inputPositions()) {
    const float value = context.pickSample(0.125f, 1.0f) * (context.pick(0, 1) ? 1.0f : -1.0f);
    instance->setInput(position, std::vector<float>(static_cast<size_t>(blockSamples), value));
    instance->sendStatus(position, numberOf(StreamStatus::Constant));
  }
  const int idlesBefore = watch.idleRequests;
  watch.readRequests();
  bool running = watch.idleRequests == idlesBefore;
  for (int block = varyingBlocks; block < varyingBlocks + constantBlocks && running; ++block)
    running = processBlock(context, *instance, watch, block, true);

  const std::string after = "after every input turned constant at clock " + std::to_string(constantClock) + ", ";
  const std::string later = std::to_string(constantBlocks) + " blocks later";
  for (const OutputWatch& output : watch.outputs) {
    const std::string pin = "output pin " + std::to_string(output.position);
    if (output.reports.empty())
      context.fail(after + pin + " had no status reported " + later);
    else if (output.reports.back().status >= varying)
      context.fail(after + pin + " was still reported Varying " + later);
  }
  if (watch.idleRequests == idlesBefore)
    context.fail(after + "the module never asked to idle in " + std::to_string(constantBlocks) + " blocks");
}

}  // namespace

void addStatusChecks(std::vector<Check>& checks) {
  checks.push_back({"status.truthful",
                    "an output reported below Varying holds one value, no idling while one is Varying, and "
                    "constant inputs lead to a status below Varying and an idle request",
                    checkStatusTruthful, CheckKind::Robustness});
}
