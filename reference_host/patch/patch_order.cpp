/*
 * Orders modules by repeatedly placing the first one whose feeders are all placed. When none is
 * left to place but modules remain, a walk back along their feeders finds a cycle for the message,
 * and the order is returned empty.
 */
#include "reference_host/patch/patch_order.h"

#include <algorithm>

namespace {

// A cycle among the modules not yet placed: each of them has a feeder among them, so walking from
// feeder to feeder comes back to a module already walked.
std::vector<size_t> cycleAmong(const std::vector<std::vector<size_t>>& feeders, const std::vector<bool>& placed) {
  // Needs at least one unplaced module, which the caller has made sure of.
  const size_t start = static_cast<size_t>(std::find(placed.begin(), placed.end(), false) - placed.begin());
  std::vector<size_t> walked;
  // The module count marks a module not yet walked, as no step reaches it.
  std::vector<size_t> stepOf(placed.size(), placed.size());
  size_t at = start;
  while (stepOf[at] == placed.size()) {
    stepOf[at] = walked.size();
    walked.push_back(at);
    for (size_t feeder : feeders[at])
      if (!placed[feeder]) {
        at = feeder;
        break;
      }
  }
  // Walked against the flow: reversed, it runs as the signal does.
  std::vector<size_t> cycle(walked.rbegin(), walked.rend() - static_cast<std::ptrdiff_t>(stepOf[at]));
  // Modules walked before the cycle are already dropped: 0, 1, 2 and back to 1 leaves {2, 1},
  // turned here to {1, 2}.
  std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
  return cycle;
}

}  // namespace

bool runningOrder(const PatchFile& patch, std::vector<size_t>& order, std::string& error) {
  const size_t count = patch.modules.size();
  std::vector<std::vector<size_t>> feeders(count);
  for (const PatchFileConnection& connection : patch.connections)
    if (connection.from.module) feeders[*connection.to.module].push_back(*connection.from.module);
  order.clear();
  std::vector<bool> placed(count, false);
  while (order.size() < count) {
    // Scanning from 0 again favours file order: if 2 feeds 0 and 1 is free, the order is 1, 2, 0.
    size_t next = 0;
    while (next < count && (placed[next] || std::any_of(feeders[next].begin(), feeders[next].end(),
                                                        [&placed](size_t feeder) { return !placed[feeder]; })))
      ++next;
    if (next == count) break;
    placed[next] = true;
    order.push_back(next);
  }
  if (order.size() == count) return true;

  const std::vector<size_t> cycle = cycleAmong(feeders, placed);
  std::string names;
  for (size_t m : cycle) names += patch.modules[m].name + " -> ";
  names += patch.modules[cycle.front()].name;
  // A module that feeds itself is a cycle of one, so the connection sought leads back to it.
  const size_t after = cycle.size() > 1 ? cycle[1] : cycle[0];
  PatchFilePlace place;
  for (const PatchFileConnection& connection : patch.connections)
    if (connection.from.module == cycle.front() && connection.to.module == after) {
      place = connection.from.place;
      break;
    }
  error = placeText(patch, place) + "a cycle: " + names + ": every module runs after those that feed it";
  order.clear();
  return false;
}
