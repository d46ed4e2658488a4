#include "fuzz/script_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

namespace script_decoder {
namespace {

using Kind = HostAction::Kind;

// What an action's first byte chooses, process calls and statuses the most often.
constexpr Kind kinds[] = {Kind::Make,    Kind::Describe, Kind::Rate,    Kind::Block,   Kind::Pins,   Kind::Input,
                          Kind::Input,   Kind::Open,     Kind::Status,  Kind::Status,  Kind::Process, Kind::Process,
                          Kind::Process, Kind::Process,  Kind::Close,   Kind::Clock,   Kind::Align,
                          Kind::Set};
// A field's byte that says its value follows whole, in four bytes (eight for a clock), least
// significant first.
constexpr uint8_t literal = 0xFF;

// The values of each field a module tends to break on.
constexpr float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f, 8000.0f, 22050.0f, 1.0f, 10000000.0f};
constexpr int32_t blockSizes[] = {64, 1, 2, 7, 32, 128, 256, 512, 1000, 1024, 4096, 65536};
constexpr int32_t pinCounts[] = {3, 3, 3, 0, 1, 2, 4, 5, 8, 9, 17, 33, 64};
constexpr int32_t statuses[] = {0, 1, 2, 3, 0, 1, 2, 1000000};
// Block clocks where a 32-bit count, a signed one, or a float's mantissa runs out.
constexpr int64_t clocks[] = {0, int64_t{1} << 20, (int64_t{1} << 24) - 64, (int64_t{1} << 31) - 1024,
                              (int64_t{1} << 32) - 1024, int64_t{1} << 40, host_script::mostClock};
constexpr float samples[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.0e-42f /* subnormal */,
                             std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 3.0e38f /* two overflow */, 1.0e-20f, 10.0f};
// A fixed input's values: its likely default, the ends of a gain, a whole number, a tiny one.
constexpr float fixedValues[] = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1000.0f, 0.125f, 1.0e-30f};

