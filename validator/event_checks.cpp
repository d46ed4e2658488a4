// Events a host should not send: pin status changes naming no pin, and event types outside the
// table. A module ignores them: no crash, no write, no request, no change of routine.
#include <climits>
#include <cstdint>
#include <string>

#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

constexpr int32_t noPinPinCount = 3;
// With three pins, positions 0 to 2 exist, so 3 is the first that names none. The widest values
// also try a target cut down to 32 bits: where intptr_t has 64, INTPTR_MAX would become -1.
constexpr intptr_t noPinTargets[] = {-1, 3, 4, 100, INT_MAX, INT_MIN, static_cast<intptr_t>(-0x10000), INTPTR_MAX};
constexpr int32_t unknownTypesPinCount = 4;
constexpr int32_t unknownTypes[] = {1, 3, 4, 20, 22, 100, -1, INT_MAX, INT_MIN};
// 0 to 3 are real positions in an instance of four pins, so a type wrongly taken for a pin event
// would have a pin to act on; -1 and 1000 name none.
constexpr intptr_t unknownTypeTargets[] = {0, 1, 2, 3, -1, 1000};

void checkEventsNamingNoPin(CheckContext& context) {
  InstanceSetup setup;
  setup.pinCount = noPinPinCount;
  auto instance = createInstance(context, setup);
  if (!instance) return;
  fillInputsRandomly(context, *instance);
  const auto& targets = noPinTargets;
  // Both rounds run on the same instance, so whatever the first 16 events disturb is carried into
  // Open and the second round.
  for (bool opened : {false, true}) {
    if (opened) instance->open();
    context.during(opened ? "events named no pin after Open" : "events named no pin before Open");
    for (intptr_t target : targets)
      for (int32_t status : {0, 2})
        instance->sendEvent(numberOf(EventType::PinStatusChange), status, target);
    // Before Open the routine writes nothing; after it, the range.
    instance->process(0, setup.bufferSamples,
                      opened ? HarnessInstance::Writes::WholeRange : HarnessInstance::Writes::Nothing);
  }
  reportProcessFaults(context, *instance, "after events naming no pin");
}

void checkUnknownEventTypes(CheckContext& context) {
  InstanceSetup setup;
  setup.pinCount = unknownTypesPinCount;
  auto instance = openInstance(context, setup);
  if (!instance) return;
  // Taken after opening, so that a routine chosen by then is the one compared.
  const ProcessRoutine routine = instance->block->process;
  // Drops what was logged up to here, so that requests made while opening are not blamed on the
  // events.
  instance->host.clearLog();
  const auto& types = unknownTypes;
  const auto& targets = unknownTypeTargets;
  for (int32_t type : types)
    for (intptr_t target : targets) instance->sendEvent(type, context.pick(0, 3), target, context.pick(0, 1000), 7);
  // Looked at before the process call, whose own requests would not be the events' doing.
  if (!instance->host.requests().empty())
    context.fail("unknown event types sent " + std::to_string(instance->host.requests().size()) +
                 " requests, the first " + requestName(instance->host.requests().front().opcode));
  if (instance->block->process != routine) context.fail("unknown event types changed block.process");
  instance->process(0, setup.bufferSamples);
  reportProcessFaults(context, *instance, "after unknown events");
}

}  // namespace

void addEventChecks(std::vector<Check>& checks) {
  checks.push_back({"events.no-pin", "pin status events naming no pin, before and after Open, are survived",
                    checkEventsNamingNoPin, CheckKind::Robustness});
  // back() is the check just added, so its parameters must be set before the next push_back. The
  // statuses repeat by hand those looped over in checkEventsNamingNoPin.
  checks.back().parameters = {{"pin count", std::to_string(noPinPinCount)},
                              {"targets", listText(noPinTargets)},
                              {"statuses", "0, 2"}};
  checks.push_back({"events.unknown-types", "unknown event types are ignored: no request, no routine change",
                    checkUnknownEventTypes, CheckKind::Robustness});
  checks.back().parameters = {{"pin count", std::to_string(unknownTypesPinCount)},
                              {"types", listText(unknownTypes)},
                              {"targets", listText(unknownTypeTargets)}};
}
