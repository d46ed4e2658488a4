// Calls a module's C entry through a trampoline of the host's own, for the calls a compiler's
// plain call cannot make: with the stack deliberately off 16-byte alignment (32-bit x86), and
// with what the calling convention says the entry must hand back recorded right before the
// call and right after its return: the floating-point control state, the direction flag, the
// callee-saved registers and the stack pointer.
//
// For the call the callee-saved registers hold distinctive sentinels, so that a clobber shows
// even where a register happened to hold the same value. Whatever the entry leaves, the
// trampoline gives its caller back its own registers, flags and floating-point control state,
// so a faulty entry cannot upset the host through them.
//
// Only for 32-bit x86 (cdecl) and x86-64 System V; TANVELLE_ENTRY_CALL is 0 elsewhere.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#if defined(__i386__) || (defined(__x86_64__) && !defined(_WIN32))
#define TANVELLE_ENTRY_CALL 1
#else
#define TANVELLE_ENTRY_CALL 0
#endif

#if TANVELLE_ENTRY_CALL

// The registers a callee must preserve besides the stack pointer, in the trampoline's order.
#if defined(__i386__)
inline constexpr const char* preservedRegisterNames[] = {"EBX", "ESI", "EDI", "EBP"};
inline constexpr const char* stackPointerName = "ESP";
inline constexpr uintptr_t preservedRegisterSentinels[] = {0x5eb71001, 0x5eb71002, 0x5eb71003, 0x5eb71004};
#else
inline constexpr const char* preservedRegisterNames[] = {"RBX", "RBP", "R12", "R13", "R14", "R15"};
inline constexpr const char* stackPointerName = "RSP";
inline constexpr uintptr_t preservedRegisterSentinels[] = {0x5eb710015eb71001, 0x5eb710025eb71002,
                                                           0x5eb710035eb71003, 0x5eb710045eb71004,
                                                           0x5eb710055eb71005, 0x5eb710065eb71006};
#endif
inline constexpr size_t preservedRegisterCount = std::size(preservedRegisterNames);

// What the calling convention says a callee hands back, as read at one moment. Every field is
// a machine word so that the trampoline's offsets follow from the word size alone.
struct ConventionState {
  uintptr_t mxcsr;           // status flags included; only the control bits must be kept
  uintptr_t x87ControlWord;  // the low 16 bits
  uintptr_t flags;           // EFLAGS or RFLAGS; the direction flag is bit 10
  uintptr_t stackPointer;    // at the call instruction, and right after the return
  uintptr_t registers[preservedRegisterCount];  // in preservedRegisterNames' order
};

inline constexpr size_t maxEntryArguments = 6;

// One call through the trampoline: filled by entryCall(), completed by callEntry().
struct EntryCall {
  const void* function = nullptr;
  // 32-bit x86: the argument words, pushed in cdecl order. x86-64: the integer and pointer
  // arguments in rdi, rsi, rdx, rcx, r8, r9.
  uintptr_t arguments[maxEntryArguments] = {};
  uintptr_t argumentCount = 0;    // 32-bit x86: the words on the stack
  uintptr_t stackShiftBytes = 0;  // 32-bit x86: subtracted from the 16-byte aligned stack pointer
  uintptr_t floatArgument = 0;    // x86-64: the bits of the float passed in xmm0
  intptr_t result = 0;            // eax or rax after the return
  uintptr_t sentinels[preservedRegisterCount] = {};  // loaded into the callee-saved registers
  ConventionState before{};  // as the entry got it, at the call instruction
  ConventionState after{};   // as the entry left it
};

// One argument of an entry, by the class the convention passes it in.
struct EntryArgument {
  EntryArgument(int32_t value) : bits(static_cast<uintptr_t>(static_cast<intptr_t>(value))) {}
  EntryArgument(float value) : bits(std::bit_cast<uint32_t>(value)), isFloat(true) {}
  EntryArgument(std::nullptr_t) : bits(0) {}
  template <typename T>
  EntryArgument(T* pointer) : bits(reinterpret_cast<uintptr_t>(pointer)) {}

  uintptr_t bits;
  bool isFloat = false;
};

// A call of `function` with `arguments` in order (at most one float on x86-64), the
// callee-saved registers holding preservedRegisterSentinels.
EntryCall entryCall(const void* function, std::initializer_list<EntryArgument> arguments,
                    int32_t stackShiftBytes = 0);

// Makes the call and fills result, before and after. A stack pointer the entry moved so far
// that the trampoline cannot find its own frame again (more than 64 bytes past its arguments)
// ends in an illegal instruction: the process cannot go on from there.
extern "C" void callEntry(EntryCall* call);

#endif
