// One instance of one of the library's modules behind a HarnessHost: created, its pins described,
// its buffers named, opened, processed and closed the way a host does it, with every process
// call checked for writes outside its range and for allocations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_interface/pin_description.h"
#include "host_kit/module_instance.h"
#include "host_kit/module_library.h"
#include "host_kit/pin_layout.h"
#include "validator/allocation_probe.h"
#include "validator/guarded_buffer.h"
#include "validator/harness_host.h"
#include "validator/protocol_watch.h"

struct InstanceSetup {
  int32_t pinCount = 3;
  int32_t bufferSamples = 1024;
  int32_t bufferOffsetBytes = 0;  // every buffer this far past a 64-byte boundary (0 to 60, by 4)
  int32_t blockSize = 1024;
  float sampleRate = 44100.0f;
  bool withCallback = true;
  // Every call into the module made with the stack this many bytes off 16-byte alignment;
  // 32-bit x86 only.
  int32_t stackShiftBytes = 0;
  // Every call into the module made through the trampoline that checks the calling
  // convention; what it saw broken is in conventionBreaks().
  bool checkConvention = false;
  // Every buffer's last sample flush against a page that cannot be read, so that a read past
  // a buffer's end crashes the call that makes it.
  bool buffersEndAtUnreadablePage = false;
  // Every buffer on pages of its own with this sample the first of a page, so that a check can
  // close the pages on one side of it to the module for its calls; -1: not so.
  int32_t pageBoundarySample = -1;
};

class HarnessInstance {
 public:
  // Creates an instance of module `moduleIndex`, reads its pin descriptions, names its buffers
  // and writes each fixed input's described default into its variable. created() tells
  // whether makeModule gave a block.
  HarnessInstance(ModuleLibrary& library, int32_t moduleIndex, const InstanceSetup& setup);
  ~HarnessInstance();  // closes the instance if still open
  HarnessInstance(const HarnessInstance&) = delete;
  HarnessInstance& operator=(const HarnessInstance&) = delete;

  bool created() const { return block != nullptr; }

  intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  intptr_t dispatch(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    return dispatch(numberOf(opcode), index, value, ptr, opt);
  }
  // SetSampleRate and SetBlockSize from the setup, then Open.
  void open();
  void close();

  // What a process call must write into every output.
  enum class Writes {
    WholeRange,   // every sample of the range and no other
    WithinRange,  // no sample outside the range (the module may have nothing to write)
    Nothing,
    // Left unjudged: a sweep of many calls that judges what every few of them wrote.
    Unjudged,
  };
  // Every output back to the sentinel, then the routine the host follows for [start,
  // start + count). Differences land in processFaults(); allocations are counted.
  void process(int32_t start, int32_t count, Writes expected = Writes::WholeRange);
  void sendEvent(int32_t type, int32_t value, intptr_t target, int32_t stamp = 0,
                 uint16_t shortValue = 0);
  void sendStatus(int32_t position, int32_t status) { sendEvent(numberOf(EventType::PinStatusChange), status, position); }

  // The host positions that carry an audio input or output, in position order.
  const std::vector<int32_t>& inputPositions() const { return inputs; }
  const std::vector<int32_t>& outputPositions() const { return outputs; }
  GuardedBuffer& buffer(int32_t position) { return *buffers[static_cast<size_t>(position)]; }
  // Fills an input and remembers what it holds, so that a write into it is seen.
  void setInput(int32_t position, const std::vector<float>& values);
  void setInput(int32_t position, float value) { setInput(position, std::vector<float>{value}); }
  // `values` from sample `at` on, the sentinel in every other sample.
  void setInputWithin(int32_t position, int32_t at, const std::vector<float>& values);

  // The positions of the fixed inputs a host can write (their description names a variable),
  // in position order.
  const std::vector<int32_t>& fixedInputPositions() const { return fixedInputs; }
  // Writes `value` into the variable of the fixed input at `position`, as a host writes a value
  // its user set; false, with one line in `why`, for a position that is no such input or a
  // value its type cannot hold.
  bool setFixedInput(int32_t position, double value, std::string& why);

  // What the process calls did wrong (writes outside the range, unwritten samples, changed
  // inputs), one line each, the first few only; and how many allocations they made.
  const std::vector<std::string>& processFaults() const { return faults; }
  int64_t allocationsInProcess() const { return allocations; }
  // Whether the last process call raised the invalid-operation flag (never, where the machine
  // has no flag the host can read).
  bool lastCallRaisedInvalid() const { return invalidRaised; }
  // RequestIdle sent outside any process call (from an event or a dispatch request), and sent
  // by a call before every output held the call's samples.
  int idleRequestsOutsideProcess() const { return idleOutsideProcess; }
  int idleRequestsBeforeOutputWritten() const { return idleBeforeWrites; }
  // Set when block.process changed while the host heard no ProcessChanged reading the new
  // value; says what happened first. Reported to the protocol watch when the instance ends,
  // with the other breaches of the protocol it saw.
  const std::string& routineFault() const { return watch.routineBreach(); }

  const std::vector<DescribedPin>& descriptions() const { return module.descriptions(); }
  const std::vector<std::string>& conventionBreaks() const { return module.conventionBreaks(); }

  HarnessHost host;
  const InstanceSetup setup;

 private:
  // Stands while makeModule runs, in the module's constructor (which describes no pins): what it
  // allocates is the module's.
  struct MakingModule {
    std::optional<AllocationProbe::ModuleCode> code{std::in_place};
  } makingModule;
  ModuleInstance module;

 public:
  InterfaceBlock* block = nullptr;  // null once closed

 private:
  void layOutPositions();
  void giveFixedInputsTheirDefaults();
  void noteRoutineChange(const char* during, int changesBefore);
  // After every routine the host came to follow, GetProcessInfo must name this instance's slot
  // holding that routine.
  void checkProcessSlot(const char* during);
  void reportProtocolBreaches();
  void noteIdleRequest();

  MakeModuleFunction makeModule;  // which library's record GetProcessInfo must answer
  std::vector<HostPin> layout;    // the positions the descriptions take
  std::vector<std::unique_ptr<GuardedBuffer>> buffers;
  std::vector<int32_t> inputs, outputs;
  std::vector<int32_t> fixedInputs;
  std::vector<int32_t> fixedDescriptionOf;  // by position, -1 where none
  std::vector<std::string> faults;
  int64_t allocations = 0;
  bool invalidRaised = false;
  int32_t callStart = 0, callCount = 0;  // of the process call under way
  int idleOutsideProcess = 0, idleBeforeWrites = 0;
  InstanceWatch watch;  // the requests and routine changes, as every host's instances are watched
  std::optional<ProcessRoutine> slotCheckedFor;  // the routine GetProcessInfo was last asked after
  std::string processSlotFault;
  std::string closeFault;
  // What the host is in the middle of ("Open", "an event"), for a GetPinBuffer asked outside
  // Open, the one time a host answers it.
  const char* underway = "no call";
};
