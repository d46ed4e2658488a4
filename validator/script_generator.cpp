#include "validator/script_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace script_generator {
namespace {

using Kind = HostAction::Kind;

// The classes of value a module tends to break on, each drawn as often as the others.
constexpr float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f, 8000.0f, 22050.0f, 1.0f, 10000000.0f};
constexpr int32_t blockSizes[] = {1, 2, 7, 32, 64, 128, 256, 512, 1000, 4096, 65536};
constexpr int32_t pinCounts[] = {3, 3, 3, 0, 1, 2, 4, 5, 8, 9, 17, 33, 64};
constexpr int32_t statuses[] = {0, 1, 2, 3, 0, 1, 2, 1000000};
// Block clocks where a clock kept in a float stops counting every sample (2^24) and where one
// kept in 32 bits ends (2^31, 2^32), those past what the pointer carrying a clock holds left out.
constexpr int64_t farClocks[] = {0,
                                 int64_t{1} << 20,
                                 (int64_t{1} << 24) + 4093,
                                 (int64_t{1} << 31) - 2048,
                                 int64_t{1} << 32,
                                 (int64_t{1} << 40) + (int64_t{1} << 31) - 1000};

float inputValue(std::mt19937_64& random) {
  switch (random() % 12) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return 1.0f;
    case 3: return -1.0f;
    case 4: return 0.5f;
    case 5: return std::numeric_limits<float>::denorm_min() * 1000.0f;  // subnormal
    case 6: return std::numeric_limits<float>::quiet_NaN();
    case 7: return std::numeric_limits<float>::infinity();
    case 8: return -std::numeric_limits<float>::infinity();
    case 9: return 3.0e38f;  // huge: a product of two overflows
    case 10: return 1.0e-20f;
    default: return static_cast<float>(static_cast<int32_t>(random() % 2001) - 1000) / 8.0f;
  }
}

template <class T, size_t N>
T pick(std::mt19937_64& random, const T (&values)[N]) {
  return values[random() % N];
}

struct Instance {
  int32_t pins = 3;  // what its buffers are laid out for
  int32_t block = 0;
  int32_t clock = 0;  // where the next process call starts, within the buffers
  bool opened = false, closed = false, reopened = false;
};

class Generator {
 public:
  Generator(uint64_t seed, int32_t module, const ModuleShape& shape) : random(seed), module(module), shape(shape) {}

  HostScript run() {
    const size_t length = 1 + random() % mostActions;
    while (script.actions.size() < length && !finished) step();
    return script;
  }

 private:
  void add(HostAction action) {
    if (script.actions.size() < static_cast<size_t>(mostActions)) script.actions.push_back(action);
  }

  HostAction of(Kind kind, int32_t instance) {
    HostAction action;
    action.kind = kind;
    action.instance = instance;
    return action;
  }

  void step() {
    std::vector<int32_t> live;
    for (size_t k = 0; k < instances.size(); ++k)
      if (!instances[k].closed) live.push_back(static_cast<int32_t>(k));
    const bool canMake = instances.size() < static_cast<size_t>(mostInstances);
    if (live.empty() && !canMake) {
      finished = true;  // every instance there may be is closed
      return;
    }
    if (live.empty() || (canMake && random() % 10 == 0)) return make();
    act(live[random() % live.size()]);
  }

  void make() {
    const int32_t number = static_cast<int32_t>(instances.size());
    HostAction action = of(Kind::Make, number);
    action.module = module;
    add(action);
    Instance instance;
    instance.pins = pick(random, pinCounts);
    instances.push_back(instance);
    if (instance.pins != 3 || random() % 4 == 0) {
      HostAction pins = of(Kind::Pins, number);
      pins.pins = instance.pins;
      add(pins);
      if (random() % 4 == 0) add(pins);  // a host may repeat itself
    }
    if (random() % 4 == 0) {
      HostAction align = of(Kind::Align, number);
      align.offset = 1 + static_cast<int32_t>(random() % host_script::mostOffset);
      add(align);
    }
    // Many inputs, every one a constant that is no zero: what decides the status past the
    // eighth input.
    if (instance.pins >= 10 && instance.pins <= 17 && random() % 3 == 0)
      for (int32_t position : shape.at(instance.pins).audioInputs) {
        HostAction fill = of(Kind::Input, number);
        fill.position = position;
        fill.sample = random() % 2 == 0 ? 0.5f : -2.0f;
        add(fill);
      }
  }

  void act(int32_t number) {
    Instance& instance = instances[static_cast<size_t>(number)];
    // Only a module with a fixed input draws for one, so that another's scripts stay as they were.
    if (!shape.at(instance.pins).fixedInputs.empty() && random() % 12 == 0) return set(number);
    const uint64_t choice = random() % 100;
    if (!instance.opened) {
      if (choice < 8) return describe(number);
      if (choice < 18) return rate(number);
      if (choice < 30) return block(number);
      if (choice < 40) return input(number);
      if (choice < 48) return status(number);
      instance.opened = true;
      return add(of(Kind::Open, number));
    }
    if (choice < 2) return describe(number);
    if (choice < 3) return clock(number);
    if (choice < 4 && !instance.reopened) {
      // Open again, as a host that reconnects an instance may, with the pins it holds: a count
      // other than the first's leaves what the module then holds to its own choice.
      instance.reopened = true;
      HostAction pins = of(Kind::Pins, number);
      pins.pins = instance.pins;
      add(pins);
      return add(of(Kind::Open, number));
    }
    if (choice < 7) return rate(number);
    if (choice < 14) return block(number);
    if (choice < 17) {
      HostAction pins = of(Kind::Pins, number);
      pins.pins = std::min(static_cast<int32_t>(random() % (instance.pins + 2)), host_script::mostPins);  // repeats, skips, fewer
      return add(pins);
    }
    if (choice < 27) return input(number);
    if (choice < 42) return status(number);
    if (choice < 96) return process(number);
    instance.closed = true;
    add(of(Kind::Close, number));
  }

