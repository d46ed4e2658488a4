/*
 * Builds CLI11 validators that hand an option's text to the shared number readers and return an
 * empty string to accept it, or the complaint to refuse it.
 */
#include "tools/modhost/number_options.h"

#include "reference_host/number_text.h"

namespace {
std::string complaint(const std::string& text, const std::string& reason) {
  // A reason starting with "not " needs "is" before it; others follow the bare text.
  return reason.rfind("not ", 0) == 0 ? "'" + text + "' is " + reason : text + " " + reason;
}
}  // namespace

CLI::Validator numberBetween(double low, double high) {
  // The bounds are captured by value because the validator outlives this call.
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        double number = 0;
        std::string reason;
        return readNumber(text, low, high, number, reason) ? std::string() : complaint(text, reason);
      },
      "NUMBER in [" + shortNumber(low) + ", " + shortNumber(high) + "]");
}

CLI::Validator wholeBetween(int64_t low, int64_t high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        int64_t number = 0;
        std::string reason;
        return readWhole(text, low, high, number, reason) ? std::string() : complaint(text, reason);
      },
      "INT in [" + std::to_string(low) + ", " + std::to_string(high) + "]");
}
