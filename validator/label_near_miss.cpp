/*
 * Sorts a label that narrowly misses a registered one into a kind of slip; the first test that
 * fits wins, so one extra last byte is RunsOn, not OneEdit.
 */
#include "validator/label_near_miss.h"

#include <algorithm>
#include <cctype>

namespace {

// tolower is undefined for negative values, hence the unsigned cast.
char lowered(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalButCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

// One byte inserted, deleted or replaced, or two neighbours swapped.
bool oneEditApart(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.size() - shorter.size() > 1) return false;
  // The strings must differ: for equal ones `at` reaches the end and compare from `at + 1` throws.
  size_t at = 0;
  while (at < shorter.size() && shorter[at] == longer[at]) ++at;
  // The longer one skips a byte: "Gin" and "Gain" part at 1, and "in" matches "in".
  if (shorter.size() != longer.size()) return shorter.compare(at, std::string::npos, longer, at + 1) == 0;
  if (shorter.compare(at + 1, std::string::npos, longer, at + 1) == 0) return true;
  return at + 1 < shorter.size() && shorter[at] == longer[at + 1] && shorter[at + 1] == longer[at] &&
         shorter.compare(at + 2, std::string::npos, longer, at + 2) == 0;
}

}  // namespace

std::optional<LabelMiss> labelMiss(const std::string& label, const std::string& registered) {
  // Half the registered length or less is no miss: against 10 bytes, 5 drop out and 6 go on.
  if (label == registered || registered.empty() || 2 * label.size() <= registered.size()) return std::nullopt;
  if (label.size() > registered.size() && label.starts_with(registered)) return LabelMiss::RunsOn;
  if (label.size() < registered.size() && registered.starts_with(label)) return LabelMiss::CutShort;
  if (equalButCase(label, registered)) return LabelMiss::OtherCase;
  if (oneEditApart(label, registered)) return LabelMiss::OneEdit;
  return std::nullopt;
}
