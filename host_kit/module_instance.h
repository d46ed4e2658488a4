// One module instance seen from the host: made, described, opened, driven and closed through
// the library's C surface, with an AnsweringHost behind it. Every call into the module goes
// through here, so a host that must call with a shifted stack (32-bit x86), or that checks the
// calling convention at every entry, says so once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_interface/interface_block.h"
#include "host_kit/answering_host.h"
#include "host_kit/calling_convention.h"
#include "host_kit/pin_layout.h"

struct InstanceOptions {
  int32_t moduleIndex = 0;
  int32_t kind = ModuleKindAudio;
  bool withCallback = true;    // false hands makeModule a null callback
  bool describePins = true;    // ask DescribePin 0, 1, ... right after creation
  // Every call into the module made with the stack this many bytes off 16-byte alignment;
  // 32-bit x86 only, 0 elsewhere.
  int32_t stackShiftBytes = 0;
  // Every call into the module, makeModule included, made through the trampoline of
  // host_kit/entry_call.h, and what it broke of the calling convention kept in
  // conventionBreaks(). 32-bit x86 and x86-64 only; ignored elsewhere.
  bool checkConvention = false;
};

class ModuleInstance {
 public:
  // makeModule(moduleIndex, kind, host's callback or null, host.handle()); created() tells
  // whether it gave a block.
  ModuleInstance(MakeModuleFunction makeModule, AnsweringHost& host, const InstanceOptions& options = {});
  ~ModuleInstance();  // Close, unless the host already sent it
  ModuleInstance(const ModuleInstance&) = delete;
  ModuleInstance& operator=(const ModuleInstance&) = delete;

  bool created() const { return moduleBlock != nullptr; }
  InterfaceBlock* block() const { return moduleBlock; }
  const InstanceOptions& options() const { return chosen; }
  const std::vector<DescribedPin>& descriptions() const { return described; }
  // Asks DescribePin 0, 1, ... (again) and keeps the answers as descriptions().
  void describe() { described = describePins(moduleBlock); }

  // Any request, known or not. Close makes the block invalid: block() is null afterwards.
  intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
  intptr_t dispatch(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    return dispatch(numberOf(opcode), index, value, ptr, opt);
  }
  // SetSampleRate and SetBlockSize, then Open.
  void open(float sampleRateHz, int32_t blockSizeSamples);
  void open() { dispatch(DispatchOpcode::Open); }
  intptr_t close() { return dispatch(DispatchOpcode::Close); }

  // Writes each audio pin's buffer address into the variable its description names. A
  // repeated position has no variable of its own: the module asks for it with GetPinBuffer.
  void nameBuffers(const std::vector<HostPin>& layout, const std::function<float*(int32_t position)>& bufferOf);

  // The routine a host calls now: the one it followed through ProcessChanged, or, without a
  // callback (the module cannot tell the host), whatever block.process holds.
  ProcessRoutine routineToCall() const;
  // Calls `routine` (by default routineToCall()) over [start, start + count), with the host
  // marked as processing.
  void process(int32_t start, int32_t count);
  void process(ProcessRoutine routine, int32_t start, int32_t count);

  void sendEvent(HostEvent event);
  void sendEvent(EventType type, int32_t value, intptr_t target) {
    sendEvent(HostEvent{0, numberOf(type), value, 0, target});
  }
  void sendStatus(intptr_t position, int32_t status) { sendEvent(EventType::PinStatusChange, status, position); }

  // With checkConvention: what the entries broke, one line each ("process returned with MXCSR
  // 0x9f80, was 0x1f80 (flush-to-zero left set)"), a line that comes again kept once.
  const std::vector<std::string>& conventionBreaks() const;

  AnsweringHost& host;

 private:
  // Through the trampoline when a shifted stack or the convention check asks for it: `entry`
  // names the call in the log.
  bool throughTrampoline() const;
#if TANVELLE_ENTRY_CALL
  intptr_t callThroughTrampoline(const void* function, std::initializer_list<EntryArgument> arguments,
                                 std::string_view entry);
#endif

  const InstanceOptions chosen;
  InterfaceBlock* moduleBlock = nullptr;
  std::vector<DescribedPin> described;
#if TANVELLE_ENTRY_CALL
  ConventionLog conventionLog;
#endif
};
