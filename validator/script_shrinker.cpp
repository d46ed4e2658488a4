#include "validator/script_shrinker.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <initializer_list>
#include <sstream>
#include <type_traits>
#include <vector>

namespace script_shrinker {
namespace {

using Kind = HostAction::Kind;
using Clock = std::chrono::steady_clock;

// Enough words to name the check and what it saw, few enough that the numbers in a longer
// message (a sample's value, a count) do not make every smaller script a different failure.
constexpr int kindWords = 4;

// The script as parse() gives it back, line numbers and all, or nothing for one out of order.
std::optional<HostScript> reparsed(const std::vector<HostAction>& actions) {
  HostScript candidate;
  candidate.actions = actions;
  std::string error;
  return host_script::parse(host_script::print(candidate), "candidate", error);
}

// The actions without instance `gone`, the instances after it numbered one lower.
std::vector<HostAction> withoutInstance(const std::vector<HostAction>& actions, int32_t gone) {
  std::vector<HostAction> kept;
  for (HostAction action : actions) {
    if (action.instance == gone) continue;
    if (action.instance > gone) --action.instance;
    kept.push_back(action);
  }
  return kept;
}

// Simpler values for one action, simplest first. Each field's round values are ranked, and
// only those ranked before the one it holds are offered, so that shrinking never goes round in
// a circle; a value that is none of them is also offered halved (rounded, for a sample).
std::vector<HostAction> simplerValues(const HostAction& action) {
  std::vector<HostAction> simpler;
  auto offer = [&](auto HostAction::*field, std::initializer_list<decltype(action.*field + 0)> round, bool halve) {
    using Value = decltype(action.*field + 0);
    const Value held = action.*field;
    auto add = [&](Value value) {
      HostAction changed = action;
      changed.*field = value;
      simpler.push_back(changed);
    };
    for (Value value : round) {
      if (value == held) return;
      add(value);
    }
    if (!halve) return;
    if constexpr (std::is_floating_point_v<Value>) {
      if (std::isfinite(held) && std::round(held) != held) add(std::round(held));
    } else if (held / 2 != held) {
      add(held / 2);
    }
  };
  switch (action.kind) {
    case Kind::Make: offer(&HostAction::module, {0}, false); break;
    case Kind::Describe: offer(&HostAction::index, {0}, false); break;
    case Kind::Rate: offer(&HostAction::rate, {44100.0f}, false); break;
    case Kind::Block: offer(&HostAction::size, {64, 1}, true); break;
    case Kind::Pins: offer(&HostAction::pins, {3, 2, 1, 0}, false); break;
    case Kind::Input:
      offer(&HostAction::ramp, {false}, false);
      offer(&HostAction::sample, {0.0f, 1.0f, 0.5f}, true);
      if (action.ramp) offer(&HostAction::rampTo, {0.0f, 1.0f, 0.5f}, true);
      break;
    case Kind::Clock: offer(&HostAction::clock, {0}, true); break;
    case Kind::Align: offer(&HostAction::offset, {0, 1}, false); break;
    case Kind::Status:
      offer(&HostAction::at, {0}, true);
      offer(&HostAction::status, {0, 1, 2}, false);
      offer(&HostAction::position, {1}, false);
      break;
    case Kind::Process:
      offer(&HostAction::start, {0}, true);
      offer(&HostAction::count, {0, 1, 64}, true);
      break;
    case Kind::Set: offer(&HostAction::sample, {0.0f, 1.0f}, true); break;
    case Kind::Open:
    case Kind::Close: break;
  }
  return simpler;
}

class Shrinker {
 public:
  Shrinker(const HostScript& script, const std::string& failure, const Run& run, double seconds)
      : run(run), kind(failureKind(failure)), deadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                                         std::chrono::duration<double>(seconds))) {
    best.script = script;
    best.failure = failure;
  }

  Shrunk shrink() {
    fewerInstances();
    for (bool smaller = true; smaller && inTime();) {
      smaller = fewerActions();
      smaller = simplerActions() || smaller;
    }
    best.script.header.clear();
    return best;
  }

 private:
  bool inTime() const { return Clock::now() < deadline; }

  // Keeps `actions` when they parse and fail alike.
  bool tryActions(const std::vector<HostAction>& actions) {
    if (!inTime() || actions.empty()) return false;
    const std::optional<HostScript> candidate = reparsed(actions);
    if (!candidate) return false;
    ++best.runs;
    const std::string failure = run(*candidate);
    if (failure.empty() || failureKind(failure) != kind) return false;
    best.script = *candidate;
    best.failure = failure;
    return true;
  }

  void fewerInstances() {
    for (int32_t instance = 0;; ++instance) {
      bool any = false;
      for (const HostAction& action : best.script.actions) any = any || action.instance == instance;
      if (!any) return;
      if (tryActions(withoutInstance(best.script.actions, instance))) --instance;
    }
  }

  // Chunks of halving size, then single actions, each left out while the failure stays.
  bool fewerActions() {
    bool smaller = false;
    for (size_t chunk = best.script.actions.size() / 2; chunk >= 1 && inTime(); chunk /= 2) {
      for (size_t from = 0; from < best.script.actions.size();) {
        std::vector<HostAction> actions = best.script.actions;
        const size_t to = std::min(from + chunk, actions.size());
        actions.erase(actions.begin() + static_cast<std::ptrdiff_t>(from), actions.begin() + static_cast<std::ptrdiff_t>(to));
        if (tryActions(actions)) {
          smaller = true;
        } else {
          from += chunk;
        }
        if (!inTime()) break;
      }
    }
    return smaller;
  }

  bool simplerActions() {
    bool simpler = false;
    for (size_t k = 0; k < best.script.actions.size() && inTime(); ++k)
      for (const HostAction& changed : simplerValues(best.script.actions[k])) {
        std::vector<HostAction> actions = best.script.actions;
        actions[k] = changed;
        if (tryActions(actions)) {
          simpler = true;
          break;
        }
      }
    return simpler;
  }

  const Run& run;
  const std::string kind;
  const Clock::time_point deadline;
  Shrunk best;
};

}  // namespace

std::string failureKind(const std::string& failure) {
  std::string what = failure;
  // "line 7 (process start=0 count=512): what", "the end: what"
  if (what.rfind("line ", 0) == 0) {
    const size_t close = what.find("): ");
    if (close != std::string::npos) what.erase(0, close + 3);
  } else if (what.rfind("the end: ", 0) == 0) {
    what.erase(0, 9);
  }
  std::string masked;
  for (char c : what) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit || masked.empty() || masked.back() != '#') masked += digit ? '#' : c;
  }
  std::istringstream words(masked);
  std::string kind;
  int count = 0;
  for (std::string word; count < kindWords && words >> word; ++count) kind += (kind.empty() ? "" : " ") + word;
  return kind;
}

Shrunk shrink(const HostScript& script, const std::string& failure, const Run& run, double seconds) {
  return Shrinker(script, failure, run, seconds).shrink();
}

}  // namespace script_shrinker
