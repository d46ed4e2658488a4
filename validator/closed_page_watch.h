// A module that touches a page closed to it (GuardedBuffer::closeNeighbours) would end its child
// there and then, and a death alone says only when it came. While a watch stands, a fault on a
// closed page of the instance's buffers is heard by a handler in the child instead: it keeps
// what was touched and how (read or written), opens that buffer's pages again and lets the
// module go on, so that the call returns and the check names the pin, the sample and how far
// past the call's range or before its start it lies. The handler allocates nothing and calls
// nothing a fault handler may not. A fault anywhere else passes on to whatever handled it
// before, untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validator/check.h"
#include "validator/harness_instance.h"

class ClosedPageWatch {
 public:
  // Watches every audio input and output buffer of `instance`; one watch at a time.
  explicit ClosedPageWatch(HarnessInstance& instance);
  ~ClosedPageWatch();
  ClosedPageWatch(const ClosedPageWatch&) = delete;
  ClosedPageWatch& operator=(const ClosedPageWatch&) = delete;

  // The call about to be made, said to `context` as its stage, and kept for naming a touch.
  void beforeCall(CheckContext& context, const std::string& situation, int32_t start, int32_t count);
  // After the call: what it touched first on a closed page ("" for nothing), forgetting it.
  std::string takeTouch();

  // For the fault handler: true when `address` lies on a closed page of these buffers, which
  // are then opened again; the first such touch is kept. `written`: 1 a store, 0 a read, -1
  // unknown.
  bool heardTouch(const void* address, int written);

 private:
  struct Watched {
    GuardedBuffer* buffer;
    std::string pin;  // "input pin 1"
  };
  std::vector<Watched> watched;
  std::string situation;
  int32_t callStart = 0, callCount = 0;
  // The first touch of the call, as the handler kept it.
  const Watched* touchedBuffer = nullptr;
  int64_t touchedSample = 0;
  int touchWritten = -1;
};
