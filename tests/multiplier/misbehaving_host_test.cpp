// Hosts that step outside the contract, one row per case, each with the result that README
// "Behaviour at the edges" documents, seen through the built library. Every row ends with
// Close, and the sanitizer and memcheck runs of this suite make a crash or leak in any row a
// failure.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "tests/support/loaded_module.h"

namespace {

constexpr float unwritten = -9.0f;
constexpr int32_t samples = RecordingHost::bufferSamples;
constexpr intptr_t lowestWord = std::numeric_limits<intptr_t>::min();
constexpr intptr_t highestWord = std::numeric_limits<intptr_t>::max();

void sendEvent(LoadedInstance& instance, int32_t type, int32_t value, intptr_t target) {
  HostEvent event{0, type, value, 0, target};
  instance.block->event(instance.block->object, &event);
}

// One process call over the whole buffer, which starts out unwritten.
void processWholeBuffer(LoadedInstance& instance) {
  instance.host.fillBuffer(0, unwritten);
  instance.process(0, samples);
}

void expectNothingWritten(LoadedInstance& instance) {
  processWholeBuffer(instance);
  for (int32_t k = 0; k < samples; ++k) ASSERT_EQ(instance.output()[k], unwritten) << k;
}

// Writes `value` everywhere and never asks to idle, however long it runs.
void expectRunning(LoadedInstance& instance, float value) {
  instance.host.clear();
  for (int call = 0; call < 3; ++call) {
    processWholeBuffer(instance);
    for (int32_t k = 0; k < samples; ++k) ASSERT_EQ(instance.output()[k], value) << k;
  }
  EXPECT_EQ(instance.host.countOf(HostOpcode::RequestIdle), 0);
}

// Writes `value` and asks to idle once a block of `blockSize` samples has been produced.
void expectWindingDown(LoadedInstance& instance, float value, int32_t blockSize = samples) {
  instance.host.clear();
  processWholeBuffer(instance);
  EXPECT_EQ(instance.output()[samples - 1], value);
  EXPECT_EQ(instance.host.countOf(HostOpcode::RequestIdle), blockSize <= samples ? 1 : 0);
}

int32_t lastReportedStatus(const LoadedInstance& instance) {
  const auto reports = instance.host.requestsOf(HostOpcode::SetPinStatus);
  return reports.empty() ? -1 : reports.back().value;
}

std::vector<int32_t> bufferPositionsAsked(const LoadedInstance& instance) {
  std::vector<int32_t> positions;
  for (const HostRequest& request : instance.host.requestsOf(HostOpcode::GetPinBuffer))
    positions.push_back(request.index);
  return positions;
}

std::function<void(LoadedInstance&)> windDownWithBlockSize(int32_t blockSize) {
  return [blockSize](LoadedInstance& i) {
    i.send(DispatchOpcode::SetBlockSize, 0, blockSize);
    i.open();
    i.sendStatus(1, StreamStatusConstant);
  };
}

void expectIdleOnTheFirstCall(LoadedInstance& i) {
  i.host.clear();
  i.process(0, 1);
  EXPECT_EQ(i.host.countOf(HostOpcode::RequestIdle), 1);
}

struct Misbehaviour {
  const char* name;
  int32_t pinCount;  // every answer to GetPinCount after the queued ones
  std::deque<intptr_t> pinCountAnswers;
  std::function<void(LoadedInstance&)> misbehave;
  std::function<void(LoadedInstance&)> expectDocumentedResult;
  bool nameOutputBuffer = true;
};

// Inputs are 0.5 everywhere: one input gives 0.5, two give 2.5; no inputs give 0.1.
const std::vector<Misbehaviour> misbehaviours = {
    {"events of every type before Open", 3, {},
     [](LoadedInstance& i) {
       i.sendStatus(1, StreamStatusConstant);
       i.sendStatus(0, StreamStatusVarying);
       sendEvent(i, static_cast<int32_t>(EventType::Event2), 5, 1);
       sendEvent(i, static_cast<int32_t>(EventType::DeferredCall), 0, 0);
       sendEvent(i, 7, 1, 1);
     },
     [](LoadedInstance& i) {
       EXPECT_TRUE(i.host.requests.empty()) << "ignored";
       i.open();
       expectRunning(i, 2.5f);
     }},
    {"process before Open", 3, {}, [](LoadedInstance&) {},
     [](LoadedInstance& i) {
       expectNothingWritten(i);
       EXPECT_TRUE(i.host.requests.empty());
     }},
    {"status targets -1, the pin count and 2^31-1", 3, {},
     [](LoadedInstance& i) {
       i.open();
       i.host.clear();
       for (intptr_t target : {intptr_t{-1}, intptr_t{3}, intptr_t{INT32_MAX}, lowestWord, highestWord})
         i.sendStatus(target, StreamStatusConstant);
     },
     [](LoadedInstance& i) {
       EXPECT_TRUE(i.host.requests.empty()) << "ignored";
       expectRunning(i, 2.5f);
     }},
    {"negative statuses", 3, {},
     [](LoadedInstance& i) {
       i.open();
       i.sendStatus(1, -1);
       i.sendStatus(2, INT32_MIN);
     },
     [](LoadedInstance& i) {
       EXPECT_EQ(lastReportedStatus(i), StreamStatusChangedOnce) << "taken as constant";
       expectWindingDown(i, 2.5f);
     }},
    {"a huge status", 3, {},
     [](LoadedInstance& i) {
       i.open();
       i.sendStatus(1, INT32_MAX);
     },
     [](LoadedInstance& i) {
       EXPECT_EQ(lastReportedStatus(i), INT32_MAX) << "passed on";
       expectRunning(i, 2.5f);
     }},
    {"a pin count of 2^31-1", INT32_MAX, {},
     [](LoadedInstance& i) {
       i.open();
       i.sendStatus(0, StreamStatusVarying);
       i.sendStatus(1, StreamStatusVarying);
     },
     [](LoadedInstance& i) {
       EXPECT_TRUE(bufferPositionsAsked(i).empty()) << "no pin records";
       EXPECT_EQ(i.host.countOf(HostOpcode::SetPinStatus), 0) << "events name no record";
       expectRunning(i, 0.1f);
     }},
    {"a negative pin count", -1, {lowestWord, lowestWord},
     [](LoadedInstance& i) { i.open(); },
     [](LoadedInstance& i) {
       EXPECT_TRUE(bufferPositionsAsked(i).empty());
       expectRunning(i, 0.1f);
     }},
    {"a second pin count larger than the first", 3, {3, INT32_MAX},
     [](LoadedInstance& i) { i.open(); },
     [](LoadedInstance& i) { expectRunning(i, 2.5f); }},
    {"a second pin count smaller than the first", 4, {4, 2},
     [](LoadedInstance& i) { i.open(); },
     [](LoadedInstance& i) { expectRunning(i, 0.5f); }},
    {"a second pin count of the lowest word", 3, {3, lowestWord},
     [](LoadedInstance& i) { i.open(); },
     [](LoadedInstance& i) { expectRunning(i, 0.1f); }},
    {"SetBlockSize 0", 3, {}, windDownWithBlockSize(0), expectIdleOnTheFirstCall},
    {"SetBlockSize negative", 3, {}, windDownWithBlockSize(-samples), expectIdleOnTheFirstCall},
    {"SetBlockSize of the lowest value", 3, {}, windDownWithBlockSize(INT32_MIN), expectIdleOnTheFirstCall},
    {"Close right after makeModule", 3, {}, [](LoadedInstance&) {},
     [](LoadedInstance& i) {
       EXPECT_EQ(i.send(DispatchOpcode::Close), 1);
       EXPECT_TRUE(i.host.requests.empty());
     }},
    {"Open twice", 4, {4, 4, 2, 2},
     [](LoadedInstance& i) {
       i.open();
       i.open();
     },
     [](LoadedInstance& i) {
       EXPECT_EQ(bufferPositionsAsked(i), (std::vector<int32_t>{1, 2, 3, 1})) << "rebuilt";
       expectRunning(i, 0.5f);
     }},
    {"an input the host gives no buffer", 3, {},
     [](LoadedInstance& i) {
       i.host.positionWithoutBuffer = 2;
       i.open();
       i.sendStatus(2, StreamStatusConstant);
     },
     [](LoadedInstance& i) {
       EXPECT_EQ(lastReportedStatus(i), StreamStatusChangedOnce) << "the missing value counts as non-zero";
       expectNothingWritten(i);
     }},
    {"an output the host never names", 3, {}, [](LoadedInstance& i) { i.open(); },
     [](LoadedInstance& i) { expectNothingWritten(i); }, false},
    {"clocks that wrap between the buffer start and now", 3, {},
     [](LoadedInstance& i) {
       i.open();
       i.host.buffer(2)[10] = 0.0f;
       i.host.bufferStartClock = highestWord - 4;
       i.host.sampleClock = lowestWord + 5;  // 10 samples later
       i.sendStatus(1, StreamStatusVarying);
       i.sendStatus(2, StreamStatusConstant);
     },
     [](LoadedInstance& i) {
       EXPECT_EQ(lastReportedStatus(i), StreamStatusChangedOnce) << "the zero at position 10 was read";
       expectWindingDown(i, 2.5f);
     }},
};

TEST(MisbehavingHost, EveryCaseGetsItsDocumentedResult) {
  for (const Misbehaviour& c : misbehaviours) {
    SCOPED_TRACE(c.name);
    LoadedInstance instance(c.pinCount, c.nameOutputBuffer);
    instance.host.pinCountAnswers = c.pinCountAnswers;
    for (int32_t position = 1; position <= 3; ++position) instance.host.fillBuffer(position, 0.5f);
    c.misbehave(instance);
    c.expectDocumentedResult(instance);
  }
}

}  // namespace
