// What a check runs with (its input counts, call sizes, rounds, bounds), as name and value
// texts. A check's registration fills them from the constants its code runs with, so that
// `validate --list` (and its JSON) and the docs, which a test holds to that list, say what the
// code does and cannot drift from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CheckParameter {
  std::string name;
  std::string value;
};
using CheckParameters = std::vector<CheckParameter>;

// "1, 3, 4, 7", of any whole numbers.
template <typename Numbers>
std::string listText(const Numbers& values) {
  std::string text;
  for (const auto value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
  return text;
}
// "1.5", "44100", "1e-06": a whole number in full, any other in the shortest text that reads
// back as the value.
std::string numberText(double value);
// "5e-07", "-1.4e-45": the shortest text that reads back as the single-precision value.
std::string floatText(float value);
// "1 to 64".
std::string rangeText(int64_t first, int64_t last);
// "1, 2 to 8, 9 to 16, 17 to 64": the classes of input counts the sweeps cover.
std::string inputCountClassesText();
// "inputs: 1 to 64; calls: 10000", or empty for none.
std::string parametersText(const CheckParameters& parameters);
