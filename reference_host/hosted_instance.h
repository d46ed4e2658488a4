// One module instance, hosted the way the host application hosts it: one sample buffer per
// pin, the sample clock, pin statuses and idling, with a timeline of it all. The callback,
// the instance handle and the pin layout are the host kit's; what is the reference host's own
// is here: its clocks, when it idles and wakes an instance, and the timeline.
//
// Clocks: the host keeps the clock of the current block's first sample. The sample clock is
// that plus the offset of the sample being processed (the call's first sample in a process
// call, the event's position while an event is delivered); GetBufferStartClock answers the
// block's clock for every pin, since every buffer holds exactly the current block.
//
// Status reports: an output's SetPinStatus goes into the timeline on the sample its clock
// names. From a process call that may be any sample of the call (a tail that settled part way
// through); from an event, Open or any other request it must be the current clock. A report
// for an input or a pin the host does not hold, or with a clock it cannot be at, is the
// module's fault: it is kept as a refused report and changes no output's status. A report made
// again, as a module that tells its status every call does, counts on the timeline's earlier
// entry rather than adding one (reference_host/timeline.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_interface/interface_block.h"
#include "host_kit/answering_host.h"
#include "host_kit/module_instance.h"
#include "host_kit/module_library.h"
#include "host_kit/pin_layout.h"
#include "reference_host/pin_buffers.h"
#include "reference_host/timeline.h"

// A value the user gives a fixed input: the pin by its described name, or by its description
// index in decimal, and the value as typed.
struct FixedInputSetting {
  std::string pin;
  std::string value;
};

class HostedInstance {
 public:
  // makeModule(moduleIndex, ModuleKindAudio, ...) and the module's pin descriptions. Null with
  // a one-line reason when the library refuses.
  static std::unique_ptr<HostedInstance> create(const ModuleLibrary& library, int32_t moduleIndex,
                                                std::string& error) {
    return create(library.makeModule, moduleIndex, error);
  }
  static std::unique_ptr<HostedInstance> create(MakeModuleFunction makeModule, int32_t moduleIndex,
                                                std::string& error);
  HostedInstance(const HostedInstance&) = delete;
  HostedInstance& operator=(const HostedInstance&) = delete;

  InterfaceBlock* block() const { return module->block(); }
  const std::vector<DescribedPin>& descriptions() const { return module->descriptions(); }

  // The values open() writes in place of the described defaults. False, with nothing chosen and
  // a one-line reason that starts "PIN=VALUE: ", for a pin no description names, one that is no
  // fixed input (audio, an output, a type without values), a repeating group's, one without a
  // variable or a host position, a pin given twice, or a value outside its type's range.
  bool chooseValues(const std::vector<FixedInputSetting>& settings, std::string& error);
  // Why the host cannot give description `description` a value (the reasons chooseValues
  // refuses a pin for, "an audio output", "a pin that names no variable, so no host can reach
  // it"); empty when it can.
  std::string valueRefusal(size_t description) const;

  // Lays out the pins for `audioSources` sources, gives every position a buffer, writes the
  // buffer's address into each audio variable a description names and the value (chosen, else
  // the described default) into each fixed input's variable, sends SetSampleRate and
  // SetBlockSize, and then Open.
  void open(int32_t audioSources, double sampleRateHz, int32_t blockSizeSamples);
  // The fixed inputs open() started at 0 because their default reads as no value of their type.
  const std::vector<int32_t>& unreadableDefaults() const { return zeroedByDefault; }
  const std::vector<HostPin>& pins() const { return hostPins; }
  const DescribedPin& descriptionOf(const HostPin& pin) const { return descriptions()[pin.description]; }
  std::vector<int32_t> audioInputPositions() const;
  std::vector<int32_t> audioOutputPositions() const;
  float* buffer(int32_t position) const { return host.buffers.at(position); }
  int32_t blockSizeSamples() const { return host.buffers.blockSizeSamples(); }

  // The clock of the first sample the buffers now hold.
  void startBlock(int64_t clock);
  // Calls the routine the host follows over [start, start + count) of the current block;
  // while the instance is idle the call is skipped and the buffers keep what they hold. A
  // routine that sends ProcessChanged is followed from the next call on.
  void process(int32_t start, int32_t count);
  // Sends a PinStatusChange for `position` as of offset `offset` of the current block. It wakes
  // an idle instance.
  void sendPinStatus(int32_t position, int32_t status, int32_t offset);

  // Hears every status report the host takes for an output, with the clock it is placed on:
  // what a patch passes on to the inputs the output feeds. Unset, reports go only to the
  // timeline.
  using ReportListener = std::function<void(int32_t position, int32_t status, int64_t clock)>;
  void listenToReports(ReportListener listener) { host.reportListener = std::move(listener); }
  // The host position of description `description`'s first pin, or -1 when it takes none.
  int32_t positionOf(int32_t description) const;

  bool isIdle() const { return host.idle; }
  int64_t sampleClock() const { return host.sampleClock(); }
  const Timeline& timeline() const { return host.events; }

 private:
  // The reference host's answers: its clocks, its buffers, idling only once the call or event
  // that asked has returned, and a timeline entry for what the module reports.
  class ReferenceHost : public AnsweringHost {
   public:
    // The timeline is the record kept here; the request log would only repeat it.
    ReferenceHost() : AnsweringHost(0) {}
    int64_t sampleClock() const { return blockClock + offset; }
    void enterIdle(int64_t clock);
    // Where a report goes, or why it does not.
    ReportFault faultOf(const HostRequest& report, int64_t& placedAt) const;

    PinBuffers buffers;
    std::vector<bool> outputAt;  // by host position: the pin is an output
    int64_t blockClock = 0;
    int32_t offset = 0;
    int32_t callSamples = 0;    // the process call running covers [offset, offset + callSamples)
    bool insideModule = false;  // a process call or an event is running
    bool idleRequested = false;
    bool idle = false;
    Timeline events;
    ReportListener reportListener;

   protected:
    intptr_t answer(InterfaceBlock* calledWith, const HostRequest& request) override;
  };

  HostedInstance() = default;

  void writeFixedValues();

  ReferenceHost host;
  std::optional<ModuleInstance> module;
  std::vector<HostPin> hostPins;
  std::map<int32_t, double> chosenValues;  // by description index
  std::vector<int32_t> zeroedByDefault;
};
