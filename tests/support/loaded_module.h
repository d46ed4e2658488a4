// Black-box access to the built module library: one instance of module 0, driven through its C
// surface alone, with a BufferedHost behind it whose position 0 is the output buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "host_kit/buffered_instance.h"
#include "tests/support/built_library.h"

class LoadedInstance : public BufferedInstance {
 public:
  explicit LoadedInstance(int32_t pinCount = 3, bool nameOutputBuffer = true)
      : BufferedInstance(libraryUnderTest().makeModule, pinCount, nameOutputBuffer) {
    if (block == nullptr) {
      ADD_FAILURE() << "makeModule refused";
      std::abort();
    }
  }
};
