#include "host_kit/isolated_operation.h"

#include <map>

#include "host_kit/isolated_child.h"

namespace {

constexpr const char* entryOption = "--isolated-operation";

// Filled before main runs, read only after: no lock.
std::map<std::string, IsolatedOperationRunner>& operations() {
  static std::map<std::string, IsolatedOperationRunner> registered;
  return registered;
}

// What a child ends with when it cannot run what it was started for: no result, so the parent
// reports how it ended.
constexpr int noOperation = 3;

}  // namespace

void registerIsolatedOperation(const std::string& name, IsolatedOperationRunner runner) {
  operations()[name] = std::move(runner);
}

std::vector<std::string> isolatedOperationArguments(const std::string& name, const nlohmann::json& request) {
  return {entryOption, name, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::optional<int> runIsolatedChildEntry(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != entryOption || !isIsolatedChild()) return std::nullopt;
  prepareIsolatedChild();
  const auto operation = operations().find(argv[2]);
  if (operation == operations().end()) return noOperation;
  const nlohmann::json request = nlohmann::json::parse(argv[3], nullptr, false);
  if (request.is_discarded()) return noOperation;
  const std::optional<nlohmann::json> result = operation->second(request);
  if (!result) return noOperation;
  answerIsolated(*result);
  return 0;
}
