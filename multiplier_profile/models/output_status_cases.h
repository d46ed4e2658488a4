// The output-status cases the black-box tests and the validator's profile both run: inputs that
// each hold one value, status events in order, and what each event must make the module report.
#pragma once

#include <cstdint>
#include <vector>

#include "host_interface/pin_description.h"

struct StatusEventCase {
  int32_t position;  // host position: 0 is the Output, the inputs follow
  int32_t status;    // what the host reports for it
  int32_t reported;  // the one SetPinStatus value the event must cause
};

struct OutputStatusCase {
  const char* name;
  std::vector<float> values;  // one value per input, in every sample of its buffer
  std::vector<StatusEventCase> events;
  std::vector<int32_t> readAtLastEvent;  // positions asked for GetBufferStartClock, in order
  int32_t blockSize = 1024;
};

const std::vector<OutputStatusCase>& outputStatusCases();

// Whether the module winds down after reporting `status` for its output.
inline bool windsDownAfterReporting(int32_t status) { return status < numberOf(StreamStatus::Varying); }
