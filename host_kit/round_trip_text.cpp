#include "host_kit/round_trip_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string roundTripText(double value) {
  char text[40];
  // Within int64's range every whole double prints exactly as digits.
  if (value == std::nearbyint(value) && std::fabs(value) < 9.2e18) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}
