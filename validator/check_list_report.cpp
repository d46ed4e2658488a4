#include "validator/check_list_report.h"

#include <nlohmann/json.hpp>

std::string checkListReport(const std::string& libraryPath, const std::vector<ListedModule>& modules) {
  // In the order the registration gives them, which is the order --list prints.
  using Ordered = nlohmann::ordered_json;
  Ordered listed = Ordered::array();
  for (const ListedModule& module : modules) {
    Ordered checks = Ordered::array();
    for (const Check& check : *module.checks) {
      Ordered parameters = Ordered::object();
      for (const CheckParameter& parameter : check.parameters) parameters[parameter.name] = parameter.value;
      checks.push_back({{"name", check.name},
                        {"kind", kindWord(check.kind)},
                        {"profile", check.profile},
                        {"summary", check.summary},
                        {"parameters", parameters}});
    }
    listed.push_back({{"index", module.index}, {"label", module.label}, {"checks", checks}});
  }
  const Ordered report = {{"library", libraryPath}, {"modules", listed}};
  return report.dump(2, ' ', false, Ordered::error_handler_t::replace) + "\n";
}
