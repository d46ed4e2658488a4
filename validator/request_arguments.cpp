/*
 * Judges a request's arguments against a table of what each opcode uses. The yes-or-no test and
 * the text consult the same table and apply the same four conditions, so a change to one belongs
 * in the other.
 */
#include "validator/request_arguments.h"

#include <cstdio>

namespace {

struct UsedArguments {
  bool index = false, value = false, ptr = false;
};

// False for a code outside the table.
bool usedBy(HostOpcode opcode, UsedArguments& used) {
  // With no default case, a compiler can warn when a new opcode is left out; at run time such a
  // code falls through to false.
  switch (opcode) {
    case HostOpcode::SetPinStatus: used = {true, true, true}; return true;  // pin, status, clock
    case HostOpcode::GetPinBuffer:
    case HostOpcode::GetBufferStartClock: used = {true, false, false}; return true;  // pin
    case HostOpcode::GetSampleClock:
    case HostOpcode::RequestIdle:
    case HostOpcode::GetPinCount:
    case HostOpcode::ProcessChanged: used = {}; return true;
  }
  return false;
}

}  // namespace

bool hasStrayArguments(const HostRequest& request) {
  UsedArguments used;
  if (!usedBy(request.opcode, used)) return false;
  // A non-zero opt is stray for each opcode in the table.
  return request.nonZeroOpt || (!used.index && request.index != 0) || (!used.value && request.value != 0) ||
         (!used.ptr && request.ptr != 0);
}

std::string strayArgumentsOf(const HostRequest& request) {
  UsedArguments used;
  if (!usedBy(request.opcode, used)) return "";
  // For GetPinBuffer with index 3 and value 2 the index is used, which leaves "value 2".
  std::string text;
  auto add = [&](const std::string& argument) { text += (text.empty() ? "" : ", ") + argument; };
  if (!used.index && request.index != 0) add("index " + std::to_string(request.index));
  if (!used.value && request.value != 0) add("value " + std::to_string(request.value));
  if (!used.ptr && request.ptr != 0) {
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "ptr %#llx", static_cast<unsigned long long>(request.ptr));
    add(pointer);
  }
  if (request.nonZeroOpt) add("an opt other than 0");
  return text;
}
