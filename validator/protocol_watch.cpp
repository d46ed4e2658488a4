/*
 * Collects breaches of the calling protocol at two levels. An InstanceWatch keeps the first of
 * each kind for one instance, fed through seeRequest and seeRoutine, and breaches() turns them
 * into lines; watchBufferedInstance feeds one from a buffered instance's hooks. Apart from that, a
 * process-wide list behind a mutex holds the lines given to report until take empties it.
 */
#include "validator/protocol_watch.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "host_kit/buffered_instance.h"
#include "validator/protocol_rules.h"

namespace {

// Counted between two takes: a sixth distinct breach is dropped.
constexpr size_t keptBreaches = 5;

struct Breaches {
  std::mutex guard;
  std::vector<std::string> kept;
};

// Built at the first call, which C++ guards, so that first call may come from any thread.
Breaches& breaches() {
  static Breaches all;
  return all;
}

}  // namespace

namespace protocol_watch {

void report(const std::string& breach) {
  Breaches& all = breaches();
  std::lock_guard<std::mutex> lock(all.guard);
  if (all.kept.size() < keptBreaches && std::find(all.kept.begin(), all.kept.end(), breach) == all.kept.end())
    all.kept.push_back(breach);
}

std::vector<std::string> take() {
  Breaches& all = breaches();
  std::lock_guard<std::mutex> lock(all.guard);
  return std::exchange(all.kept, {});
}

}  // namespace protocol_watch

void InstanceWatch::seeRequest(const HostRequest& request, const char* underway) {
  // Only the first stray request is copied; its text waits for breaches(), so nothing is allocated
  // here.
  if (protocol_rules::hasStrayArguments(request) && strayArgumentCount++ == 0) firstStray = request;
  // Compared as text, so `underway` must be non-null and spell Open as momentName does.
  if (outsideOpen.empty() && std::strcmp(underway, momentName(HostMoment::Open)) != 0)
    outsideOpen = protocol_rules::openOnlyBreach(request, underway);
}

void InstanceWatch::seeRoutine(ProcessRoutine inBlock, ProcessRoutine followed, bool toldDuringCall,
                               const char* during) {
  // A later change never replaces the first one noted.
  if (inBlock == followed || !unnoticedRoutineChange.empty()) return;
  unnoticedRoutineChange = std::string("block.process changed during ") + during +
                           (toldDuringCall ? " after the ProcessChanged that told the host, which so read the old routine"
                                           : " without a ProcessChanged");
}

std::vector<std::string> InstanceWatch::breaches() const {
  std::vector<std::string> seen;
  if (strayArgumentCount > 0)
    seen.push_back("requests carried arguments their opcode does not use (opt 0 and zero in every other), the first " +
                   requestName(firstStray.opcode) + " with " + protocol_rules::strayArgumentsOf(firstStray));
  for (const std::string* breach : {&unnoticedRoutineChange, &outsideOpen})
    if (!breach->empty()) seen.push_back(*breach);
  return seen;
}

void watchBufferedInstance(InstanceWatch& watch, BufferedInstance& instance) {
  instance.host.onRequest = [&watch, &instance](const HostRequest& request) {
    watch.seeRequest(request, instance.underway);
  };
  // With `changesBefore` 2 and a count of 3 now, a ProcessChanged came during this call.
  instance.afterCall = [&watch, &instance](const char* during, int changesBefore) {
    if (instance.block == nullptr) return;
    watch.seeRoutine(instance.block->process, instance.host.followedRoutine,
                     instance.host.countOf(HostOpcode::ProcessChanged) > changesBefore, during);
  };
}
