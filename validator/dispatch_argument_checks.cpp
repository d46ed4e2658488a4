// The dispatch requests a module knows, asked with every argument their opcode gives no
// meaning to set: a host may leave anything there, so each must answer as it does with zeros.
// The answers the table fixes (0 from the hooks, the one record from GetProcessInfo) are
// compared too, before Open and after it.
#include <climits>
#include <cstring>

#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

// One set of arguments to send with an opcode. The pointer is only a flag: ask turns it into the
// address of the Scratch made for that request.
struct Stray {
  int32_t index, value;
  bool withPointer;
  float opt;
};

std::string strayText(const Stray& stray) {
  return "index " + std::to_string(stray.index) + ", value " + std::to_string(stray.value) +
         (stray.withPointer ? ", a pointer" : "") + ", opt " + sampleText(stray.opt);
}

// A buffer a request given as its ptr has no business writing.
struct Scratch {
  unsigned char bytes[64];
  // A fill other than zero, so that a module clearing the buffer shows as well.
  Scratch() { std::memset(bytes, 0x3C, sizeof bytes); }
  bool untouched() const {
    for (unsigned char byte : bytes)
      if (byte != 0x3C) return false;
    return true;
  }
};

constexpr int32_t strayIndexes[] = {1, -1, 7, INT_MAX, INT_MIN};
constexpr int32_t strayValues[] = {1, -1, 1024, INT_MIN};
constexpr float strayOpts[] = {1.0f, -44100.0f};

// Every argument but the ones `opcode` uses, in turn and together.
std::vector<Stray> straysFor(bool usesIndex, bool usesValue, bool usesPointer, bool usesOpt) {
  // With no argument used this gives 5 indexes, 4 values, the pointer, 2 opts and one with all of
  // them set, 13 in all; for an opcode that uses only the index, 8. A used argument stays 0 here,
  // and a caller that needs a real value there puts it in afterwards.
  std::vector<Stray> strays;
  const Stray zero{0, 0, false, 0.0f};
  for (int32_t index : strayIndexes)
    if (!usesIndex) strays.push_back({index, 0, false, 0.0f});
  for (int32_t value : strayValues)
    if (!usesValue) strays.push_back({0, value, false, 0.0f});
  if (!usesPointer) strays.push_back({0, 0, true, 0.0f});
  for (float opt : strayOpts)
    if (!usesOpt) strays.push_back({0, 0, false, opt});
  strays.push_back({usesIndex ? 0 : 3, usesValue ? 0 : 9, !usesPointer, usesOpt ? 0.0f : 0.5f});
  // If all four arguments were used, the combined entry would come out all zeros, which is no
  // stray at all, so it is dropped.
  std::erase_if(strays, [&](const Stray& s) {
    return s.index == zero.index && s.value == zero.value && s.withPointer == zero.withPointer && s.opt == zero.opt;
  });
  return strays;
}

intptr_t ask(HarnessInstance& instance, DispatchOpcode opcode, const Stray& stray, Scratch& scratch) {
  return instance.dispatch(opcode, stray.index, stray.value, stray.withPointer ? scratch.bytes : nullptr, stray.opt);
}

void checkProcessInfo(CheckContext& context, HarnessInstance& instance, const std::string& when) {
  const intptr_t plain = instance.dispatch(DispatchOpcode::GetProcessInfo);
  if (plain == 0) return;  // the protocol watch names a null record
  // Copied out, since the module may fill the same record again in place: read through the pointer
  // later, a changed record would only be compared with itself.
  const ProcessInfo record = *reinterpret_cast<const ProcessInfo*>(plain);
  for (const Stray& stray : straysFor(false, false, false, false)) {
    Scratch scratch;
    const intptr_t answer = ask(instance, DispatchOpcode::GetProcessInfo, stray, scratch);
    const std::string asked = when + ": GetProcessInfo with " + strayText(stray);
    // The address must match, not only the contents. The first wrong answer ends the loop, while a
    // write through ptr is reported and the remaining strays are still asked.
    if (answer != plain) {
      context.fail(asked + " answered " + (answer == 0 ? std::string("0") : std::string("another address")) +
                   ", not the record it answers with zeros: it uses no argument");
      return;
    }
    // Field by field: a copy of the record need not copy its padding.
    const ProcessInfo again = *reinterpret_cast<const ProcessInfo*>(answer);
    if (again.version != record.version || again.length != record.length || again.slot != record.slot ||
        again.reserved != record.reserved) {
      context.fail(asked + " filled the record otherwise than with zeros");
      return;
    }
    if (!scratch.untouched()) context.fail(asked + " wrote through ptr");
  }
}

