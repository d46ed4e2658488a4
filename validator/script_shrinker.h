// Shrinks a failing host script to a shorter one that fails the same way: delta debugging over
// its actions (whole instances, then chunks, then single actions), then each value toward a
// simpler one (smaller counts, rounder numbers). Every candidate is a script that parses, so
// the order stays legal; the result is the last one that still failed alike.
#pragma once

#include <functional>
#include <string>

#include "validator/host_script.h"

namespace script_shrinker {

// How a script ran: "" when it passed, else the player's one-line failure.
using Run = std::function<std::string(const HostScript& script)>;

// The kind of a failure, for telling whether a smaller script fails the same way: its text
// without the line it came at, numbers masked, the first few words.
std::string failureKind(const std::string& failure);

struct Shrunk {
  HostScript script;
  std::string failure;  // what `script` failed with
  int runs = 0;
};

// `script` failed with `failure`; shrinks it for at most `seconds`.
Shrunk shrink(const HostScript& script, const std::string& failure, const Run& run, double seconds);

}  // namespace script_shrinker
