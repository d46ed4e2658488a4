/*
 * Sets up an opened multiplier with constant inputs and picks out the host requests that one
 * status event causes. The constructor leaves an empty log, sendStatus() returns just the requests
 * its event added, and valuesOf() and indexesOf() draw one field from those of a given opcode.
 */
#include "validator/multiplier_patch.h"

MultiplierPatch::MultiplierPatch(CheckContext& context, const std::vector<float>& values, int32_t blockSize) {
  InstanceSetup setup;
  // Pin 0 is the output and inputs start at 1: two values make three pins.
  setup.pinCount = static_cast<int32_t>(values.size()) + 1;
  setup.blockSize = blockSize;
  instance = createInstance(context, setup);
  // Leaves `instance` null, which sendStatus() does not test for.
  if (!instance) return;
  for (size_t i = 0; i < values.size(); ++i) instance->setInput(static_cast<int32_t>(i) + 1, values[i]);
  instance->open();
  // Taken after open(), so it is the routine chosen for these inputs before any status event.
  runningRoutine = instance->block->process;
  instance->host.clearLog();
}

std::vector<LoggedRequest> MultiplierPatch::sendStatus(int32_t position, int32_t status) {
  const size_t before = instance->host.requests().size();
  instance->sendStatus(position, status);
  const auto& log = instance->host.requests();
  return std::vector<LoggedRequest>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
}

namespace {
std::vector<int32_t> fieldOf(const std::vector<LoggedRequest>& requests, HostOpcode opcode,
                             int32_t LoggedRequest::*field) {
  std::vector<int32_t> values;
  for (const LoggedRequest& request : requests)
    if (request.opcode == static_cast<int32_t>(opcode)) values.push_back(request.*field);
  return values;
}
}  // namespace

std::vector<int32_t> valuesOf(const std::vector<LoggedRequest>& requests, HostOpcode opcode) {
  return fieldOf(requests, opcode, &LoggedRequest::value);
}

std::vector<int32_t> indexesOf(const std::vector<LoggedRequest>& requests, HostOpcode opcode) {
  return fieldOf(requests, opcode, &LoggedRequest::index);
}
