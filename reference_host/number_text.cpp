/*
 * Turns user-typed text into bounded numbers, and times into sample positions. Both readers accept
 * a text when the C parser stops exactly at its end, then check the range; the output argument is
 * written on success alone, so a caller's default survives a refusal.
 */
#include "reference_host/number_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>

std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

namespace {
// strtod skips leading blanks, so " 5" would pass the end-of-text check; it has to be refused
// here.
bool startsLikeANumber(const std::string& text) {
  return !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
}
std::string outOfRange(double low, double high) {
  return "must be between " + shortNumber(low) + " and " + shortNumber(high);
}
}  // namespace

bool readNumber(const std::string& text, double low, double high, double& number, std::string& error) {
  errno = 0;
  char* end = nullptr;
  // When the text is refused up front, `end` stays null and cannot equal the end of the text, so
  // the next check reports it, empty text included.
  const double parsed = startsLikeANumber(text) ? std::strtod(text.c_str(), &end) : 0.0;
  // strtod alone takes "1x" as 1 and "nan" or "inf" as numbers.
  if (end != text.c_str() + text.size() || std::isnan(parsed)) {
    error = "not a number";
    return false;
  }
  // Overflow such as "1e999" comes back as infinity and gets the range message, not "not a
  // number".
  if (errno == ERANGE || !std::isfinite(parsed) || parsed < low || parsed > high) {
    error = outOfRange(low, high);
    return false;
  }
  number = parsed;
  return true;
}

bool readWhole(const std::string& text, int64_t low, int64_t high, int64_t& number, std::string& error) {
  errno = 0;
  char* end = nullptr;
  // strtoll also skips leading blanks, hence the test of the first character. A lone "-" gets past
  // it, but converts nothing and leaves `end` at the start.
  const bool signOrDigit = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' ||
                                             text[0] == '+');
  const long long parsed = signOrDigit ? std::strtoll(text.c_str(), &end, 10) : 0;
  if (end != text.c_str() + text.size()) {
    error = "not a whole number";
    return false;
  }
  if (errno == ERANGE || parsed < low || parsed > high) {
    error = "must be between " + std::to_string(low) + " and " + std::to_string(high);
    return false;
  }
  number = parsed;
  return true;
}

bool samplePosition(double seconds, double sampleRateHz, int64_t endSample, int64_t& position) {
  const double exact = seconds * sampleRateHz;
  // Checked before the cast below, since converting an infinite or too large double to an integer
  // is undefined.
  if (!std::isfinite(exact) || exact < 0.0 || exact >= static_cast<double>(endSample)) return false;
  const double nearest = std::nearbyint(exact);
  // Decimal times rarely multiply out exactly: 0.07 × 44100 gives 3087.0000000000005.
  const double tolerance = 1e-9 * std::max(1.0, exact);
  position = static_cast<int64_t>(std::fabs(exact - nearest) <= tolerance ? nearest : std::ceil(exact));
  // Rounding up can reach the end: 99.5 with endSample 100 passes the first check but becomes 100,
  // so it is refused here.
  return position < endSample;
}
