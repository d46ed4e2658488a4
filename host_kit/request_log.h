// What a module asked of its host, one entry per request, in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_interface/interface_block.h"

struct HostRequest {
  HostOpcode opcode;  // may hold a code outside the table
  int32_t index = 0;
  int32_t value = 0;
  intptr_t ptr = 0;
  bool duringProcess = false;  // a process routine was running when it came
  bool nonZeroOpt = false;     // a module always passes opt = 0
  bool operator==(const HostRequest&) const = default;
};

// Never allocates once made, so that logging a request from inside a process routine is as
// cheap as the module's own work: entries past the capacity are counted but not kept.
class RequestLog {
 public:
  explicit RequestLog(size_t capacity);

  void add(const HostRequest& request);
  void clear();

  const std::vector<HostRequest>& entries() const { return kept; }
  std::vector<HostRequest> of(HostOpcode opcode) const;
  // Counted whether or not the entry was kept.
  int countOf(HostOpcode opcode) const;
  int64_t total() const { return totalCount; }

 private:
  static constexpr size_t countedOpcodes = 32;
  size_t capacity;
  std::vector<HostRequest> kept;
  std::array<int, countedOpcodes> counts{};
  int64_t totalCount = 0;
};

// The `value`s, or `index`es, of the requests with `opcode`, in order.
std::vector<int32_t> valuesOf(const std::vector<HostRequest>& requests, HostOpcode opcode);
std::vector<int32_t> indexesOf(const std::vector<HostRequest>& requests, HostOpcode opcode);

// "SetPinStatus", "GetPinCount", ... or "opcode N" for a code outside the table.
std::string requestName(HostOpcode opcode);
