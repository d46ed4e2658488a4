// What a script generator knows of the module it draws for, as the module describes itself: at
// each pin count a host may give it, where its audio inputs are and which fixed inputs a host
// can write there, with values to write. A fuzzing child describes the module once and hands
// this to the generator, so that the scripts it draws fill inputs the module has, and its
// parent, which runs no module code, draws the same scripts from the same shape.
#pragma once

#include <cstdint>
#include <vector>

#include "host_kit/pin_layout.h"

struct FixedInputShape {
  int32_t position = 0;
  std::vector<float> values;  // its type holds each: the described default first, then others

  bool operator==(const FixedInputShape&) const = default;
};

struct PinsShape {
  std::vector<int32_t> audioInputs;  // positions, in order
  std::vector<FixedInputShape> fixedInputs;

  bool operator==(const PinsShape&) const = default;
};

struct ModuleShape {
  std::vector<PinsShape> atPinCount;  // by pin count, 0 to host_script::mostPins

  // The shape at `pins`; none past the table.
  const PinsShape& at(int32_t pins) const;

  // As the harness lays out an instance of these descriptions at each pin count.
  static ModuleShape of(const std::vector<DescribedPin>& descriptions);
  // An output first and a repeating audio input after it, as the multiplier describes itself:
  // what a generator draws for when told nothing of the module.
  static ModuleShape outputThenInputs();

  bool operator==(const ModuleShape&) const = default;
};
