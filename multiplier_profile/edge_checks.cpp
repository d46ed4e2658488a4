// The multiplier's table of edge behaviours, split by what a row holds the module to: the rows a
// host keeping the interface can meet are the profile's own rules and fail the run; the rows of
// a host leaving it only warn. Each row runs on a fresh instance in a child of its own.
#include <algorithm>
#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "host_kit/isolated_call.h"
#include "multiplier_profile/edge_behaviours.h"
#include "multiplier_profile/profile_checks.h"
#include "validator/protocol_watch.h"

namespace {

// Every row takes milliseconds; the limit only has to tell a hang from a slow machine, and the
// hardening rows of a module that hangs in each must still end within the check's own limit.
constexpr unsigned rowSeconds = 3;

// How a row's child that gave no result ended, in the words the check's message uses.
std::string deathOfRow(const IsolatedOutcome& outcome) {
  switch (outcome.ending) {
    case IsolatedOutcome::Ending::Crashed: return "crashed: " + outcome.death;
    case IsolatedOutcome::Ending::TimedOut: return "hung (" + outcome.death + ")";
    case IsolatedOutcome::Ending::Exited: return "ended with " + outcome.death + " before giving a result";
    default: return outcome.death;
  }
}

// The child is forked from the check's own child, which has the library loaded already, so it
// loads nothing. Windows has no fork, and runIsolated without child arguments runs the row here:
// there a crash in one row ends the whole check, as the check's child reports it, and the rows
// after it go unrun. The row's instance is watched as the harness's are; what the watch saw
// comes back with the result and goes to the check's own watch, naming the row.
std::string runRowIsolated(CheckContext& context, const EdgeBehaviour& behaviour) {
  const auto row = [&] {
#if !defined(_WIN32)
    // A row's child outlives the check's child when that one is ended for taking too long; the
    // alarm ends a hung row then, after the check's child would have ended it.
    alarm(rowSeconds + 2);
#endif
    InstanceWatch watch;
    const std::string differences =
        runEdgeBehaviour(context.library.makeModule, context.moduleIndex, behaviour,
                         [&watch](BufferedInstance& instance) { watchBufferedInstance(watch, instance); });
    return nlohmann::json{{"differences", differences}, {"breaches", watch.breaches()}};
  };
  // What the module prints goes on to the check's child's output, where the validator hears it.
  const auto passOn = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  const IsolatedOutcome outcome = runIsolated(row, {rowSeconds, false}, {}, {passOn, nullptr});
  if (outcome.ending != IsolatedOutcome::Ending::Returned) return deathOfRow(outcome);
  const auto differences = outcome.result.find("differences");
  if (differences == outcome.result.end() || !differences->is_string()) return "gave a result that is no row's result";
  if (const auto breaches = outcome.result.find("breaches"); breaches != outcome.result.end() && breaches->is_array())
    for (const auto& breach : *breaches)
      if (breach.is_string()) protocol_watch::report(std::string(behaviour.name) + ": " + breach.get<std::string>());
  return differences->get<std::string>();
}

void checkRowsOfKind(CheckContext& context, EdgeKind kind) {
  for (const EdgeBehaviour& behaviour : edgeBehaviours()) {
    if (behaviour.kind != kind) continue;
    context.during(std::string("\"") + behaviour.name + "\"");
    if (const std::string outcome = runRowIsolated(context, behaviour); !outcome.empty())
      context.fail(std::string(behaviour.name) + ": " + outcome);
  }
}

}  // namespace

CheckParameters rowParameters(EdgeKind kind) {
  const auto rows = std::count_if(edgeBehaviours().begin(), edgeBehaviours().end(),
                                  [kind](const EdgeBehaviour& behaviour) { return behaviour.kind == kind; });
  return {{"rows", std::to_string(rows)}, {"seconds per row", std::to_string(rowSeconds)}};
}

void addMultiplierEdgeChecks(std::vector<Check>& checks) {
  checks.push_back({"multiplier.contract-edges",
                    "the order of requests at Open, Open again, Close before Open, kinds other than 1 refused, process "
                    "before Open writing nothing, clocks that wrap",
                    [](CheckContext& context) { checkRowsOfKind(context, EdgeKind::Contract); }, CheckKind::Profile});
  checks.back().parameters = rowParameters(EdgeKind::Contract);
  checks.push_back({"multiplier.edges",
                    "pin counts that change during Open or are out of range; events naming no pin, empty process calls, "
                    "odd statuses and block sizes, and unreadable constant values are harmless",
                    [](CheckContext& context) { checkRowsOfKind(context, EdgeKind::Hardening); },
                    CheckKind::Robustness});
  checks.back().parameters = rowParameters(EdgeKind::Hardening);
}
