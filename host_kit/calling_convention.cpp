/*
 * Turns the two snapshots an EntryCall carries into readable phrases, and reads or loads the
 * thread's floating-point control state. conventionBreaks compares the snapshots part by part; the
 * describe helpers gather the reasons for a changed control word into one string, which
 * changedValue puts in brackets. ConventionLog::note prefixes each phrase with the entry's name
 * and keeps distinct lines up to its capacity. A call has to go through callEntry before it is
 * noted, since until then both snapshots are zero.
 */
#include "host_kit/calling_convention.h"

#if TANVELLE_ENTRY_CALL
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>

namespace {

// MXCSR: six sticky status flags, then the control bits.
constexpr uint32_t mxcsrControlBits = 0xffc0;
constexpr uint32_t mxcsrDenormalsAreZero = 1u << 6;
constexpr int mxcsrMaskShift = 7;
constexpr int mxcsrRoundingShift = 13;
constexpr uint32_t mxcsrFlushToZero = 1u << 15;
// The x87 control word: exception masks, precision control, rounding control. Bits 6, 7 and 12
// do nothing on any processor since the 387.
constexpr uint32_t x87ControlBits = 0x0f3f;
constexpr int x87PrecisionShift = 8;
constexpr int x87RoundingShift = 10;
constexpr uintptr_t directionFlag = 1u << 10;

// Both registers mask the same six exceptions in the same order.
constexpr const char* exceptionNames[] = {"invalid", "denormal", "divide-by-zero", "overflow", "underflow",
                                          "inexact"};
constexpr const char* roundingNames[] = {"to nearest", "down", "up", "toward zero"};
constexpr const char* precisionNames[] = {"24-bit", "reserved", "53-bit", "64-bit"};

std::string hex(uintptr_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

void addChange(std::string& why, const std::string& what) {
  if (!why.empty()) why += ", ";
  why += what;
}

void describeFlag(std::string& why, uint32_t before, uint32_t after, uint32_t bit, const char* name) {
  if ((before & bit) == (after & bit)) return;
  addChange(why, std::string(name) + ((after & bit) != 0 ? " left set" : " cleared"));
}

void describeField(std::string& why, uint32_t before, uint32_t after, int shift, const char* what,
                   const char* const* names) {
  // The shift brings a two-bit field to the bottom, so the value is 0 to 3 and `names` must have
  // four entries. MXCSR going from 0x1f80 to 0x7f80 gives rounding 0, then 3: "rounding toward
  // zero, was to nearest".
  const uint32_t was = (before >> shift) & 3, now = (after >> shift) & 3;
  if (was != now) addChange(why, std::string(what) + " " + names[now] + ", was " + names[was]);
}

void describeMasks(std::string& why, uint32_t before, uint32_t after, int shift) {
  std::string unmasked, masked;
  for (int k = 0; k < 6; ++k) {
    // A set bit means the exception is masked. With MXCSR going from 0x1f80 to 0x1d80 only bit 9
    // differs, which is shift 7 plus k = 2, so divide-by-zero lands in the unmasked list.
    const uint32_t bit = 1u << (shift + k);
    if (((before ^ after) & bit) == 0) continue;
    std::string& list = (after & bit) != 0 ? masked : unmasked;
    if (!list.empty()) list += ", ";
    list += exceptionNames[k];
  }
  if (!unmasked.empty()) addChange(why, "exceptions unmasked: " + unmasked);
  if (!masked.empty()) addChange(why, "exceptions masked: " + masked);
}

std::string changedValue(const char* name, uintptr_t before, uintptr_t after, int digits, const std::string& why) {
  return std::string(name) + " " + hex(after, digits) + ", was " + hex(before, digits) +
         (why.empty() ? "" : " (" + why + ")");
}

}  // namespace

std::vector<std::string> conventionBreaks(const ConventionState& before, const ConventionState& after) {
  std::vector<std::string> breaks;
  const auto mxcsrBefore = static_cast<uint32_t>(before.mxcsr), mxcsrAfter = static_cast<uint32_t>(after.mxcsr);
  if (((mxcsrBefore ^ mxcsrAfter) & mxcsrControlBits) != 0) {
    std::string why;
    describeFlag(why, mxcsrBefore, mxcsrAfter, mxcsrFlushToZero, "flush-to-zero");
    describeFlag(why, mxcsrBefore, mxcsrAfter, mxcsrDenormalsAreZero, "denormals-are-zero");
    describeField(why, mxcsrBefore, mxcsrAfter, mxcsrRoundingShift, "rounding", roundingNames);
    describeMasks(why, mxcsrBefore, mxcsrAfter, mxcsrMaskShift);
    // The status flags left out, so that one fault reads the same after any arithmetic.
    breaks.push_back(changedValue("MXCSR", mxcsrBefore & mxcsrControlBits, mxcsrAfter & mxcsrControlBits, 4, why));
  }
  const auto x87Before = static_cast<uint32_t>(before.x87ControlWord & 0xffff);
  const auto x87After = static_cast<uint32_t>(after.x87ControlWord & 0xffff);
  // Only the bits in the mask decide whether this is a break, but the message shows all 16.
  if (((x87Before ^ x87After) & x87ControlBits) != 0) {
    std::string why;
    describeField(why, x87Before, x87After, x87PrecisionShift, "precision", precisionNames);
    describeField(why, x87Before, x87After, x87RoundingShift, "rounding", roundingNames);
    describeMasks(why, x87Before, x87After, 0);
    breaks.push_back(changedValue("x87 control word", x87Before, x87After, 4, why));
  }
  if ((after.flags & directionFlag) != 0 && (before.flags & directionFlag) == 0)
    breaks.push_back("the direction flag left set");
  constexpr int wordDigits = 2 * sizeof(uintptr_t);
  for (size_t k = 0; k < preservedRegisterCount; ++k)
    if (after.registers[k] != before.registers[k])
      breaks.push_back(changedValue(preservedRegisterNames[k], before.registers[k], after.registers[k], wordDigits, ""));
  if (after.stackPointer != before.stackPointer) {
    // The unsigned difference wraps when the pointer went down; the signed cast turns it back into
    // a negative distance. An entry that pops 8 bytes of its arguments reads as "8 bytes higher".
    const intptr_t moved = static_cast<intptr_t>(after.stackPointer - before.stackPointer);
    breaks.push_back(changedValue(stackPointerName, before.stackPointer, after.stackPointer, wordDigits,
                                  std::to_string(moved < 0 ? -moved : moved) + " bytes " +
                                      (moved < 0 ? "lower" : "higher")));
  }
  return breaks;
}

void ConventionLog::note(std::string_view entry, const EntryCall& call) {
  for (const std::string& what : conventionBreaks(call.before, call.after)) {
    std::string line = std::string(entry) + " returned with " + what;
    // Lines are compared whole, values included, so the same kind of break with other register
    // contents takes a slot of its own.
    if (kept.size() < capacity && std::find(kept.begin(), kept.end(), line) == kept.end())
      kept.push_back(std::move(line));
  }
}

FloatingPointControl currentFloatingPointControl() {
  uint16_t x87ControlWord;
  // Volatile because the asm names no input: the compiler could otherwise reuse an earlier reading
  // after the control word had changed.
  asm volatile("fnstcw %0" : "=m"(x87ControlWord));
  return {_mm_getcsr(), x87ControlWord};
}

void setFloatingPointControl(FloatingPointControl control) {
  // Loads the whole register, sticky status flags included, so putting back a saved state also
  // drops flags raised since it was read.
  _mm_setcsr(control.mxcsr);
  asm volatile("fldcw %0" : : "m"(control.x87ControlWord));
}

#endif
