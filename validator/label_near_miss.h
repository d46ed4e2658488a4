// How a module's label can miss a registered profile's label by a slip: running on past it (a
// terminator left out), cut short, one byte added, dropped, changed or two swapped, or another
// case. A module that misses so is the profile's module under a label that turns its checks
// off, which a run says rather than judging it by the interface alone.
#pragma once

#include <optional>
#include <string>

enum class LabelMiss { RunsOn, CutShort, OneEdit, OtherCase };

struct LabelNearMiss {
  std::string registered;
  LabelMiss miss;
};

// How `label` misses `registered`, if by a slip; none when they are equal or far apart. A
// label that keeps no more than half of the registered one's bytes misses by more than a slip.
std::optional<LabelMiss> labelMiss(const std::string& label, const std::string& registered);

