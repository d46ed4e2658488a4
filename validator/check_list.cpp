#include "validator/check_list.h"

#include "validator/interface_checks.h"

std::vector<Check> checksFor(const std::string& moduleLabel) {
  std::vector<Check> checks;
  addSurfaceChecks(checks);
  addProcessChecks(checks);
  addEventChecks(checks);
  addLifecycleChecks(checks);
  addStackChecks(checks);
  if (moduleLabel == multiplierLabel) {
    addMultiplierProductCheck(checks);
    addMultiplierStatusChecks(checks);
    addMultiplierEdgeChecks(checks);
  }
  return checks;
}
