// The trampoline that checks the calling convention: it passes every argument where the
// convention puts it, sees each way an entry can break the convention, and whatever the entry
// broke, keeps the convention itself towards its caller.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <string>
#include <vector>

#include "host_interface/interface_block.h"
#include "host_kit/calling_convention.h"

// Entries that break the convention in one way each, written by hand so that no compiler
// repairs what they do.
extern "C" {
void clobberEveryPreservedRegister();
void leaveDirectionFlagSet();
void popOwnArgument(int32_t);
}

namespace {

#define TEST_STRING(x) #x
#define TEST_SYMBOL_OF(prefix, name) TEST_STRING(prefix) #name
#define TEST_SYMBOL(name) TEST_SYMBOL_OF(__USER_LABEL_PREFIX__, name)
#define TEST_ENTRY(name) ".globl " TEST_SYMBOL(name) "\n" TEST_SYMBOL(name) ":\n"
#if defined(__i386__)
asm(".text\n"
    TEST_ENTRY(clobberEveryPreservedRegister)
    "  movl $1, %ebx\n  movl $2, %esi\n  movl $3, %edi\n  movl $4, %ebp\n  ret\n"
    TEST_ENTRY(leaveDirectionFlagSet)
    "  std\n  ret\n"
    TEST_ENTRY(popOwnArgument)
    "  ret $4\n");
constexpr const char* stackPointerMoved = "(4 bytes higher)";
constexpr const char* clobberedRegisters[] = {"EBX 0x00000001, was 0x5eb71001", "ESI 0x00000002, was 0x5eb71002",
                                              "EDI 0x00000003, was 0x5eb71003", "EBP 0x00000004, was 0x5eb71004"};
#else
asm(".text\n"
    TEST_ENTRY(clobberEveryPreservedRegister)
    "  movl $1, %ebx\n  movl $2, %ebp\n  movl $3, %r12d\n  movl $4, %r13d\n  movl $5, %r14d\n  movl $6, %r15d\n"
    "  ret\n"
    TEST_ENTRY(leaveDirectionFlagSet)
    "  std\n  ret\n"
    TEST_ENTRY(popOwnArgument)
    "  ret $8\n");
constexpr const char* stackPointerMoved = "(8 bytes higher)";
constexpr const char* clobberedRegisters[] = {
    "RBX 0x0000000000000001, was 0x5eb710015eb71001", "RBP 0x0000000000000002, was 0x5eb710025eb71002",
    "R12 0x0000000000000003, was 0x5eb710035eb71003", "R13 0x0000000000000004, was 0x5eb710045eb71004",
    "R14 0x0000000000000005, was 0x5eb710055eb71005", "R15 0x0000000000000006, was 0x5eb710065eb71006"};
#endif

extern "C" void TANVELLE_CDECL setFlushToZero() { _mm_setcsr(_mm_getcsr() | 0x8000); }
extern "C" void TANVELLE_CDECL resetMxcsr() { _mm_setcsr(0x1f80); }
extern "C" void TANVELLE_CDECL setFullPrecision() {
  const uint16_t controlWord = 0x037f;
  asm volatile("fldcw %0" : : "m"(controlWord));
}
// Sets the inexact status flag, which is no part of what an entry must keep.
extern "C" void TANVELLE_CDECL divideInexactly() {
  volatile float third = 1.0f;
  third = third / 3.0f;
}

struct Misbehaviour {
  const char* name;
  const void* entry;
  FloatingPointControl host;
  std::vector<std::string> expected;  // one line each, whole or a part of it
};

constexpr FloatingPointControl runtimeDefault{0x1f80, 0x037f};
constexpr FloatingPointControl audioHost{0x9ec0, 0x027f};

std::vector<Misbehaviour> misbehaviours() {
  return {
      {"clobbers every preserved register", reinterpret_cast<const void*>(&clobberEveryPreservedRegister),
       runtimeDefault, {std::begin(clobberedRegisters), std::end(clobberedRegisters)}},
      {"leaves the direction flag set", reinterpret_cast<const void*>(&leaveDirectionFlagSet), runtimeDefault,
       {"the direction flag left set"}},
      {"pops its argument", reinterpret_cast<const void*>(&popOwnArgument), runtimeDefault,
       {stackPointerMoved}},
      {"sets flush-to-zero", reinterpret_cast<const void*>(&setFlushToZero), runtimeDefault,
       {"MXCSR 0x9f80, was 0x1f80 (flush-to-zero left set)"}},
      {"resets MXCSR to the default", reinterpret_cast<const void*>(&resetMxcsr), audioHost,
       {"MXCSR 0x1f80, was 0x9ec0 (flush-to-zero cleared, denormals-are-zero cleared, exceptions masked: denormal)"}},
      {"sets the x87 unit to full precision", reinterpret_cast<const void*>(&setFullPrecision), audioHost,
       {"x87 control word 0x037f, was 0x027f (precision 64-bit, was 53-bit)"}},
      {"only raises an exception flag", reinterpret_cast<const void*>(&divideInexactly), runtimeDefault, {}},
  };
}

TEST(EntryCall, SeesEachBreakAndKeepsTheConventionItself) {
  for (const Misbehaviour& row : misbehaviours()) {
    SCOPED_TRACE(row.name);
    const ScopedFloatingPointControl host(row.host);
    EntryCall inner = entryCall(row.entry, {int32_t{7}});
    // The trampoline called through itself: the outer call sees what the inner one handed back.
    EntryCall outer = entryCall(reinterpret_cast<const void*>(&callEntry), {&inner});
    callEntry(&outer);

    const std::vector<std::string> lines = conventionBreaks(inner.before, inner.after);
    EXPECT_EQ(lines.size(), row.expected.size()) << (lines.empty() ? "" : lines.front());
    for (const std::string& part : row.expected) {
      bool found = false;
      for (const std::string& line : lines) found = found || line.find(part) != std::string::npos;
      EXPECT_TRUE(found) << "no line with " << part;
    }
    EXPECT_EQ(conventionBreaks(outer.before, outer.after), std::vector<std::string>{});
    const FloatingPointControl after = currentFloatingPointControl();
    EXPECT_EQ(after.mxcsr & 0xffc0, row.host.mxcsr);
    EXPECT_EQ(after.x87ControlWord, row.host.x87ControlWord);
  }
}

// Every argument of the dispatch entry, which has the most, arrives where the convention puts it.
int pointerArgument;

extern "C" intptr_t TANVELLE_CDECL describeArguments(InterfaceBlock* block, int32_t opcode, int32_t index,
                                                     int32_t value, void* ptr, float opt) {
  return reinterpret_cast<intptr_t>(block) + opcode * 1000 + index * 100 + value * 10 +
         static_cast<intptr_t>(opt * 4.0f) + (ptr == &pointerArgument ? 1 : 0);
}

TEST(EntryCall, PassesEveryArgumentAndTheResult) {
  EntryCall call = entryCall(reinterpret_cast<const void*>(&describeArguments),
                             {reinterpret_cast<InterfaceBlock*>(0x10000), int32_t{-3}, int32_t{5}, int32_t{7},
                              &pointerArgument, 0.5f});
  callEntry(&call);
  EXPECT_EQ(call.result, 0x10000 - 3000 + 500 + 70 + 2 + 1);
  EXPECT_EQ(conventionBreaks(call.before, call.after), std::vector<std::string>{});
}

// The trampoline finds its own frame again after the return by a marker on the stack; a call
// from deeper in the stack must not leave one there that a later, shallower call mistakes for
// its own. Nothing runs between the calls that would overwrite what the deeper one left.
__attribute__((noinline)) void callFromDepth(int32_t depthWords, EntryCall& call) {
  volatile uint32_t* padding = static_cast<uint32_t*>(__builtin_alloca(4 * static_cast<size_t>(depthWords) + 4));
  padding[0] = 0;
  callEntry(&call);
}

TEST(EntryCall, FindsItsOwnFrameAfterCallsFromDeeper) {
  for (int32_t stepWords : {4, 8, 12, 16}) {
    std::vector<EntryCall> calls(17, entryCall(reinterpret_cast<const void*>(&popOwnArgument), {int32_t{1}}));
    for (int32_t k = 16; k >= 0; --k) callFromDepth(k * stepWords, calls[static_cast<size_t>(k)]);
    for (const EntryCall& call : calls)
      EXPECT_EQ(call.before.stackPointer + sizeof(uintptr_t), call.after.stackPointer) << stepWords;
  }
}

}  // namespace
