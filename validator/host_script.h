// A host script: what a host does to a module library, one action per line, in a text a person
// can read and edit and a player can run again exactly. Parsing checks every bound, so that a
// script that parses is one the player can run; printing gives the text back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HostAction {
  enum class Kind {
    Make,      // makeModule for module `module`: the instance numbered by the makes before it
    Describe,  // DescribePin `index`, as the host asks
    Rate,      // SetSampleRate `rate`
    Block,     // SetBlockSize `size`
    Pins,      // the pin count GetPinCount answers from now on
    Input,     // every sample of the buffer at position `position` to `sample`, or with `ramp` a
               // straight line from `sample` at its first sample to `rampTo` at its last
    Open,
    Status,    // a PinStatusChange for position `position` to `status`, stamped `at`
    Process,   // the followed routine for [start, start + count)
    Close,
    Clock,  // the host's clocks: the next process call starts a block at clock `clock`
    Align,  // the instance's buffers `offset` samples past a 64-byte boundary
    Set,    // the fixed input at position `position` to `sample`, written into its variable
  };
  Kind kind = Kind::Open;
  int32_t instance = 0;
  int32_t line = 0;  // in the text it was read from; 0 for one built in code
  int32_t module = 0;
  int32_t index = 0;
  float rate = 0.0f;
  int32_t size = 0;
  int32_t pins = 0;
  int32_t position = 0;
  float sample = 0.0f;
  bool ramp = false;
  float rampTo = 0.0f;
  int32_t status = 0;
  int32_t at = 0;
  int32_t start = 0;
  int32_t count = 0;
  int64_t clock = 0;
  int32_t offset = 0;

  bool operator==(const HostAction&) const = default;
};

struct HostScript {
  // The comment lines before the first action (the failure the script shows), without "# ".
  std::vector<std::string> header;
  std::vector<HostAction> actions;
};

namespace host_script {

// Bounds every script keeps, so that replaying one stays quick and within its buffers.
inline constexpr int32_t mostLines = 100000;
inline constexpr int32_t mostLineChars = 1000;
inline constexpr int32_t mostInstances = 16;
inline constexpr int32_t mostPins = 64;
inline constexpr int32_t bufferSamples = 4096;  // every pin's buffer; a process range lies inside
inline constexpr int32_t mostBlockSize = 65536;
inline constexpr int32_t mostDescriptionIndex = 1024;
inline constexpr int32_t mostStatus = 1000000;
inline constexpr double leastRate = 1.0, mostRate = 10000000.0;
// A block's clock, with room for the block after it in what the pointer carrying a clock holds.
inline constexpr int64_t mostClock = (sizeof(intptr_t) > 4 ? int64_t{1} << 62 : int64_t{INT32_MAX}) - (1 << 20);
inline constexpr int32_t mostOffset = 15;  // samples past a 64-byte boundary

// The script in `text`, or nothing and `error` set to one line: "NAME:LINE: what was wrong
// (what is allowed)", with `name` as the text's name.
std::optional<HostScript> parse(const std::string& text, const std::string& name, std::string& error);

// The script as text, one action a line; parse() reads back the same actions.
std::string print(const HostScript& script);
// One action as its line, without the instance prefix.
std::string printAction(const HostAction& action);

}  // namespace host_script
