// Every request an instance's module sends, handed over as it comes while the tap lives. The
// host's log keeps only so many from one call and counts the rest, so a check that must hear
// each request (a status report that came last decides what a host holds) taps them instead
// of reading the log.
#pragma once

#include <functional>

#include "validator/harness_host.h"

class RequestTap {
 public:
  // `heard` runs inside the module's call, with the hook that stood before it first.
  RequestTap(HarnessHost& host, std::function<void(const HostRequest&)> heard);
  ~RequestTap();  // the host's hook back as it was
  RequestTap(const RequestTap&) = delete;
  RequestTap& operator=(const RequestTap&) = delete;

 private:
  HarnessHost& host;
  std::function<void(const HostRequest&)> previousHook;
};
