// Building the pin records at Open from the module's descriptions and the host's pin count.
#include <gtest/gtest.h>

#include "host_kit/buffered_instance.h"
#include "tests/support/test_module.h"

namespace {

// A test sets the descriptions first and then calls open(), which fixes the host's pin count
// before sending Open.
struct PinSetupTest : ::testing::Test {
  BufferedHost host;
  TestModule module{BufferedHost::callback, host.handle()};
  float* outputVariable = nullptr;

  void open(int32_t pinCount) {
    host.pinCount = pinCount;
    module.send(DispatchOpcode::Open);
  }
  // Positions come back in the order the module asked, so tests can check both which pins wanted a
  // buffer and the sequence.
  std::vector<int32_t> bufferRequests() const {
    std::vector<int32_t> positions;
    for (const HostRequest& r : host.requestsOf(HostOpcode::GetPinBuffer)) positions.push_back(r.index);
    return positions;
  }
};

TEST_F(PinSetupTest, ARepeatingLastInputCoversEveryFurtherHostPin) {
  module.descriptions = {audioPin(numberOf(PinDirection::Output), 0, &outputVariable),
                         audioPin(numberOf(PinDirection::Input), 0x48)};
  open(5);
  ASSERT_EQ(module.pinRecordCount(), 5);
  SEPin* pins = module.pinRecords();
  // The output's description names a variable, so its own storage stays null and no buffer is
  // requested for it during Open.
  EXPECT_EQ(pins[0].variable, &outputVariable);
  EXPECT_EQ(pins[0].storage.audioBuffer, nullptr);
  for (int32_t p = 1; p < 5; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(pins[p].index, p);
    EXPECT_EQ(pins[p].module, static_cast<SEModule_base*>(&module));
    // Each repeated pin needs storage of its own, as one shared variable could hold just one of
    // the four buffers.
    EXPECT_EQ(pins[p].variable, &pins[p].storage);
    EXPECT_EQ(pins[p].storage.audioBuffer, host.buffer(p));
  }
  EXPECT_EQ(bufferRequests(), (std::vector<int32_t>{1, 2, 3, 4}));
  // Indexes 0 and 1 are described and 2 is declined, which ends the list. The last described
  // index, 1, is then asked for again to supply the pins that repeat it.
  EXPECT_EQ(module.describedIndexes, (std::vector<int32_t>{0, 1, 2, 1}));
}

TEST_F(PinSetupTest, PinCountsThatLeaveNoRoomForTheInput) {
  module.descriptions = {audioPin(numberOf(PinDirection::Output), 0, &outputVariable),
                         audioPin(numberOf(PinDirection::Input), PinFlagRepeat)};
  struct Case { intptr_t pinCount; int32_t records; };
  // With one pin the output fits and the input does not. Zero, a negative count and counts above
  // maxPinCount leave no records and a null pointer.
  for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{-4, 0},
                        Case{SEModule_base::maxPinCount + 1, 0}, Case{INT32_MAX, 0}}) {
    SCOPED_TRACE(c.pinCount);
    // The same module is opened again for each case, so the log is emptied first, and the record
    // left by the first case has to be gone in the second.
    host.clearLog();
    host.pinCountAnswers = {c.pinCount};
    module.send(DispatchOpcode::Open);
    EXPECT_EQ(module.pinRecordCount(), c.records);
    EXPECT_EQ(module.pinRecords() == nullptr, c.records == 0);
    EXPECT_TRUE(bufferRequests().empty());
  }
}

TEST_F(PinSetupTest, SkippedDescriptionsTakeNoPositionUnlessKept) {
  // Four descriptions give three pins. The Float32 one is skipped outright, so Int8 moves up to
  // position 1 and Int16 to position 2; Int8 carries the skip flag too, but the keep flag
  // overrides it.
  module.descriptions = {pinOfType(PinDataType::Int32), pinOfType(PinDataType::Float32, PinFlagSkip),
                         pinOfType(PinDataType::Int8, PinFlagSkip | PinFlagKeep),
                         pinOfType(PinDataType::Int16)};
  open(3);
  SEPin* pins = module.pinRecords();
  EXPECT_EQ(pins[0].dataType, numberOf(PinDataType::Int32));
  EXPECT_EQ(pins[1].dataType, numberOf(PinDataType::Int8));
  EXPECT_EQ(pins[2].dataType, numberOf(PinDataType::Int16));
  // The index is the position among the host's pins, not the number of the description, which is 2
  // here.
  EXPECT_EQ(pins[1].index, 1);
}

