#include "multiplier/module.h"
#include "sdk/pin_descriptions.h"

#include <algorithm>
#include <new>

Module::~Module() { delete[] inputBuffers; }

bool Module::describePin(int32_t index, PinDescription* out) {
  switch (index) {
    case OutputPin: return tanvelle::describeAudioOutput(out, &outputBuffer, "Output");
    // `variable` stays as it is: every input gets its own buffer from the host. 0x40 is the
    // host's own bit, passed through.
    case InputPin: return tanvelle::describeAudioInput(out, "Input", PinFlagRepeat | 0x40);
    default: return false;
  }
}

void Module::open() {
  setProcessRoutine(processProduct, 0, 0, 0);
  SEModule_base::open();
  takeInputTable();
}

// The inputs are the pin records after the Output, as many as the host's second pin count
// says. A host whose second answer exceeds the first gets only the records that exist.
// If the table cannot be allocated the instance behaves as one with no inputs connected:
// constant 0.1 output, reported constant, winding down.
void Module::takeInputTable() {
  takeInputBuffers();
  prepareProductCall();
}

// A missing input buffer leaves nothing to read: until the next Open no call writes.
void Module::prepareProductCall() {
  inputs = inputBuffers;
  const int32_t inPlace = std::clamp<int32_t>(inputCount, 0, inputsInPlaceCount);
  std::copy_n(inputBuffers, inPlace, inputsInPlace);
  std::fill(inputsInPlace + inPlace, inputsInPlace + inputsInPlaceCount, nullptr);
  productRoutine = inputBufferMissing ? writeNothing : productRoutineForInputCount(inputCount);
  productLoops = productLoopsForInputCount(inputCount);
}

void Module::takeInputBuffers() {
  delete[] inputBuffers;
  inputBuffers = nullptr;
  inputBufferMissing = false;

  // Clamped before the Output is taken off, so that no answer of the host can overflow.
  const intptr_t secondPinCount = callHost(HostOpcode::GetPinCount);
  inputCount = static_cast<int32_t>(std::clamp<intptr_t>(secondPinCount, 0, pinCount)) - 1;
  if (inputCount <= 0) return;

  inputBuffers = new (std::nothrow) float*[static_cast<size_t>(inputCount)];
  if (inputBuffers == nullptr) {
    inputCount = 0;
    return;
  }
  for (int32_t i = 0; i < inputCount; ++i) {
    inputBuffers[i] = *static_cast<float**>(pins[i + InputPin].variable);
    if (inputBuffers[i] == nullptr) inputBufferMissing = true;
  }
}
