/*
 * Keeps a module's requests twice over: as full entries until the capacity is reached, and as
 * counts by opcode that go on after it. The filters see only kept entries, so countOf can give
 * more than the size of what of returns.
 */
#include "host_kit/request_log.h"

namespace {
template <typename Field>
std::vector<int32_t> fieldOf(const std::vector<HostRequest>& requests, HostOpcode opcode, Field field) {
  std::vector<int32_t> values;
  for (const HostRequest& request : requests)
    if (request.opcode == opcode) values.push_back(request.*field);
  return values;
}
}  // namespace

RequestLog::RequestLog(size_t capacity) : capacity(capacity) { kept.reserve(capacity); }

void RequestLog::add(const HostRequest& request) {
  ++totalCount;
  const auto code = static_cast<uint32_t>(numberOf(request.opcode));
  // As unsigned, a negative code becomes a huge one and fails the same test. Codes from 32 up add
  // to the total only, and countOf gives 0 for them.
  if (code < countedOpcodes) ++counts[code];
  if (kept.size() < capacity) kept.push_back(request);
}

void RequestLog::clear() {
  // Clearing a vector leaves its capacity, so later adds still need no allocation.
  kept.clear();
  counts.fill(0);
  totalCount = 0;
}

std::vector<HostRequest> RequestLog::of(HostOpcode opcode) const {
  std::vector<HostRequest> matching;
  for (const HostRequest& request : kept)
    if (request.opcode == opcode) matching.push_back(request);
  return matching;
}

int RequestLog::countOf(HostOpcode opcode) const {
  const auto code = static_cast<uint32_t>(numberOf(opcode));
  return code < countedOpcodes ? counts[code] : 0;
}

std::vector<int32_t> valuesOf(const std::vector<HostRequest>& requests, HostOpcode opcode) {
  return fieldOf(requests, opcode, &HostRequest::value);
}

std::vector<int32_t> indexesOf(const std::vector<HostRequest>& requests, HostOpcode opcode) {
  return fieldOf(requests, opcode, &HostRequest::index);
}

std::string requestName(HostOpcode opcode) {
  const char* name = hostOpcodeName(opcode);
  return name != nullptr ? name : "opcode " + std::to_string(numberOf(opcode));
}
