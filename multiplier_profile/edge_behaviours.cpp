#include "multiplier_profile/edge_behaviours.h"

#include <climits>
#include <limits>

#include "host_interface/pin_description.h"

// Adds `what` only when the expectation failed. Differences accumulate, joined by "; ", so one run
// can report several, and nothing is thrown or stopped here.
void EdgeOutcome::expect(bool held, const std::string& what) {
  if (!held) text += (text.empty() ? "" : "; ") + what;
}

namespace {

// Marks samples that processing did not touch. The comparisons are exact, so this has to differ
// from the outputs the table expects: 0.1, 0.5 and 2.5.
constexpr float unwritten = -9.0f;
constexpr int32_t samples = BufferedHost::bufferSamples;
// Extremes of the pointer-sized word, used as pin counts, event targets and clock values. They
// matter where a word is cut to 32 bits: with 64-bit words the low half of this one is 0, a valid
// pin position.
constexpr intptr_t lowestWord = std::numeric_limits<intptr_t>::min();
constexpr intptr_t highestWord = std::numeric_limits<intptr_t>::max();

// std::to_string prints six decimals, so a value one float step away from 2.5 still reads
// "2.500000" in a message.
std::string text(float value) { return std::to_string(value); }

// One process call over the whole buffer, which starts out unwritten.
void processWholeBuffer(BufferedInstance& instance) {
  instance.host.fillBuffer(0, unwritten);
  instance.process(0, samples);
}

// The first sample of the output that is not `value`, or -1.
int32_t firstSampleNot(BufferedInstance& instance, float value) {
  for (int32_t k = 0; k < samples; ++k)
    if (instance.output()[k] != value) return k;
  return -1;
}

void expectNothingWritten(EdgeRun& run) {
  processWholeBuffer(run.instance);
  const int32_t written = firstSampleNot(run.instance, unwritten);
  // The message is built even when the check holds; it then says "sample -1" and is dropped.
  run.outcome.expect(written < 0, "wrote sample " + std::to_string(written));
}

// Writes `value` everywhere and never asks to idle, however long it runs.
void expectRunning(EdgeRun& run, float value) {
  // Requests sent earlier, by Open for instance, must not count here. This also erases the status
  // reports, so expectReported has to run before this function.
  run.instance.host.clearLog();
  // Three calls of 1024 samples give 3072, well past the single block after which a winding-down
  // instance asks to idle.
  for (int call = 0; call < 3; ++call) {
    processWholeBuffer(run.instance);
    const int32_t wrong = firstSampleNot(run.instance, value);
    if (wrong >= 0) {
      run.outcome.expect(false, "call " + std::to_string(call) + " wrote " + text(run.instance.output()[wrong]) +
                                    " at " + std::to_string(wrong) + ", not " + text(value));
      // Stops at the first wrong sample, so a broken run yields one difference instead of up to
      // three, and the idle check is skipped.
      return;
    }
  }
  run.outcome.expect(run.instance.host.countOf(HostOpcode::RequestIdle) == 0, "asked to idle while running");
}

// Writes `value` and asks to idle once a block (1024 samples, one whole buffer) is produced.
void expectWindingDown(EdgeRun& run, float value) {
  run.instance.host.clearLog();
  processWholeBuffer(run.instance);
  // Only the last sample is compared; the ones before it are free to differ.
  run.outcome.expect(run.instance.output()[samples - 1] == value,
                     "wrote " + text(run.instance.output()[samples - 1]) + ", not " + text(value));
  // The count has to be exactly one, so a repeated request fails as well as a missing one.
  run.outcome.expect(run.instance.host.countOf(HostOpcode::RequestIdle) == 1, "did not ask to idle after one block");
}

void expectIdleOnTheFirstCall(EdgeRun& run) {
  run.instance.host.clearLog();
  // One sample is enough: with a block size of zero or less there is no block left to produce
  // before idling. The sample's value is not checked.
  run.instance.process(0, 1);
  run.outcome.expect(run.instance.host.countOf(HostOpcode::RequestIdle) == 1, "did not ask to idle on the first call");
}

// Looks at everything logged since the instance was made or the log was last cleared, so callers
// check before they open the instance or clear the log after it.
void expectNoRequests(EdgeRun& run, const char* because) {
  const auto& requests = run.instance.host.requests();
  run.outcome.expect(requests.empty(), std::string(because) + ", yet sent " + std::to_string(requests.size()) +
                                           " requests");
}

int32_t lastReportedStatus(const BufferedInstance& instance) {
  const auto reports = instance.host.requestsOf(HostOpcode::SetPinStatus);
  // Only the latest report counts. With none in the log the answer is -1, which then shows up as
  // "reported -1" in the difference.
  return reports.empty() ? -1 : reports.back().value;
}

void expectReported(EdgeRun& run, int32_t status, const char* because) {
  const int32_t reported = lastReportedStatus(run.instance);
  run.outcome.expect(reported == status, std::string(because) + ": reported " + std::to_string(reported) +
                                             ", not " + std::to_string(status));
}

std::vector<int32_t> bufferPositionsAsked(const BufferedInstance& instance) {
  return indexesOf(instance.host.requests(), HostOpcode::GetPinBuffer);
}

// The returned function is stored in the table and called long after this one has returned, so it
// has to capture blockSize by value. The size is sent before Open, and the constant status after
// it starts the winding down.
std::function<void(EdgeRun&)> windDownWithBlockSize(int32_t blockSize) {
  return [blockSize](EdgeRun& run) {
    run.instance.send(DispatchOpcode::SetBlockSize, 0, blockSize);
    run.instance.open();
    run.instance.sendStatus(1, numberOf(StreamStatus::Constant));
  };
}

}  // namespace

