// The label as a profile is chosen by: whole, no near miss of a registered one, terminated, and
// within maxLabelBytes.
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

// What a slip of each kind suggests the module meant.
std::string missSaid(const std::string& label, const LabelNearMiss& nearMiss) {
  const std::string registered = "the registered label \"" + shownLabel(nearMiss.registered) + "\"";
  switch (nearMiss.miss) {
    case LabelMiss::RunsOn:
      return "starts with " + registered + " but goes on for " +
             std::to_string(label.size() - nearMiss.registered.size()) + " more bytes";
    case LabelMiss::CutShort: {
      const size_t missing = nearMiss.registered.size() - label.size();
      return "is " + registered + " cut short by " + std::to_string(missing) + (missing == 1 ? " byte" : " bytes");
    }
    case LabelMiss::OtherCase:
      return "differs from " + registered + " only in case";
    case LabelMiss::OneEdit:
      return "is one edit away from " + registered;
  }
  return "misses " + registered;
}

void checkLabel(CheckContext& context) {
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
  const std::optional<LabelNearMiss> nearMiss = registeredNearMiss(label);
  if (nearMiss && nearMiss->miss == LabelMiss::RunsOn)
    context.fail(said + " " + missSaid(label, *nearMiss) + cutNote + ": a label written without its terminator?");
  else if (nearMiss)
    context.fail(said + " " + missSaid(label, *nearMiss) + cutNote +
                 ": judged without that profile's checks unless --profile names it");
  else if (cut)
    context.fail(said + " has no terminator in " + std::to_string(maxLabelBytes) + " bytes: read as cut there");
}

}  // namespace

void addLabelCheck(std::vector<Check>& checks) {
  checks.push_back({"exports.label",
                    "the label misses no registered one by a slip (running on past it, cut short, one edit away, "
                    "another case), and ends within " +
                        std::to_string(maxLabelBytes) + " bytes",
                    checkLabel, CheckKind::Robustness});
  checks.back().parameters = {{"label read within", std::to_string(maxLabelBytes) + " bytes"}};
}