// An opcode whose answer the table fixes, asked with stray arguments: that answer, nothing
// written through a ptr it does not use, and block.process unchanged.
void checkFixedAnswer(CheckContext& context, HarnessInstance& instance, DispatchOpcode opcode, const char* name,
                      intptr_t expected, const std::vector<Stray>& strays, const std::string& when) {
  for (const Stray& stray : strays) {
    Scratch scratch;
    // Read anew for each request, so that a changed routine is charged to the stray that changed
    // it and not to those after it.
    const ProcessRoutine routine = instance.block->process;
    const intptr_t answer = ask(instance, opcode, stray, scratch);
    const std::string asked = when + ": " + name + " with " + strayText(stray);
    if (answer != expected) {
      context.fail(asked + " answered " + std::to_string(answer) + ", not " + std::to_string(expected));
      return;
    }
    if (stray.withPointer && !scratch.untouched()) context.fail(asked + " wrote through ptr, which it does not use");
    if (instance.block->process != routine) context.fail(asked + " changed block.process");
  }
}

// DescribePin with stray value and opt: the same answer and the same record as with zeros.
void checkDescribePin(CheckContext& context, HarnessInstance& instance, const std::string& when) {
  const int32_t described = static_cast<int32_t>(instance.descriptions().size());
  // The first pin, the last and one past the last: 0, 2 and 3 for three descriptions. With none
  // described, the last would be -1 and is skipped.
  for (int32_t index : {0, described - 1, described}) {
    if (index < 0) continue;
    PinDescription plain;
    // Both records start from the same fill because memcmp covers the whole record, padding and
    // members left unwritten included; uninitialised bytes there could differ by chance.
    std::memset(&plain, 0xA5, sizeof plain);
    const intptr_t plainAnswer = instance.dispatch(DispatchOpcode::DescribePin, index, 0, &plain);
    // Only value and opt are taken from these; the pointer passed is the record itself, which this
    // opcode does use.
    for (const Stray& stray : std::vector<Stray>{{index, 7, true, 0.0f}, {index, 0, true, 1.0f}, {index, INT_MIN, true, -2.0f}}) {
      PinDescription record;
      std::memset(&record, 0xA5, sizeof record);
      const intptr_t answer = instance.dispatch(DispatchOpcode::DescribePin, index, stray.value, &record, stray.opt);
      if (answer != plainAnswer || std::memcmp(&record, &plain, sizeof record) != 0) {
        context.fail(when + ": DescribePin(" + std::to_string(index) + ") with value " + std::to_string(stray.value) +
                     ", opt " + sampleText(stray.opt) + " answered or described otherwise than with zeros");
        return;
      }
    }
  }
}

// Called on both sides of Open with the same expected answers, and process calls follow, so the
// setting requests here repeat the instance's own rate and block size.
void checkAskedAt(CheckContext& context, HarnessInstance& instance, const std::string& when) {
  checkProcessInfo(context, instance, when);
  checkFixedAnswer(context, instance, DispatchOpcode::Hook8, "Hook8", 0, straysFor(true, false, false, false), when);
  // Hook8's index is used, and every index the host may give must answer the same.
  checkFixedAnswer(context, instance, DispatchOpcode::Hook8, "Hook8", 0,
                   {{1, 0, false, 0.0f}, {5, 0, false, 0.0f}, {-1, 0, false, 0.0f}, {INT_MIN, 0, false, 0.0f}}, when);
  // None of these carries a pointer, so Hook12 is asked with a null ptr throughout.
  checkFixedAnswer(context, instance, DispatchOpcode::Hook12, "Hook12", 0,
                   {{0, 0, false, 1.0f}, {3, 9, false, 0.0f}, {-1, INT_MIN, false, -1.0f}}, when);
  checkFixedAnswer(context, instance, DispatchOpcode::SetSampleRate, "SetSampleRate", 0,
                   [&] {
                     auto strays = straysFor(false, false, false, true);
                     // straysFor leaves opt at 0, as it is the argument in use; the instance's own
                     // rate goes in so that the request does not set a rate of 0.
                     for (Stray& stray : strays) stray.opt = instance.setup.sampleRate;
                     return strays;
                   }(),
                   when);
  checkFixedAnswer(context, instance, DispatchOpcode::SetBlockSize, "SetBlockSize", 0,
                   [&] {
                     auto strays = straysFor(false, true, false, false);
                     // As with the rate: value carries the block size, so each stray names the
                     // configured one.
                     for (Stray& stray : strays) stray.value = instance.setup.blockSize;
                     return strays;
                   }(),
                   when);
  checkDescribePin(context, instance, when);
}

