// The host side of one instance in a fuzzed session, on the host kit: its buffers, its clocks
// and pin count answers as the script set them, and answers that check every request the
// module sends against the contract (ScriptedHost). What the multiplier promises beyond the
// contract is checked on top, in one place of its own (MultiplierHost).
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/script_values.h"
#include "host_interface/interface_block.h"
#include "host_interface/pin_description.h"
#include "host_kit/answering_host.h"

// Stops the run with a message; libFuzzer keeps the input that led here.
[[noreturn]] void oracleFailure(const char* what);
inline void require(bool condition, const char* what) {
  if (!condition) oracleFailure(what);
}

class ScriptedHost : public AnsweringHost {
 public:
  // Samples on each side of the output block that nothing may ever write.
  static constexpr int32_t guardSamples = 16;

  // Every buffer holds `bufferSamples` samples. Input positions share `inputBufferCount`
  // buffers (position p gets inputBuffers[p % inputBufferCount]), as a host may hand one silent
  // buffer to many pins; with `outputIsFirstInput`, position 1 gets the output block itself.
  ScriptedHost(int32_t bufferSamples, int32_t inputBufferCount, bool outputIsFirstInput);

  float* outputBlock() { return output.data() + guardSamples; }
  // The buffer this host hands out for an input position, and where its samples were before
  // the current call (the output's own storage for the aliased position).
  float* bufferOf(intptr_t position);
  bool isOutput(intptr_t position) const { return outputIsFirstInput && position == 1; }
  size_t inputBufferIndex(intptr_t position) const {
    return static_cast<size_t>(position) % inputBuffers.size();
  }

  const int32_t bufferSamples;
  const bool outputIsFirstInput;
  std::vector<float> output;  // guard, block, guard
  std::vector<std::vector<float>> inputBuffers;

  // Set by the script, beside the clocks of the answer table.
  intptr_t firstPinCounts[2] = {0, 0};  // the two answers to GetPinCount during one Open
  intptr_t missingBufferPosition = 0;   // GetPinBuffer answers null here; 0 for none

  // What the host is doing, so each request can be checked against it.
  bool opening = false;
  // The process call the script makes covers [callStart, callStart + callCount) of every
  // buffer; a status reported from it must name one of those samples.
  int32_t callStart = 0;
  int32_t callCount = 0;

  // What the module asked.
  int pinCountsAsked = 0;
  intptr_t nextBufferPosition = 1;  // GetPinBuffer comes for 1, 2, ... in order
  int32_t lastReportedStatus = -1;  // -1 until the module sends SetPinStatus

 protected:
  // Every request the contract allows a module, at the moment it may send it: pin counts and
  // buffers at Open, clocks at any time, ProcessChanged at any time, and SetPinStatus for the
  // output, with the current clock or, from a process routine, the clock of one of the call's
  // samples.
  intptr_t answer(InterfaceBlock* calledWith, const HostRequest& request) override;
};

// The multiplier's own rule, stricter than the contract: its process routines send nothing but
// RequestIdle, and only they send it (its statuses and routine changes come from events); it
// reports ChangedOnce or Varying, never Constant; and it asks only for its inputs' start
// clocks. The fuzz targets drive the multiplier, so they hold it to this as well.
class MultiplierHost : public ScriptedHost {
 public:
  using ScriptedHost::ScriptedHost;

 protected:
  intptr_t answer(InterfaceBlock* calledWith, const HostRequest& request) override;
};
