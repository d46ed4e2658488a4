// A module that touches a page closed to it (GuardedBuffer::closeNeighbours) ends its child
// there and then, and a death alone would say only when it came. While a watch stands, a fault
// handler in the child names what was touched before the process dies of it: which pin's
// buffer, which sample, whether read or written, and how far past the call's range or before
// its start. The name goes out as the child's last note, which the parent reads a death's stage
// from. A fault anywhere else passes on to whatever handled it before, untouched.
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

  // What a touch of `address` is, or "" when it lies on no closed page of these buffers.
  // `written`: 1 a store, 0 a read, -1 unknown.
  std::string describeTouch(const void* address, int written) const;

 private:
  struct Watched {
    const GuardedBuffer* buffer;
    std::string pin;  // "input pin 1"
  };
  std::vector<Watched> watched;
  std::string situation;
  int32_t callStart = 0, callCount = 0;
};
