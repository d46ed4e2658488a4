// The label as a profile is chosen by: whole, terminated, and within maxLabelBytes.
#include <cstdio>

#include "host_kit/module_library.h"
#include "validator/check_list.h"
#include "validator/interface_checks.h"

namespace {

// Shown as the validator shows every text a library hands out: bytes outside printable ASCII
// as \xNN, so that a label cannot drive the terminal, and a long one cut with a note.
std::string shownLabel(const std::string& label) {
  constexpr size_t shownBytes = 64;
  std::string out;
  for (size_t at = 0; at < label.size() && at < shownBytes; ++at) {
    const unsigned char c = static_cast<unsigned char>(label[at]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  if (label.size() > shownBytes) out += "... (" + std::to_string(label.size() - shownBytes) + " more bytes)";
  return out;
}

void checkLabelEnd(CheckContext& context, const std::string& labelAtStart) {
  ModuleProperties properties{};
  if (context.library.getModuleProperties(context.moduleIndex, &properties) != 1 || properties.label == nullptr) {
    context.skip("getModuleProperties(" + std::to_string(context.moduleIndex) + ") gives no label");
    return;
  }
  const std::string label = boundedLabel(properties.label);
  const bool cut = label.size() >= maxLabelBytes;
  const std::string cutNote =
      cut ? ", with no terminator in " + std::to_string(maxLabelBytes) + " bytes (read as cut there)" : "";
  const std::string said = "label \"" + shownLabel(label) + "\"";
  if (!labelAtStart.empty() && label.size() > labelAtStart.size() && label.starts_with(labelAtStart))
    context.fail(said + " starts with the registered label \"" + shownLabel(labelAtStart) + "\" but goes on for " +
                 std::to_string(label.size() - labelAtStart.size()) + " more bytes" + cutNote +
                 ": a label written without its terminator?");
  else if (cut)
    context.fail(said + " has no terminator in " + std::to_string(maxLabelBytes) + " bytes: read as cut there");
}

}  // namespace

void addLabelCheck(std::vector<Check>& checks, const std::string& labelAtStart) {
  checks.push_back({"exports.label",
                    "the label does not run on past a registered one, and ends within " +
                        std::to_string(maxLabelBytes) + " bytes",
                    [labelAtStart](CheckContext& context) { checkLabelEnd(context, labelAtStart); },
                    CheckKind::Robustness});
}
