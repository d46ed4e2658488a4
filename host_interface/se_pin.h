// One record per host pin, built by the base class's pin set-up at Open.
#pragma once

#include <cstdint>

#include "host_interface/pin_description.h"

class SEModule_base;

// Asks the host for the sample buffer at a host position. Set-up calls it for an AudioStream
// pin with storage of its own, and for no other, so the host hears GetPinBuffer exactly there.
using PinBufferRequest = float* (*)(SEModule_base& owner, int32_t position);

// A pin's own value when its description names no module variable. Wide enough for the
// buffer address of an AudioStream pin.
union PinStorage {
  int16_t int16;
  int8_t int8;
  float float32;
  int32_t int32;
  float* audioBuffer;
};

class SEPin {
 public:
  virtual ~SEPin() = default;

  // Fills the record for host position `position` from `description`. A repeated pin passes
  // useNamedVariable = false: it always gets its own storage, so each repeated AudioStream pin
  // holds the buffer of its own position.
  void setUp(SEModule_base& owner, int32_t position, const PinDescription& description,
             bool useNamedVariable, PinBufferRequest askHostForBuffer);

  // Records that set-up never reaches keep these values: no owner and no variable, which is
  // how an event naming one of them is recognised and ignored.
  void* variable = nullptr;  // the module variable named by the description, or &storage
  SEModule_base* module = nullptr;
  int32_t index = 0;   // host position, 0-based
  int32_t status = 0;  // latest StreamStatus, written by handleEvent
  int32_t dataType = 0;
  PinStorage storage{};
};