  void describe(int32_t number) {
    HostAction action = of(Kind::Describe, number);
    action.index = static_cast<int32_t>(random() % (instances[static_cast<size_t>(number)].pins + 3)) - 1;
    add(action);
  }

  void rate(int32_t number) {
    HostAction action = of(Kind::Rate, number);
    action.rate = pick(random, rates);
    add(action);
  }

  void block(int32_t number) {
    HostAction action = of(Kind::Block, number);
    action.size = pick(random, blockSizes);
    instances[static_cast<size_t>(number)].block = action.size;
    add(action);
  }

  void input(int32_t number) {
    const std::vector<int32_t>& inputs = shape.at(instances[static_cast<size_t>(number)].pins).audioInputs;
    if (inputs.empty()) return status(number);
    HostAction action = of(Kind::Input, number);
    action.position = inputs[random() % inputs.size()];
    action.sample = inputValue(random);
    if (random() % 4 == 0) {
      // A ramp: a zero at its first sample only, or crossing zero, or between any two values.
      action.ramp = true;
      switch (random() % 3) {
        case 0: action.sample = 0.0f; action.rampTo = 1.0f; break;
        case 1: action.sample = -1.0f; action.rampTo = 3.0f; break;
        default: action.rampTo = inputValue(random); break;
      }
    }
    add(action);
  }

  // A value the user set, before Open or after it: its default now and then, so that a module
  // told of a value it already holds is tried too.
  void set(int32_t number) {
    const std::vector<FixedInputShape>& fixed = shape.at(instances[static_cast<size_t>(number)].pins).fixedInputs;
    const FixedInputShape& input = fixed[random() % fixed.size()];
    HostAction action = of(Kind::Set, number);
    action.position = input.position;
    action.sample = input.values[random() % input.values.size()];
    add(action);
  }

  void clock(int32_t number) {
    HostAction action = of(Kind::Clock, number);
    action.clock = pick(random, farClocks);
    action.clock = std::min(action.clock, host_script::mostClock);
    instances[static_cast<size_t>(number)].clock = 0;
    add(action);
  }

  void status(int32_t number) {
    const Instance& instance = instances[static_cast<size_t>(number)];
    HostAction action = of(Kind::Status, number);
    // Mostly an input the module has; now and then one past the pins or an output.
    action.position = random() % 8 == 0 ? static_cast<int32_t>(random() % host_script::mostPins)
                                        : static_cast<int32_t>(random() % std::max(instance.pins, 1));
    action.status = pick(random, statuses);
    // Stamped mostly inside the next call, now and then anywhere in the buffer.
    action.at = random() % 3 == 0 ? 0
                : random() % 4 == 0 ? static_cast<int32_t>(random() % (host_script::bufferSamples + 1))
                                    : instance.clock + static_cast<int32_t>(random() % 64);
    action.at = std::min(action.at, host_script::bufferSamples);
    add(action);
  }

  void process(int32_t number) {
    Instance& instance = instances[static_cast<size_t>(number)];
    const int32_t block = instance.block > 0 ? std::min(instance.block, host_script::bufferSamples) : 64;
    int32_t count = 0;
    switch (random() % 8) {
      case 0: count = 0; break;
      case 1: count = 1 + static_cast<int32_t>(random() % 16); break;
      case 2: count = 1 + static_cast<int32_t>(random() % block); break;
      case 3: count = host_script::bufferSamples; break;  // longer than most blocks
      default: count = block; break;
    }
    if (instance.clock + count > host_script::bufferSamples || random() % 6 == 0) instance.clock = 0;
    count = std::min(count, host_script::bufferSamples - instance.clock);
    HostAction action = of(Kind::Process, number);
    action.start = instance.clock;
    action.count = count;
    instance.clock += count;
    add(action);
  }

  std::mt19937_64 random;
  const int32_t module;
  const ModuleShape& shape;
  std::vector<Instance> instances;
  HostScript script;
  bool finished = false;
};

}  // namespace

HostScript generate(uint64_t seed, int32_t module, const ModuleShape& shape) {
  return Generator(seed, module, shape).run();
}

HostScript generate(uint64_t seed, int32_t module) {
  static const ModuleShape multiplierShape = ModuleShape::outputThenInputs();
  return generate(seed, module, multiplierShape);
}

uint64_t scriptSeed(uint64_t seed, uint64_t index) {
  // splitmix64 of the pair: neighbouring indices give unrelated scripts.
  uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace script_generator