std::vector<HostRequest> expectedOpenRequests(int32_t pinCount) {
  std::vector<HostRequest> expected = {{HostOpcode::ProcessChanged}, {HostOpcode::GetPinCount}};
  for (int32_t position = 1; position < pinCount; ++position) expected.push_back({HostOpcode::GetPinBuffer, position});
  expected.push_back({HostOpcode::GetPinCount});
  return expected;
}

namespace {

EdgeBehaviour openRequestOrder(const char* name, int32_t pinCount) {
  // Every host that opens an instance meets this order: the routine is in place before the host
  // hears of a pin, so a host that calls it at once finds it ready.
  return {name, EdgeKind::Contract, pinCount, {}, [](EdgeRun& run) { run.instance.open(); },
          [pinCount](EdgeRun& run) {
            const std::vector<HostRequest> expected = expectedOpenRequests(pinCount);
            std::string sent;
            for (const HostRequest& request : run.instance.host.requests()) {
              sent += (sent.empty() ? "" : ", ") + requestName(request.opcode) +
                      (request.opcode == HostOpcode::GetPinBuffer ? " " + std::to_string(request.index) : "");
            }
            run.outcome.expect(run.instance.host.requests() == expected, "Open sent: " + sent);
          }};
}

}  // namespace

// Built once, on the first call, and the reference stays valid for later callers. The list after
// the pin count holds the host's successive answers, two per Open. With inputs at 0.5 the expected
// output is 0.1 without inputs, 0.5 with one and 2.5 with two. So answers {3, 7} still give 2.5,
// {4, 2} give 0.5, and 3 followed by the lowest word gives 0.1.
const std::vector<EdgeBehaviour>& edgeBehaviours() {
  static const std::vector<EdgeBehaviour> behaviours = {
      // The kind argument is how a host asks for an instance the library may not make: null is the answer.
      {"makeModule with kinds other than 1", EdgeKind::Contract, 3, {},
       [](EdgeRun& run) {
         // Passes the handle of the run's own host, so that a request sent during a refused call
         // lands in the log the check reads.
         for (int32_t kind : {0, 2, 3, -1})
           if (InterfaceBlock* block = run.makeModule(run.moduleIndex, kind, AnsweringHost::callback, run.instance.host.handle())) {
             run.outcome.expect(false, "kind " + std::to_string(kind) + " made an instance");
             // An instance made against expectation belongs to nobody else here, so it is closed
             // on the spot.
             block->dispatch(block, numberOf(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
           }
       },
       [](EdgeRun& run) { expectNoRequests(run, "refused"); }},
      {"events of every type before Open", EdgeKind::Hardening, 3, {},
       [](EdgeRun& run) {
         run.instance.sendStatus(1, numberOf(StreamStatus::Constant));
         run.instance.sendStatus(0, numberOf(StreamStatus::Varying));
         run.instance.sendEvent(numberOf(EventType::Event2), 5, 1);
         run.instance.sendEvent(numberOf(EventType::DeferredCall), 0, 0);
         run.instance.sendEvent(7, 1, 1);
       },
       [](EdgeRun& run) {
         // Has to precede Open, which sends requests of its own.
         expectNoRequests(run, "ignored");
         run.instance.open();
         // No status is sent after Open, so an instance that had kept the early constant status
         // would wind down and ask to idle here.
         expectRunning(run, 2.5f);
       }},
      // The routine makeModule installs is the host's to call from then on, Open or not.
      {"process before Open", EdgeKind::Contract, 3, {}, [](EdgeRun&) {},
       [](EdgeRun& run) {
         expectNothingWritten(run);
         expectNoRequests(run, "not opened");
       }},
      openRequestOrder("Open with one pin", 1),
      openRequestOrder("Open with three pins", 3),
      openRequestOrder("Open with six pins", 6),
      {"status targets naming no pin record", EdgeKind::Hardening, 3, {},
       [](EdgeRun& run) {
         run.instance.open();
         run.instance.host.clearLog();
         // Pins are 0 to 2, so 3 is the first position past the end. The two word extremes catch a
         // target cut to 32 bits before its range check: with 64-bit words they would become 0 and
         // -1.
         for (intptr_t target : {intptr_t{-1}, intptr_t{3}, intptr_t{100}, intptr_t{INT32_MAX}, lowestWord, highestWord})
           run.instance.sendStatus(target, numberOf(StreamStatus::Constant));
       },
       [](EdgeRun& run) {
         expectNoRequests(run, "ignored");
         expectRunning(run, 2.5f);
       }},
      {"calls with a negative start or no samples", EdgeKind::Hardening, 3, {},
       [](EdgeRun& run) {
         run.instance.open();
         run.instance.host.fillBuffer(0, unwritten);
         // The pair -1 and 4 overlaps samples 0 to 2, yet the call has to be dropped whole, not
         // trimmed to the part inside the buffer.
         for (auto [start, count] : {std::pair{-1, 4}, std::pair{3, 0}, std::pair{3, -2}, std::pair{INT_MIN, 8}})
           run.instance.process(start, count);
       },
       [](EdgeRun& run) {
         // Reads the buffer directly, since expectNothingWritten would refill it and make a valid
         // process call, hiding what the odd calls did.
         const int32_t written = firstSampleNot(run.instance, unwritten);
         run.outcome.expect(written < 0, "wrote sample " + std::to_string(written));
       }},
      {"negative statuses", EdgeKind::Hardening, 3, {},
       [](EdgeRun& run) {
         run.instance.open();
         run.instance.sendStatus(1, -1);
         run.instance.sendStatus(2, INT32_MIN);
       },
       [](EdgeRun& run) {
         expectReported(run, numberOf(StreamStatus::ChangedOnce), "taken as constant");
         expectWindingDown(run, 2.5f);
       }},
      {"a huge status", EdgeKind::Hardening, 3, {},
       [](EdgeRun& run) {
         run.instance.open();
         run.instance.sendStatus(1, INT32_MAX);
       },
       [](EdgeRun& run) {
         // The status is expected back unchanged, and it keeps the instance running, unlike the
         // negative ones.
         expectReported(run, INT32_MAX, "passed on");
         expectRunning(run, 2.5f);
       }},
      {"a pin count of 2^31-1", EdgeKind::Hardening, INT32_MAX, {},
       [](EdgeRun& run) {
         run.instance.open();
         run.instance.sendStatus(0, numberOf(StreamStatus::Varying));
         run.instance.sendStatus(1, numberOf(StreamStatus::Varying));
       },
       [](EdgeRun& run) {
         run.outcome.expect(bufferPositionsAsked(run.instance).empty(), "asked for buffers without pin records");
         run.outcome.expect(run.instance.host.countOf(HostOpcode::SetPinStatus) == 0, "an event named a record");
         // With no pin records the output is the no-input value, although the host's input buffers
         // hold 0.5.
         expectRunning(run, 0.1f);
       }},
      {"a negative pin count", EdgeKind::Hardening,
       -1, {lowestWord, lowestWord}, [](EdgeRun& run) { run.instance.open(); },
       [](EdgeRun& run) {
         run.outcome.expect(bufferPositionsAsked(run.instance).empty(), "asked for buffers");
         expectRunning(run, 0.1f);
       }},
      {"a second pin count larger than the first", EdgeKind::Hardening,
       3, {3, INT32_MAX}, [](EdgeRun& run) { run.instance.open(); },
       [](EdgeRun& run) { expectRunning(run, 2.5f); }},
      {"a second pin count of 7 after 3", EdgeKind::Hardening, 3, {3, 7}, [](EdgeRun& run) { run.instance.open(); },
       [](EdgeRun& run) { expectRunning(run, 2.5f); }},
      {"a second pin count smaller than the first", EdgeKind::Hardening,
       4, {4, 2}, [](EdgeRun& run) { run.instance.open(); },
       [](EdgeRun& run) { expectRunning(run, 0.5f); }},
      {"a second pin count of the lowest word", EdgeKind::Hardening,
       3, {3, lowestWord}, [](EdgeRun& run) { run.instance.open(); },
       [](EdgeRun& run) { expectRunning(run, 0.1f); }},
      {"SetBlockSize 0", EdgeKind::Hardening, 3, {}, windDownWithBlockSize(0), expectIdleOnTheFirstCall},
      {"SetBlockSize negative", EdgeKind::Hardening, 3, {}, windDownWithBlockSize(-samples), expectIdleOnTheFirstCall},
      {"SetBlockSize of the lowest value", EdgeKind::Hardening,
       3, {}, windDownWithBlockSize(INT32_MIN), expectIdleOnTheFirstCall},
      // Nothing obliges a host to open what it made, and every Close answers 1.
      {"Close right after makeModule", EdgeKind::Contract, 3, {}, [](EdgeRun&) {},
       [](EdgeRun& run) {
         run.outcome.expect(run.instance.send(DispatchOpcode::Close) == 1, "Close did not answer 1");
         expectNoRequests(run, "never opened");
       }},
      // Nothing makes Open once-only: a host may open an instance again after its pins changed.
      {"Open twice", EdgeKind::Contract, 4, {4, 4, 2, 2},
       [](EdgeRun& run) {
         run.instance.open();
         run.instance.open();
       },
       [](EdgeRun& run) {
         // The first Open is told 4 pins and asks for inputs 1, 2 and 3; the second is told 2 and
         // asks for input 1 alone.
         run.outcome.expect(bufferPositionsAsked(run.instance) == std::vector<int32_t>{1, 2, 3, 1},
                            "the second Open did not rebuild the pins");
         expectRunning(run, 0.5f);
       }},
      {"an input the host gives no buffer", EdgeKind::Hardening, 3, {},
       [](EdgeRun& run) {
         // Set before Open, because that is when the buffers are asked for.
         run.instance.host.positionWithoutBuffer = 2;
         run.instance.open();
         run.instance.sendStatus(2, numberOf(StreamStatus::Constant));
       },
       [](EdgeRun& run) {
         expectReported(run, numberOf(StreamStatus::ChangedOnce), "the missing value counts as non-zero");
         // One missing input buffer leaves the whole output untouched, even though input 1 has its
         // buffer.
         expectNothingWritten(run);
       }},
      {"an output the host never names", EdgeKind::Hardening,
       3, {}, [](EdgeRun& run) { run.instance.open(); }, expectNothingWritten, false},
      {"clocks that put the current sample outside the block", EdgeKind::Hardening, 3, {},
       [](EdgeRun& run) {
         run.instance.open();
         run.instance.host.fillBuffer(2, 0.0f);
         run.instance.sendStatus(1, numberOf(StreamStatus::Varying));
       },
       [](EdgeRun& run) {
         // Input 2 holds 0.0 everywhere, yet a value the clocks place outside the block is no zero.
         for (intptr_t offset : {intptr_t{-1}, intptr_t{1024}, intptr_t{1} << 20}) {
           run.instance.host.sampleClock = 9000;
           // The position is the sample clock minus the buffer start: an offset of -1 gives a
           // start of 9001, and 1024 gives 7976, one past the last valid position 1023.
           run.instance.host.bufferStartClock = 9000 - offset;
           run.instance.sendStatus(2, numberOf(StreamStatus::Constant));
           // Input 1 still varies, so Varying is the answer as long as input 2 does not count as
           // zero. A zero that is really read gives ChangedOnce, as the wrapped-clock case shows.
           run.outcome.expect(lastReportedStatus(run.instance) == numberOf(StreamStatus::Varying),
                              "a constant 0.0 at position " + std::to_string(offset) + " counted as zero");
         }
       }},
      // The clocks are words that count samples: a host that runs long enough wraps them.
      {"clocks that wrap between the buffer start and now", EdgeKind::Contract, 3, {},
       [](EdgeRun& run) {
         run.instance.open();
         // Only this sample is zero and the others stay 0.5, so a read at any other position would
         // not find a zero.
         run.instance.host.buffer(2)[10] = 0.0f;
         // Four steps lead from here to the highest word, a fifth wraps to the lowest and five
         // more reach the sample clock: 10 in all. Comparing the two clocks directly would instead
         // place now before the buffer start.
         run.instance.host.bufferStartClock = highestWord - 4;
         run.instance.host.sampleClock = lowestWord + 5;  // 10 samples later
         run.instance.sendStatus(1, numberOf(StreamStatus::Varying));
         run.instance.sendStatus(2, numberOf(StreamStatus::Constant));
       },
       [](EdgeRun& run) {
         expectReported(run, numberOf(StreamStatus::ChangedOnce), "the zero at position 10 was read");
         // The last sample still comes from two inputs at 0.5, hence 2.5 despite the zero at
         // position 10.
         expectWindingDown(run, 2.5f);
       }},
  };
  return behaviours;
}

std::string runEdgeBehaviour(MakeModuleFunction makeModule, int32_t moduleIndex, const EdgeBehaviour& behaviour,
                             const std::function<void(BufferedInstance&)>& attach) {
  BufferedInstance instance(makeModule, behaviour.pinCount, behaviour.nameOutputBuffer, moduleIndex);
  if (instance.block == nullptr) return "makeModule(" + std::to_string(moduleIndex) + ", 1, ...) returned null";
  if (attach) attach(instance);
  instance.host.pinCountAnswers = behaviour.pinCountAnswers;
  for (int32_t position = 1; position <= 3; ++position) instance.host.fillBuffer(position, 0.5f);
  EdgeOutcome outcome;
  EdgeRun run{makeModule, moduleIndex, instance, outcome};
  behaviour.misbehave(run);
  behaviour.expectDocumentedResult(run);
  return outcome.differences();
}
