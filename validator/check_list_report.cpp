#include "validator/check_list_report.h"

#include <nlohmann/json.hpp>

std::string checkListReport(const std::string& libraryPath, const std::vector<ListedModule>& modules) {
  nlohmann::json listed = nlohmann::json::array();
  for (const ListedModule& module : modules) {
    nlohmann::json checks = nlohmann::json::array();
    for (const Check& check : *module.checks) {
      nlohmann::json parameters = nlohmann::json::object();
      for (const CheckParameter& parameter : check.parameters) parameters[parameter.name] = parameter.value;
      checks.push_back({{"name", check.name},
                        {"kind", kindWord(check.kind)},
                        {"profile", check.profile},
                        {"summary", check.summary},
                        {"parameters", parameters}});
    }
    listed.push_back({{"index", module.index}, {"label", module.label}, {"checks", checks}});
  }
  const nlohmann::json report = {{"library", libraryPath}, {"modules", listed}};
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
