// The multiplier: one audio output and one repeating audio input. Every process call writes
// the scaled product of all inputs; when the output cannot change it says so and winds down.
#pragma once

#include <cstdint>

#include "host_interface/se_module_base.h"
#include "multiplier/product_kernel.h"
#include "sdk/output_statuses.h"

extern "C" void TANVELLE_CDECL processProduct(void* object, int32_t start, int32_t count) noexcept;

class Module : public SEModule_base, public ProductCall {
 public:
  enum PinIndex : int32_t { OutputPin = 0, InputPin = 1 };

  Module(HostCallback callback, void* hostHandle) noexcept : SEModule_base(callback, hostHandle) {}
  ~Module() override;

  bool describePin(int32_t index, PinDescription* out) override;
  void open() override;
  void onPinStatusChange(SEPin* pin) override;

  static Module& fromObject(void* object) {
    return static_cast<Module&>(*SEModule_base::fromObject(object));
  }

  // Read by the process routines, which are plain functions the host calls directly; the
  // output buffer, N and the inputs are the ProductCall's.
  // The output's status, and the samples still to produce before asking to idle.
  tanvelle::OutputStatuses<1> outputStatus{tanvelle::statusRoutines<processProduct, &Module::outputStatus>(),
                                           {OutputPin}};
  float** inputBuffers = nullptr; // owned; one buffer per input, in pin order
  // Set when the host answered GetPinBuffer with null for an input: there is nothing to read,
  // so the process routines write nothing until the next Open.
  bool inputBufferMissing = false;
  // What a process call passes itself on to, chosen with the inputs so that a call need not
  // choose: the routine on 32-bit x86, the pair of loops elsewhere (process_routines.cpp).
  ProductRoutine productRoutine = productRoutineForInputCount(0);
  ProductLoopPair productLoops = productLoopsForInputCount(0);

  // Takes inputCount, inputBuffers and inputBufferMissing into the ProductCall and chooses
  // productRoutine and productLoops: after any change to them.
  void prepareProductCall();

 private:
  void takeInputTable();
  void takeInputBuffers();
  bool inputIsConstantZero(const SEPin& input);
};

// processProduct, then counts the samples against one block and asks the host to idle.
inline constexpr ProcessRoutine processProductThenIdle = tanvelle::statusRoutines<processProduct, &Module::outputStatus>().windingDown;