TEST_F(PinSetupTest, OwnStorageByDataType) {
  module.descriptions = {pinOfType(PinDataType::Int16), pinOfType(PinDataType::Int8),
                         pinOfType(PinDataType::AudioStream), pinOfType(PinDataType::Float32),
                         pinOfType(PinDataType::Int32), pinOfType(static_cast<PinDataType>(7)),
                         pinOfType(static_cast<PinDataType>(-1))};
  open(7);
  SEPin* pins = module.pinRecords();
  // These are the four plain value types: each points at its own storage, which starts at zero.
  for (int p : {0, 1, 3, 4}) {
    EXPECT_EQ(pins[p].variable, &pins[p].storage) << p;
    EXPECT_EQ(pins[p].storage.int32, 0) << p;
  }
  EXPECT_EQ(pins[2].storage.audioBuffer, host.buffer(2));
  // Types 7 and -1 are not known to the module, so the pins keep their positions but have no
  // variable.
  EXPECT_EQ(pins[5].variable, nullptr);
  EXPECT_EQ(pins[6].variable, nullptr);
  EXPECT_EQ(bufferRequests(), std::vector<int32_t>{2});
}

TEST_F(PinSetupTest, ARepeatUsesOwnStorageEvenWhenTheDescriptionNamesAVariable) {
  float* named = nullptr;
  // The named variable serves the described pin alone. Were the repeats to use it too, all three
  // pins would write to one pointer.
  module.descriptions = {audioPin(numberOf(PinDirection::Input), PinFlagRepeat, &named)};
  open(3);
  SEPin* pins = module.pinRecords();
  EXPECT_EQ(pins[0].variable, &named);
  EXPECT_EQ(pins[1].variable, &pins[1].storage);
  EXPECT_EQ(pins[2].storage.audioBuffer, host.buffer(2));
  EXPECT_EQ(bufferRequests(), (std::vector<int32_t>{1, 2}));
}

TEST_F(PinSetupTest, NoDescriptionsLeaveEveryRecordUnfilled) {
  open(3);
  // With index 0 declined, the last described index is -1, and the module asks for that as well.
  EXPECT_EQ(module.describedIndexes, (std::vector<int32_t>{0, -1}));
  ASSERT_EQ(module.pinRecordCount(), 3);
  for (int p = 0; p < 3; ++p) {
    // The records are allocated for the host's three pins, but a null module marks them as
    // unfilled.
    EXPECT_EQ(module.pinRecords()[p].module, nullptr);
    EXPECT_EQ(module.pinRecords()[p].variable, nullptr);
    EXPECT_EQ(module.pinRecords()[p].status, 0);
  }
  // Position 1 lies within the record count, so the range check alone would let this event
  // through.
  module.sendEvent(HostEvent{0, 0, 2, 0, 1});
  EXPECT_TRUE(module.statusSeenByOwner.empty()) << "an unfilled record is no pin";
}

TEST_F(PinSetupTest, OnlyWhatTheLastCallWritesCountsNotItsResult) {
  // Index 0 says "not described" yet writes a repeating input; the step-5 call for index -1
  // writes one too, and that one repeats.
  module.descriptions = {audioPin(numberOf(PinDirection::Input), PinFlagRepeat)};
  module.descriptions[0].result = false;
  // This call writes Float32 where index 0 wrote an audio stream, so the types in the records tell
  // which of the two was used.
  module.writeForMinusOne = [](PinDescription* out) {
    out->dataType = numberOf(PinDataType::Float32);
    out->flags = PinFlagRepeat;
  };
  open(2);
  EXPECT_EQ(module.describedIndexes, (std::vector<int32_t>{0, -1}));
  EXPECT_EQ(module.pinRecords()[0].dataType, numberOf(PinDataType::Float32));
  EXPECT_EQ(module.pinRecords()[1].dataType, numberOf(PinDataType::Float32));
  // Float32 pins need no buffer; a request here would mean that the audio description had been
  // used.
  EXPECT_TRUE(bufferRequests().empty());
}

TEST_F(PinSetupTest, ASecondOpenRebuildsWithoutLeaking) {
  module.descriptions = {audioPin(numberOf(PinDirection::Output), 0, &outputVariable),
                         audioPin(numberOf(PinDirection::Input), PinFlagRepeat)};
  open(4);
  // Going from four pins to two shows that the count and buffers follow the latest Open. The
  // checks below do not see a leak themselves; that takes a memory checker.
  open(2);
  EXPECT_EQ(module.pinRecordCount(), 2);
  EXPECT_EQ(module.pinRecords()[1].storage.audioBuffer, host.buffer(1));
}

}  // namespace
