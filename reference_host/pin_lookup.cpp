/*
 * Resolves the text a user typed to an index into the descriptions, scanning every name before
 * trying it as a number; `found` is written only on success.
 */
#include "reference_host/pin_lookup.h"

bool findDescription(const std::vector<DescribedPin>& descriptions, const std::string& pin, size_t& found,
                     std::string& error) {
  std::vector<size_t> named;
  for (size_t d = 0; d < descriptions.size(); ++d)
    if (descriptions[d].name == pin) named.push_back(d);
  if (named.size() > 1) {
    error = "the module names " + std::to_string(named.size()) + " pins so (" + std::to_string(named[0]) + ", " +
            std::to_string(named[1]) + (named.size() > 2 ? ", ..." : "") + "): give the index";
    return false;
  }
  if (named.size() == 1) {
    found = named[0];
    return true;
  }
  // At most nine digits keeps std::stoul in range, so it cannot throw: "007" gives 7, while "12"
  // with 12 pins falls through to the error.
  const bool digits = !pin.empty() && pin.size() <= 9 && pin.find_first_not_of("0123456789") == std::string::npos;
  if (digits && std::stoul(pin) < descriptions.size()) {
    found = std::stoul(pin);
    return true;
  }
  error = "the module has no pin " + std::string(digits ? "" : "named ") + "'" + pin + "' (modhost info lists them)";
  return false;
}
