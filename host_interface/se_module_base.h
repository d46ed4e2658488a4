// The base class that turns the host's numbered requests and event records into virtual
// operations. A concrete module derives from it, overrides what it needs and installs its own
// process routines with setProcessRoutine.
#pragma once

#include <cstdint>

#include "host_interface/interface_block.h"
#include "host_interface/pin_description.h"
#include "host_interface/se_pin.h"

// The routine every instance starts with: writes nothing.
extern "C" void TANVELLE_CDECL processNothing(void* object, int32_t start, int32_t count) noexcept;

class SEModule_base {
 public:
  // More pins than this in one instance is treated like failing to get memory for them: the
  // instance gets no pin records. It keeps a host that answers GetPinCount with garbage from
  // making the module allocate and construct gigabytes of records.
  static constexpr int32_t maxPinCount = 65536;

  SEModule_base(HostCallback callback, void* hostHandle) noexcept;
  SEModule_base(const SEModule_base&) = delete;
  SEModule_base& operator=(const SEModule_base&) = delete;

  // Virtual operations, in the order of their slots.
  virtual ~SEModule_base();
  virtual void onPinStatusChange(SEPin* pin);
  virtual void handleEvent(HostEvent* event);
  virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  virtual void open();
  virtual void close();
  virtual void setSampleRate(float sampleRateHz);
  virtual void setBlockSize(int32_t blockSizeSamples);
  virtual float getSampleRate();
  virtual int32_t getBlockSize();
  virtual bool describePin(int32_t index, PinDescription* out);
  virtual void onHook8();
  virtual void onHook8Index(int32_t index);
  virtual void onEvent2(int32_t stamp, int32_t value, int32_t shortValue);
  virtual void onHook12(int32_t value, int32_t index, void* ptr);

  // Sends one request to the host; 0 without a callback.
  intptr_t callHost(HostOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr);

  // Installs `routine` as block.process and tells the host, unless it is already installed
  // with the same extras.
  void setProcessRoutine(ProcessRoutine routine, int32_t extra0, int32_t extra1, int32_t extra2);

  InterfaceBlock* interfaceBlock() { return &block; }

  // The one place the host's pointers are turned back into the object. Null for a null block
  // or one that does not carry the magic.
  static SEModule_base* fromBlock(InterfaceBlock* block);
  static SEModule_base* fromObject(void* object) { return static_cast<SEModule_base*>(object); }

 protected:
  // The base class's open: asks the host for the pin count and builds `pins` from the
  // descriptions. Releases any records an earlier Open built.
  void setUpPins();

  // The record at a host position, or null when that position holds no filled record
  // (out of range, before Open, or a position set-up never reached).
  SEPin* filledPinAt(intptr_t position);

  HostCallback hostCallback;
  InterfaceBlock block;
  float sampleRate = 44100.0f;
  int32_t blockSize = 1024;
  SEPin* pins = nullptr;  // owned, pinCount records in host position order
  int32_t pinCount = 0;   // records in `pins`
  ProcessSlot processSlot;

 private:
  // The C entries the block carries (entry_trampolines.cpp). Each casts the host's pointer back
  // to the object, checks it and forwards to a virtual operation; no logic lives in them.
  static intptr_t TANVELLE_CDECL dispatchEntry(InterfaceBlock* block, int32_t opcode, int32_t index,
                                               int32_t value, void* ptr, float opt) noexcept;
  static void TANVELLE_CDECL eventEntry(void* object, HostEvent* event) noexcept;
};
