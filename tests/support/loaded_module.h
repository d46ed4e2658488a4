// Black-box access to the built module library: loaded by path, driven through its C surface
// alone, with a RecordingHost behind each instance.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host_interface/pin_description.h"
#include "reference_host/module_library.h"
#include "tests/support/recording_host.h"

// The library under test: $TANVELLE_LIBRARY if set, else the one this tree built.
inline ModuleLibrary& libraryUnderTest() {
  static std::unique_ptr<ModuleLibrary> library = [] {
    const char* overridden = std::getenv("TANVELLE_LIBRARY");
    const std::string path = overridden != nullptr ? overridden : TANVELLE_LIBRARY_PATH;
    std::string error;
    auto loaded = ModuleLibrary::load(path, error);
    if (!loaded) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return loaded;
  }();
  return *library;
}

// One instance, created with the recording host as its callback and host handle. The host's
// buffer for position 0 is the output buffer, written into the Output pin's variable.
class LoadedInstance {
 public:
  explicit LoadedInstance(int32_t pinCount = 3, bool nameOutputBuffer = true) {
    host.pinCount = pinCount;
    block = libraryUnderTest().makeModule(0, ModuleKindAudio, RecordingHost::callback, host.handle());
    if (block == nullptr) {
      ADD_FAILURE() << "makeModule refused";
      std::abort();
    }
    if (nameOutputBuffer) {
      PinDescription outputPin{};
      send(DispatchOpcode::DescribePin, 0, 0, &outputPin);
      *static_cast<float**>(outputPin.variable) = host.buffer(0);
    }
  }
  ~LoadedInstance() {
    if (block != nullptr) send(DispatchOpcode::Close);
  }
  LoadedInstance(const LoadedInstance&) = delete;
  LoadedInstance& operator=(const LoadedInstance&) = delete;

  intptr_t send(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                float opt = 0.0f) {
    const intptr_t result = block->dispatch(block, static_cast<int32_t>(opcode), index, value, ptr, opt);
    if (opcode == DispatchOpcode::Close) block = nullptr;
    return result;
  }
  void open() { send(DispatchOpcode::Open); }
  void process(int32_t start, int32_t count) { block->process(block->object, start, count); }
  void sendStatus(intptr_t pin, int32_t status) {
    HostEvent event{0, static_cast<int32_t>(EventType::PinStatusChange), status, 0, pin};
    block->event(block->object, &event);
  }
  float* output() { return host.buffer(0); }

  RecordingHost host;
  InterfaceBlock* block = nullptr;
};