// One instance serves the whole check, so the requests before Open, the stray Open and the
// requests after it act on the same state, and the two process calls can show damage left by what
// came before.
void checkUnusedArguments(CheckContext& context) {
  InstanceSetup setup;
  setup.bufferSamples = 256;
  // As large as the buffer, so that one process call over the whole buffer stays within a single
  // block.
  setup.blockSize = 256;
  auto instance = createInstance(context, setup);
  if (!instance) return;
  context.during("before Open");
  checkAskedAt(context, *instance, "before Open");

  context.during("Open with stray arguments");
  fillInputsRandomly(context, *instance);
  // Sent by hand with the unused arguments at 0, since Open itself is asked directly here, with
  // strays, and not through the instance's open().
  instance->dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, setup.sampleRate);
  instance->dispatch(DispatchOpcode::SetBlockSize, 0, setup.blockSize);
  Scratch scratch;
  const Stray openStray{3, 9, true, 1.0f};
  // A wrong answer is reported but does not end the check; the process call below runs all the
  // same.
  if (const intptr_t answer = ask(*instance, DispatchOpcode::Open, openStray, scratch); answer != 0)
    context.fail("Open with " + strayText(openStray) + " answered " + std::to_string(answer) + ", not 0");
  if (!scratch.untouched()) context.fail("Open with " + strayText(openStray) + " wrote through ptr");
  instance->process(0, setup.bufferSamples);
  reportProcessFaults(context, *instance, "after an Open with stray arguments");

  context.during("after Open");
  checkAskedAt(context, *instance, "after Open");
  // The hooks changed nothing a process call shows.
  instance->process(0, setup.bufferSamples);
  reportProcessFaults(context, *instance, "after the requests with stray arguments");

  context.during("Close with stray arguments");
  Scratch closing;
  const Stray closeStray{5, -1, true, 2.0f};
  const intptr_t answer =
      instance->dispatch(DispatchOpcode::Close, closeStray.index, closeStray.value, closing.bytes, closeStray.opt);
  // Close answers 1, unlike Open and the hooks, which answer 0.
  if (answer != 1) context.fail("Close with " + strayText(closeStray) + " answered " + std::to_string(answer) + ", not 1");
}

}  // namespace

void addDispatchArgumentChecks(std::vector<Check>& checks) {
  checks.push_back({"dispatch.unused-arguments",
                    "every known opcode asked with the arguments it does not use set answers as with zeros; Hook8 and "
                    "Hook12 answer 0, GetProcessInfo the one record, whatever its index",
                    checkUnusedArguments});
  std::string opts;
  for (float opt : strayOpts) opts += (opts.empty() ? "" : ", ") + numberText(opt);
  // The numbers come from the arrays above and follow them; the opcodes are written out by hand
  // and have to be kept in step with checkAskedAt and checkUnusedArguments.
  checks.back().parameters = {{"opcodes", "GetProcessInfo, Hook8, Hook12, SetSampleRate, SetBlockSize, DescribePin, "
                                          "Open, Close"},
                              {"indexes", listText(strayIndexes)},
                              {"values", listText(strayValues)},
                              {"opts", opts},
                              {"when", "before and after Open"}};
}
