// One module instance, hosted the way the host application hosts it: the host's callback, one
// sample buffer per pin, the sample clock, pin statuses and idling, with a timeline of it all.
//
// Clocks: the host keeps the clock of the current block's first sample. The sample clock is
// that plus the offset of the sample being processed (the call's first sample in a process
// call, the event's position while an event is delivered); GetBufferStartClock answers the
// block's clock for every pin, since every buffer holds exactly the current block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_interface/interface_block.h"
#include "reference_host/module_library.h"
#include "reference_host/pin_buffers.h"
#include "reference_host/pin_layout.h"
#include "reference_host/timeline.h"

class HostedInstance {
 public:
  // makeModule(moduleIndex, ModuleKindAudio, ...) and the module's pin descriptions. Null with
  // a one-line reason when the library refuses.
  static std::unique_ptr<HostedInstance> create(const ModuleLibrary& library, int32_t moduleIndex,
                                                std::string& error);
  ~HostedInstance();  // Close
  HostedInstance(const HostedInstance&) = delete;
  HostedInstance& operator=(const HostedInstance&) = delete;

  InterfaceBlock* block() const { return moduleBlock; }
  const std::vector<DescribedPin>& descriptions() const { return described; }

  // Lays out the pins for `audioSources` sources, gives every position a buffer, writes the
  // buffer's address into each audio variable a description names, sends SetSampleRate and
  // SetBlockSize, and then Open.
  void open(int32_t audioSources, double sampleRateHz, int32_t blockSizeSamples);
  const std::vector<HostPin>& pins() const { return hostPins; }
  const DescribedPin& descriptionOf(const HostPin& pin) const { return described[pin.description]; }
  std::vector<int32_t> audioInputPositions() const;
  std::vector<int32_t> audioOutputPositions() const;
  float* buffer(int32_t position) const { return buffers.at(position); }
  int32_t blockSizeSamples() const { return buffers.blockSizeSamples(); }

  // The clock of the first sample the buffers now hold.
  void startBlock(int64_t clock);
  // Calls block.process over [start, start + count) of the current block; while the instance
  // is idle the call is skipped and the buffers keep what they hold.
  void process(int32_t start, int32_t count);
  // Sends a PinStatusChange for `position` as of offset `offset` of the current block. It wakes
  // an idle instance.
  void sendPinStatus(int32_t position, int32_t status, int32_t offset);

  bool isIdle() const { return idle; }
  int64_t sampleClock() const { return blockClock + offset; }
  const Timeline& timeline() const { return events; }

 private:
  HostedInstance() = default;
  static intptr_t TANVELLE_CDECL callback(InterfaceBlock* block, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt) noexcept;
  intptr_t answer(HostOpcode opcode, int32_t index, int32_t value, void* ptr);
  void enterIdle(int64_t clock);
  intptr_t send(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                float opt = 0.0f);

  InterfaceBlock* moduleBlock = nullptr;
  ProcessRoutine routine = nullptr;  // block.process as last read
  bool routineStale = true;          // ProcessChanged came: read block.process before the next call
  std::vector<DescribedPin> described;
  std::vector<HostPin> hostPins;
  PinBuffers buffers;

  int64_t blockClock = 0;
  int32_t offset = 0;
  bool insideModule = false;  // a process call or an event is running
  bool idleRequested = false;
  bool idle = false;
  Timeline events;
};
