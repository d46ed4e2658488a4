// The plainest complete host: one instance of a module (0 unless told) behind an AnsweringHost that owns one
// ordinary buffer per pin position. What the tests and the multiplier's edge table drive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host_kit/answering_host.h"
#include "host_kit/module_instance.h"

class BufferedHost : public AnsweringHost {
 public:
  static constexpr int32_t bufferSamples = 1024;

  BufferedHost();

  // The buffer handed out for a pin position; created on first use, filled with `fill`.
  float* buffer(int32_t position, float fill = 0.0f);
  void fillBuffer(int32_t position, float value);
  int32_t positionWithoutBuffer = -1;  // GetPinBuffer answers null for this position

  // Whether a request in the log carried a non-zero `opt`.
  bool sawNonZeroOpt() const;

  // Told of every request before it is answered (a protocol watch, say).
  std::function<void(const HostRequest&)> onRequest;

 protected:
  intptr_t answer(InterfaceBlock* calledWith, const HostRequest& request) override;

 private:
  std::map<int32_t, std::vector<float>> buffers;
};

class BufferedInstance {
 public:
  // makeModule(moduleIndex, ModuleKindAudio, ...) with `pinCount` as the host's pin count.
  // With `nameOutputBuffers`, every audio variable the descriptions name gets its position's
  // buffer (position 0 is the output).
  BufferedInstance(MakeModuleFunction makeModule, int32_t pinCount = 3, bool nameOutputBuffers = true,
                   int32_t moduleIndex = 0);
  BufferedInstance(const BufferedInstance&) = delete;
  BufferedInstance& operator=(const BufferedInstance&) = delete;

  intptr_t send(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
  void open() { send(DispatchOpcode::Open); }
  void process(int32_t start, int32_t count);
  void sendStatus(intptr_t position, int32_t status) {
    sendEvent(numberOf(EventType::PinStatusChange), status, position);
  }
  void sendEvent(int32_t type, int32_t value, intptr_t target);
  float* output() { return host.buffer(0); }

  BufferedHost host;
  ModuleInstance module;
  InterfaceBlock* block;  // null once Close was sent
  // What the host is in the middle of ("Open", "a process call", ...), and who is told after
  // every call into the module through this instance, with the ProcessChanged requests the log
  // held before it.
  const char* underway = "no call";
  std::function<void(const char* during, int processChangesBefore)> afterCall;

 private:
  // Runs `call` as what the host is in the middle of, then tells afterCall.
  template <class Call>
  void during(const char* what, Call call);
};
