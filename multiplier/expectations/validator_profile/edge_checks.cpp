// The multiplier's answers to requests outside the contract: every row of its table of edge
// behaviours, each on a fresh instance of the module under test.
#include "multiplier/expectations/edge_behaviours.h"
#include "multiplier/expectations/validator_profile/profile_checks.h"

namespace {

void checkEdges(CheckContext& context) {
  for (const EdgeBehaviour& behaviour : edgeBehaviours()) {
    context.during(std::string("\"") + behaviour.name + "\"");
    if (const std::string differences = runEdgeBehaviour(context.library.makeModule, context.moduleIndex, behaviour); !differences.empty())
      context.fail(std::string(behaviour.name) + ": " + differences);
  }
}

}  // namespace

void addMultiplierEdgeChecks(std::vector<Check>& checks) {
  checks.push_back({"multiplier.edges",
                    "kinds other than 1 refused, the order of requests at Open, pin counts that change during it; events naming no "
                    "pin, empty process calls and unreadable constant values are harmless",
                    checkEdges, CheckKind::Robustness});
}
