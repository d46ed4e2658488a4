// Fails with: a process member must be declared `void process(int32_t start, int32_t count) noexcept`
// A process member that may throw, into a host that calls it from C.
#include <cstdint>

#include "sdk/module_exports.h"
#include "sdk/process_routine.h"

class MayThrow : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
  void open() override {
    setProcessRoutine(tanvelle::processRoutine<&MayThrow::process>(), 0, 0, 0);
    SEModule_base::open();
  }
  void process(int32_t, int32_t) {}
};

TANVELLE_MODULES(tanvelle::declareModule<MayThrow>("zb:MayThrow", "a process member without noexcept"));
