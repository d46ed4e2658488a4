/*
 * Chains a listener onto a host's request hook for as long as the tap lives.
 */
#include "validator/request_tap.h"

#include <utility>

RequestTap::RequestTap(HarnessHost& host, std::function<void(const HostRequest&)> heard)
    : host(host), previousHook(host.onRequest) {
  host.onRequest = [previous = previousHook, heard = std::move(heard)](const HostRequest& request) {
    if (previous) previous(request);
    heard(request);
  };
}

// Taps on one host must end in reverse order, or a stale hook returns.
RequestTap::~RequestTap() { host.onRequest = previousHook; }
