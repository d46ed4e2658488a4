/*
 * Gathers distinct breach texts in one process-wide list behind a mutex, until a take empties it.
 */
#include "validator/protocol_watch.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

constexpr size_t keptBreaches = 5;

struct Breaches {
  std::mutex guard;
  std::vector<std::string> kept;
};

Breaches& breaches() {
  static Breaches all;
  return all;
}

}  // namespace

namespace protocol_watch {

void report(const std::string& breach) {
  Breaches& all = breaches();
  std::lock_guard<std::mutex> lock(all.guard);
  // Once the list is full, further breaches are dropped until the next take.
  if (all.kept.size() < keptBreaches && std::find(all.kept.begin(), all.kept.end(), breach) == all.kept.end())
    all.kept.push_back(breach);
}

std::vector<std::string> take() {
  Breaches& all = breaches();
  std::lock_guard<std::mutex> lock(all.guard);
  // Leaves `kept` empty, so a breach already taken can be reported anew.
  return std::exchange(all.kept, {});
}

}  // namespace protocol_watch
