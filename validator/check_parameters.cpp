#include "validator/check_parameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host_kit/round_trip_text.h"
#include "validator/check_helpers.h"

std::string numberText(double value) { return roundTripText(value); }

std::string floatText(float value) {
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string rangeText(int64_t first, int64_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + " to " + std::to_string(last);
}

std::string inputCountClassesText() {
  std::string text;
  for (size_t which = 0; which < firstOfInputCountClass.size(); ++which)
    text += (text.empty() ? "" : ", ") + rangeText(firstOfInputCountClass[which], lastOfInputCountClass[which]);
  return text;
}

std::string parametersText(const CheckParameters& parameters) {
  std::string text;
  for (const CheckParameter& parameter : parameters)
    text += (text.empty() ? "" : "; ") + parameter.name + ": " + parameter.value;
  return text;
}
