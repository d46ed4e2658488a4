// Fault: a pin status event's position is trusted without a look at the pin records.
#include <new>

#include "tests/validator/faulty_module.h"

namespace {
class TrustsEventTargets : public Module {
 public:
  using Module::Module;
  void handleEvent(HostEvent* event) override {
    if (event->type != numberOf(EventType::PinStatusChange)) return Module::handleEvent(event);
    SEPin* volatile records = pins;
    records[event->target].status = event->value;
    onPinStatusChange(&records[event->target]);
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) TrustsEventTargets(callback, hostHandle);
}
