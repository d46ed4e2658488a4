// One isolated operation, the way a command runs module code: a name, a typed request and
// result, each with its JSON form (`nlohmann::json toJson() const` and `static
// std::optional<T> fromJson(const nlohmann::json&)`), and the work that turns the one into the
// other in a child (host_kit/isolated_call.h). The result crosses back in the child's result
// record; on Windows, where the child is this executable started again, the request goes to it
// on its command line, and the child's side is the one hidden entry, runIsolatedChildEntry,
// which main calls before it reads its command line. That entry exists only under the
// handshake (host_kit/isolated_child.h): typed by a user, its option is an unknown one.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_kit/isolated_call.h"

// Registered once per operation name, at static initialisation: the work on a request's JSON
// form, giving the result's, or nothing for a request that is none of this operation's.
using IsolatedOperationRunner = std::function<std::optional<nlohmann::json>(const nlohmann::json& request)>;
void registerIsolatedOperation(const std::string& name, IsolatedOperationRunner runner);

// The arguments a Windows child is started with for `name` on `request`.
std::vector<std::string> isolatedOperationArguments(const std::string& name, const nlohmann::json& request);

// The child's side: when this process is a Windows child started for an operation, runs it and
// gives the exit code to end with; otherwise nothing, and the command line is the user's.
std::optional<int> runIsolatedChildEntry(int argc, char** argv);

template <class Request, class Result>
class IsolatedOperation {
 public:
  using Work = Result (*)(const Request& request);

  // The result, or how the child ended without one: a result that is none of this operation's
  // counts as a garbled record, and `unreadable` tells it from a record garbled on the way.
  struct Outcome {
    std::optional<Result> result;
    IsolatedOutcome ending;
    bool unreadable = false;
  };

  IsolatedOperation(std::string name, Work work) : name(std::move(name)), work(work) {
    registerIsolatedOperation(this->name, [work](const nlohmann::json& request) -> std::optional<nlohmann::json> {
      const std::optional<Request> decoded = Request::fromJson(request);
      if (!decoded) return std::nullopt;
      return work(*decoded).toJson();
    });
  }

  Outcome run(const Request& request, const IsolationLimits& limits, const IsolationHooks& hooks = {}) const {
    return outcomeOf(runIsolated([&] { return work(request).toJson(); }, limits,
                                 isolatedOperationArguments(name, request.toJson()), hooks));
  }

  // Each request in a child of its own, at most `atOnce` at a time (runIsolatedAtOnce), with
  // the hooks `hooksFor` gives for its place; `onEnded` hears each outcome as its child ends,
  // with the request's place and the child's seconds.
  void runAtOnce(const std::vector<Request>& requests, const IsolationLimits& limits,
                 const std::function<IsolationHooks(size_t request)>& hooksFor, size_t atOnce,
                 const std::function<void(size_t request, Outcome outcome, double seconds)>& onEnded) const {
    std::vector<IsolatedTask> tasks;
    tasks.reserve(requests.size());
    for (size_t k = 0; k < requests.size(); ++k) {
      const Request& request = requests[k];
      tasks.push_back({[work = work, &request] { return work(request).toJson(); }, limits,
                       isolatedOperationArguments(name, request.toJson()), hooksFor ? hooksFor(k) : IsolationHooks{}});
    }
    runIsolatedAtOnce(tasks, atOnce, [&](size_t k, IsolatedOutcome ending, double seconds) {
      onEnded(k, outcomeOf(std::move(ending)), seconds);
    });
  }

 private:
  Outcome outcomeOf(IsolatedOutcome ending) const {
    Outcome outcome{std::nullopt, std::move(ending)};
    if (outcome.ending.ending == IsolatedOutcome::Ending::Returned) {
      outcome.result = Result::fromJson(outcome.ending.result);
      if (!outcome.result) {
        outcome.unreadable = true;
        outcome.ending.ending = IsolatedOutcome::Ending::Garbled;
        outcome.ending.death = "a result that is no " + name + " result";
      }
    }
    return outcome;
  }

  std::string name;
  Work work;
};
