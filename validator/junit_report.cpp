// JUnit XML as CI systems read it. Texts a module handed over may be any bytes: what is not
// valid UTF-8, and the control characters XML 1.0 cannot carry at all, become U+FFFD.
#include <cstdint>
#include <cstdio>
#include <string>

#include "validator/report.h"

namespace {

constexpr const char* replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `text[at]`, or 0.
size_t validSequence(const std::string& text, size_t at) {
  // Reads with no bounds check of its own: `at` must be below text.size(), and later bytes are
  // read only once the length test has passed.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  size_t length;
  uint32_t code;
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so these fall
  // through to 0, as does a continuation byte (80 to BF) met where a lead byte belongs.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC, the
    // euro sign.
    code = (code << 6) | (byte(at + k) & 0x3F);
  }
  // Indexed by length, the least code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong; ED A0 80 gives 0xD800, a surrogate, and is refused
  // too.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code == 0xFFFE || code == 0xFFFF) return 0;  // not characters XML allows
  return length;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const size_t length = validSequence(text, at);
    if (length == 0) {
      out += replacement;
      // Only one byte is given up, so that a valid character right after a broken one survives. A
      // text ending in E2 82 yields two replacements.
      ++at;
      continue;
    }
    if (length == 1) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Written as references because a parser turns a literal line break or tab inside an
        // attribute into a space; the same escaping serves attributes and element text.
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        case '\r': out += "&#13;"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) out += replacement;
          else out += c;
      }
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Without a line break find() gives npos, and substr() then takes the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A testcase's ending beyond its name and time: nothing for a pass.
std::string ending(const CheckRun& run, bool strict) {
  // The line is cut before escaping: afterwards the line break would be "&#10;" and no longer
  // found.
  const std::string message = escaped(firstLine(run.message));
  const std::string whole = escaped(run.message);
  switch (run.result) {
    case CheckResult::Passed:
      return run.message.empty() ? "" : "      <system-out>" + whole + "</system-out>\n";
    case CheckResult::Skipped: return "      <skipped message=\"" + message + "\"/>\n";
    case CheckResult::Failed:
      return "      <failure type=\"failed\" message=\"" + message + "\">" + whole + "</failure>\n";
    case CheckResult::Crashed:
    // These two are <error>, not <failure>; counts() sorts results the same way, and the two must
    // change together or the totals contradict the testcases.
    case CheckResult::Timeout:
      return "      <error type=\"" + std::string(run.result == CheckResult::Crashed ? "crashed" : "timeout") +
             "\" message=\"" + message + "\">" + whole + "</error>\n";
    case CheckResult::Warning:
      // Under strict a warning becomes a failure, here and in counts(); otherwise its text is kept
      // as output of a passing testcase.
      if (strict) return "      <failure type=\"warning\" message=\"" + message + "\">" + whole + "</failure>\n";
      return "      <system-out>WARNING: " + whole + "</system-out>\n";
  }
  return "";
}

std::string testcase(const CheckRun& run, bool strict, bool withSeed) {
  std::string name = run.name;
  // Keeps runs of one check under different seeds apart by name.
  if (withSeed) name += " (seed " + std::to_string(run.seed) + ")";
  const std::string classname = run.profile.empty() ? kindWord(run.kind) : run.profile + "." + kindWord(run.kind);
  const std::string inner = ending(run, strict);
  std::string xml = "    <testcase name=\"" + escaped(name) + "\" classname=\"" + escaped(classname) + "\" time=\"" +
                    seconds(run.seconds) + "\"";
  xml += inner.empty() ? "/>\n" : ">\n" + inner + "    </testcase>\n";
  return xml;
}

// The counting attributes of a testsuite or of the whole: tests, failures, errors, skipped, time.
std::string counts(const std::vector<const CheckRun*>& runs, bool strict, ValidationTotals& totals) {
  int failures = 0, errors = 0;
  double total = 0.0;
  for (const CheckRun* run : runs) {
    // `totals` must arrive fresh, since the skipped count is read from it after the loop;
    // junitReport() also takes a suite's warnings from it.
    totals.add(*run);
    total += run->seconds;
    if (run->result == CheckResult::Failed || (strict && run->result == CheckResult::Warning)) ++failures;
    if (run->result == CheckResult::Crashed || run->result == CheckResult::Timeout) ++errors;
  }
  return " tests=\"" + std::to_string(runs.size()) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
         std::to_string(errors) + "\" skipped=\"" + std::to_string(totals.skipped) + "\" time=\"" + seconds(total) + "\"";
}

}  // namespace

std::string junitReport(const std::string& libraryPath, const std::vector<ReportedModule>& modules, uint32_t seed,
                        bool strict, const std::vector<CheckRun>& runs, bool withSeed) {
  // Pointers into `runs`, which stays unchanged for the whole call, so the runs are not copied.
  std::vector<const CheckRun*> all;
  for (const CheckRun& run : runs) all.push_back(&run);
  ValidationTotals allTotals;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"modhost validate\"" + counts(all, strict, allTotals) + ">\n";
  for (const ReportedModule& module : modules) {
    // Runs are matched by module index and keep their order. A run whose index is not among
    // `modules` still counts in the outer totals but appears in no suite.
    std::vector<const CheckRun*> mine;
    for (const CheckRun& run : runs)
      if (run.moduleIndex == module.index) mine.push_back(&run);
    ValidationTotals totals;
    // Comes before the properties are written, because this call fills `totals`.
    const std::string suiteCounts = counts(mine, strict, totals);
    // Named as the module calls itself; several modules of one library may share a label.
    std::string name = module.label.empty() ? libraryPath : module.label;
    if (modules.size() > 1) name = "module " + std::to_string(module.index) + ": " + name;
    xml += "  <testsuite name=\"" + escaped(name) + "\"" + suiteCounts + ">\n";
    xml += "    <properties>\n";
    xml += "      <property name=\"seed\" value=\"" + std::to_string(seed) + "\"/>\n";
    xml += "      <property name=\"library\" value=\"" + escaped(libraryPath) + "\"/>\n";
    xml += "      <property name=\"module\" value=\"" + std::to_string(module.index) + "\"/>\n";
    xml += "      <property name=\"strict\" value=\"" + std::string(strict ? "true" : "false") + "\"/>\n";
    xml += "      <property name=\"warnings\" value=\"" + std::to_string(totals.warnings) + "\"/>\n";
    xml += "    </properties>\n";
    for (const CheckRun* run : mine) xml += testcase(*run, strict, withSeed);
    xml += "  </testsuite>\n";
  }
  xml += "</testsuites>\n";
  return xml;
}