template <class T, size_t N>
T from(const T (&palette)[N], uint8_t code) {
  return palette[code % N];
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes(bytes) {}
  bool empty() const { return at >= bytes.size(); }
  // Past the end every byte reads 0, so that a cut input still means its last action.
  uint8_t byte() { return at < bytes.size() ? bytes[at++] : 0; }
  uint64_t word(int bytes = 4) {
    uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= uint64_t{byte()} << (8 * k);
    return value;
  }
  // A whole number from `least` to `most`: a palette value for a code, or the literal's.
  template <class Palette>
  int32_t whole(int64_t least, int64_t most, Palette palette) {
    return static_cast<int32_t>(wide(least, most, palette, 4));
  }
  template <class Palette>
  int64_t wide(int64_t least, int64_t most, Palette palette, int bytes = 8) {
    const uint8_t code = byte();
    const int64_t value = code == literal ? least + static_cast<int64_t>(word(bytes) % static_cast<uint64_t>(most - least + 1))
                                          : static_cast<int64_t>(palette(code));
    return std::clamp(value, least, most);
  }
  template <class Palette>
  float real(Palette palette) {
    const uint8_t code = byte();
    return code == literal ? std::bit_cast<float>(static_cast<uint32_t>(word())) : palette(code);
  }

 private:
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

// What the decoder and the encoder both follow of each instance.
struct Instance {
  int32_t pins = 3;   // what its buffers are laid out for: the count at its first Open
  int32_t block = 0;  // the last block size set, 0 before any
  int32_t clock = 0;  // where the next call starts
  bool opened = false, closed = false;
};

class Session {
 public:
  std::vector<int32_t> live() const {
    std::vector<int32_t> numbers;
    for (size_t k = 0; k < instances.size(); ++k)
      if (!instances[k].closed) numbers.push_back(static_cast<int32_t>(k));
    return numbers;
  }
  bool canMake() const { return instances.size() < static_cast<size_t>(mostInstances); }
  int32_t make() {
    instances.emplace_back();
    return static_cast<int32_t>(instances.size()) - 1;
  }
  Instance& operator[](int32_t number) { return instances[static_cast<size_t>(number)]; }

  // What an action does to the instance's state, once its fields are read.
  void after(const HostAction& action) {
    Instance& instance = (*this)[action.instance];
    if (action.kind == Kind::Pins && !instance.opened) instance.pins = action.pins;
    if (action.kind == Kind::Block) instance.block = action.size;
    if (action.kind == Kind::Open) instance.opened = true;
    if (action.kind == Kind::Close) instance.closed = true;
    if (action.kind == Kind::Process) instance.clock = action.start + action.count;
  }

 private:
  std::vector<Instance> instances;
};

float finiteRate(float rate) {
  if (std::isnan(rate)) return 44100.0f;
  return std::clamp(rate, static_cast<float>(host_script::leastRate), static_cast<float>(host_script::mostRate));
}

// A value a fixed input is set to is finite: what the bytes give otherwise is 0.
float finiteValue(float value) { return std::isfinite(value) ? value : 0.0f; }

float scriptSample(float sample) {
  // A script spells every NaN alike.
  return std::isnan(sample) ? std::numeric_limits<float>::quiet_NaN() : sample;
}

void readFields(Reader& reader, HostAction& action, Instance& instance) {
  const int32_t pins = instance.pins;
  const int32_t bufferSamples = host_script::bufferSamples;
  switch (action.kind) {
    case Kind::Describe:
      action.index = reader.whole(-1, host_script::mostDescriptionIndex, [&](uint8_t code) { return code % (pins + 3) - 1; });
      break;
    case Kind::Rate: action.rate = finiteRate(reader.real([](uint8_t code) { return from(rates, code); })); break;
    case Kind::Block:
      action.size = reader.whole(1, host_script::mostBlockSize, [](uint8_t code) { return from(blockSizes, code); });
      break;
    case Kind::Pins:
      action.pins = reader.whole(0, host_script::mostPins, [](uint8_t code) { return from(pinCounts, code); });
      break;
    case Kind::Input:
      // The inputs of a module with its output first: positions 1 to pins - 1.
      action.position = reader.whole(0, host_script::mostPins - 1, [&](uint8_t code) {
        return pins >= 2 ? 1 + code % (pins - 1) : code % host_script::mostPins;
      });
      // One value in every sample, or now and then a ramp across the buffer.
      action.ramp = reader.byte() % 4 == 3;
      action.sample = scriptSample(reader.real([](uint8_t code) { return from(samples, code); }));
      if (action.ramp) action.rampTo = scriptSample(reader.real([](uint8_t code) { return from(samples, code); }));
      break;
    case Kind::Set:
      // The fixed inputs of a module with its output first and an audio input after it: from
      // position 2 on, mostly.
      action.position = reader.whole(0, host_script::mostPins - 1, [&](uint8_t code) {
        return pins >= 3 ? 2 + code % (pins - 2) : code % host_script::mostPins;
      });
      action.sample = finiteValue(reader.real([](uint8_t code) { return from(fixedValues, code); }));
      break;
    case Kind::Clock:
      action.clock = reader.wide(0, host_script::mostClock, [](uint8_t code) { return from(clocks, code); });
      break;
    case Kind::Align:
      action.offset = reader.whole(0, host_script::mostOffset, [](uint8_t code) { return code % 4 == 0 ? code / 4 : 0; });
      break;
    case Kind::Status:
      // Mostly a position the instance holds; now and then one past them.
      action.position = reader.whole(0, host_script::mostPins - 1, [&](uint8_t code) {
        return code % 8 == 7 ? code / 8 : code % std::max(pins, 1);
      });
      action.status = reader.whole(0, host_script::mostStatus, [](uint8_t code) { return from(statuses, code); });
      // Stamped at 0, inside the next call, or anywhere in the buffers.
      action.at = reader.whole(0, bufferSamples, [&](uint8_t code) {
        return code % 4 == 0 ? 0 : code % 4 == 3 ? code * 16 : instance.clock + code % 64;
      });
      break;
    case Kind::Process: {
      const int32_t block = instance.block > 0 ? std::min(instance.block, bufferSamples) : 64;
      // Mostly the next block; from the buffers' start again once no block is left in them.
      action.start = reader.whole(0, bufferSamples, [&](uint8_t code) {
        return code % 6 == 5 || instance.clock + block > bufferSamples ? 0 : instance.clock;
      });
      action.count = reader.whole(0, bufferSamples - action.start, [&](uint8_t code) -> int64_t {
        switch (code % 8) {
          case 0: return 0;
          case 1: return 1 + code / 8 % 16;
          case 2: return 1 + code / 8 % block;
          case 3: return bufferSamples;  // longer than most blocks, cut to the buffers
          default: return block;
        }
      });
      break;
    }
    default: break;  // no fields
  }
}

// The fields of an action, each as its literal.
void writeFields(std::vector<uint8_t>& bytes, const HostAction& action) {
  auto word = [&](uint64_t value, int size = 4) {
    bytes.push_back(literal);
    for (int k = 0; k < size; ++k) bytes.push_back(static_cast<uint8_t>(value >> (8 * k)));
  };
  auto whole = [&](int32_t value, int32_t least) { word(static_cast<uint32_t>(value - least)); };
  switch (action.kind) {
    case Kind::Describe: whole(action.index, -1); break;
    case Kind::Rate: word(std::bit_cast<uint32_t>(action.rate)); break;
    case Kind::Block: whole(action.size, 1); break;
    case Kind::Pins: whole(action.pins, 0); break;
    case Kind::Input:
      whole(action.position, 0);
      bytes.push_back(action.ramp ? 3 : 0);
      word(std::bit_cast<uint32_t>(scriptSample(action.sample)));
      if (action.ramp) word(std::bit_cast<uint32_t>(scriptSample(action.rampTo)));
      break;
    case Kind::Set:
      whole(action.position, 0);
      word(std::bit_cast<uint32_t>(action.sample));
      break;
    case Kind::Clock: word(static_cast<uint64_t>(action.clock), 8); break;
    case Kind::Align: whole(action.offset, 0); break;
    case Kind::Status:
      whole(action.position, 0);
      whole(action.status, 0);
      whole(action.at, 0);
      break;
    case Kind::Process:
      whole(action.start, 0);
      whole(action.count, 0);
      break;
    default: break;
  }
}

uint8_t kindCode(Kind kind) {
  return static_cast<uint8_t>(std::find(std::begin(kinds), std::end(kinds), kind) - std::begin(kinds));
}

}  // namespace

