// A module whose Open asks the standard library for what it cannot have, as $RUNTIME_FAILURE
// says: "length", a vector longer than its max_size() (the runtime's length error), or
// "memory", an array no process has room for (operator new out of memory). Where the runtime
// would throw, the module library ends the process; with neither it renders silence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/pin_descriptions.h"
#include "sdk/process_routine.h"

namespace {
bool failureIs(const char* name) {
  const char* failure = std::getenv("RUNTIME_FAILURE");
  return failure != nullptr && std::strcmp(failure, name) == 0;
}
}  // namespace

class Greedy : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, PinDescription* out) override {
    return index == 0 && tanvelle::describeAudioOutput(out, &output, "Output");
  }

  void open() override {
    statuses.open(*this);
    SEModule_base::open();
    if (failureIs("length")) line.reserve(line.max_size() + 1);
    if (failureIs("memory")) hoard = std::make_unique<char[]>(std::numeric_limits<std::ptrdiff_t>::max() - 4096);
    statuses.report(*this, 0, numberOf(StreamStatus::ChangedOnce));
  }

  void process(int32_t start, int32_t count) noexcept {
    if (output == nullptr || start < 0) return;
    for (int32_t k = start; k < start + count; ++k) output[k] = 0.0f;
  }

 private:
  float* output = nullptr;
  std::vector<float> line;
  std::unique_ptr<char[]> hoard;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&Greedy::process, &Greedy::statuses>(), {0}};
};

TANVELLE_MODULES(tanvelle::declareModule<Greedy>("zb:Greedy", "asks the standard library for too much at Open"));