HostScript decode(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  Session session;
  HostScript script;
  while (!reader.empty() && script.actions.size() < static_cast<size_t>(mostActions)) {
    HostAction action;
    action.kind = from(kinds, reader.byte());
    const std::vector<int32_t> live = session.live();
    if (action.kind == Kind::Make || live.empty()) {
      if (!session.canMake()) {
        if (live.empty()) break;  // every instance there may be is closed
        continue;
      }
      action.kind = Kind::Make;
      action.instance = session.make();
      script.actions.push_back(action);
      continue;
    }
    action.instance = live[reader.byte() % live.size()];
    Instance& instance = session[action.instance];
    if (action.kind == Kind::Process && !instance.opened) action.kind = Kind::Open;  // a host opens before it calls
    readFields(reader, action, instance);
    session.after(action);
    script.actions.push_back(action);
  }
  HostAction make;
  make.kind = Kind::Make;
  if (script.actions.empty()) script.actions.push_back(make);
  // The script as its text reads: numbered lines, and every value as printing spells it.
  std::string error;
  if (std::optional<HostScript> printed = host_script::parse(host_script::print(script), "decoded", error))
    return *printed;
  make.line = 1;
  return HostScript{{}, {make}};
}

std::optional<std::vector<uint8_t>> encode(const HostScript& script) {
  if (script.actions.size() > static_cast<size_t>(mostActions)) return std::nullopt;
  Session session;
  std::vector<uint8_t> bytes;
  for (const HostAction& action : script.actions) {
    const uint8_t code = kindCode(action.kind);
    if (code >= std::size(kinds)) return std::nullopt;
    bytes.push_back(code);
    if (action.kind == Kind::Make) {
      if (!session.canMake() || action.module != 0) return std::nullopt;
      session.make();
      continue;
    }
    const std::vector<int32_t> live = session.live();
    const auto which = std::find(live.begin(), live.end(), action.instance);
    if (which == live.end()) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(which - live.begin()));
    writeFields(bytes, action);
    session.after(action);
  }
  // A field the bytes have no room for (a ramp, say) would decode to another action.
  HostScript bare = script;
  bare.header.clear();
  if (host_script::print(decode(bytes)) != host_script::print(bare)) return std::nullopt;
  return bytes;
}

}  // namespace script_decoder
