// The trampoline for 32-bit x86, cdecl: the caller cleans the stack, and EBX, ESI, EDI, EBP,
// ESP, the floating-point control state and a clear direction flag come back as they went in.
#include <cstddef>

#include "host_kit/entry_call.h"

static_assert(sizeof(uintptr_t) == 4 && preservedRegisterCount == 4);
static_assert(offsetof(EntryCall, arguments) == 4 && offsetof(EntryCall, argumentCount) == 28 &&
              offsetof(EntryCall, stackShiftBytes) == 32 && offsetof(EntryCall, result) == 40 &&
              offsetof(EntryCall, sentinels) == 44 && offsetof(EntryCall, before) == 60 &&
              offsetof(EntryCall, after) == 92 && sizeof(ConventionState) == 32);
static_assert(offsetof(ConventionState, x87ControlWord) == 4 && offsetof(ConventionState, flags) == 8 &&
              offsetof(ConventionState, stackPointer) == 12 && offsetof(ConventionState, registers) == 16);

#define TANVELLE_STRING(x) #x
#define TANVELLE_SYMBOL_OF(prefix, name) TANVELLE_STRING(prefix) #name
#define TANVELLE_CALL_ENTRY TANVELLE_SYMBOL_OF(__USER_LABEL_PREFIX__, callEntry)

// The trampoline's frame, below the host's saved EBP: the host's EBX, ESI, EDI, MXCSR, x87
// control word and flags, then a marker (a word holding its own address, and its complement),
// then 64 bytes of landing room before the argument words. After the return no register can be
// trusted, so the marker is found again by looking upwards from wherever the entry left ESP:
// where it left it, or up to 64 bytes further than the argument words if it popped some. All
// below the marker is cleared first, since an earlier call deeper in the stack may have left a
// marker there.
asm(".text\n"
    ".set EC_ARGUMENTS, 4\n"
    ".set EC_ARGUMENT_COUNT, 28\n"
    ".set EC_STACK_SHIFT, 32\n"
    ".set EC_RESULT, 40\n"
    ".set EC_SENTINELS, 44\n"
    ".set EC_BEFORE, 60\n"
    ".set EC_AFTER, 92\n"
    ".set ST_X87, 4\n"
    ".set ST_FLAGS, 8\n"
    ".set ST_SP, 12\n"
    ".set ST_REGISTERS, 16\n"
    ".globl " TANVELLE_CALL_ENTRY "\n"
#if defined(__ELF__)
    ".type " TANVELLE_CALL_ENTRY ", @function\n"
#endif
    TANVELLE_CALL_ENTRY ":\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"                 // -4(%ebp)
    "  pushl %esi\n"                 // -8
    "  pushl %edi\n"                 // -12
    "  subl $20, %esp\n"
    "  stmxcsr -16(%ebp)\n"
    "  fnstcw -20(%ebp)\n"
    "  pushfl\n"
    "  popl -24(%ebp)\n"
    "  leal -32(%ebp), %eax\n"       // the marker
    "  movl %eax, -32(%ebp)\n"
    "  notl %eax\n"
    "  movl %eax, -28(%ebp)\n"
    "  subl $64, %esp\n"             // landing room
    "  movl 8(%ebp), %eax\n"         // the EntryCall
    "  movl EC_ARGUMENT_COUNT(%eax), %ecx\n"
    "  leal (,%ecx,4), %edx\n"
    "  subl %edx, %esp\n"
    "  andl $-16, %esp\n"            // the argument words start aligned ...
    "  subl EC_STACK_SHIFT(%eax), %esp\n"  // ... then are shifted
    "  cld\n"
    "  movl %esp, %edi\n"            // cleared up to the marker
    "  leal -32(%ebp), %ecx\n"
    "  subl %esp, %ecx\n"
    "  shrl $2, %ecx\n"
    "  xorl %eax, %eax\n"
    "  rep stosl\n"
    "  movl 8(%ebp), %eax\n"
    "  movl EC_ARGUMENT_COUNT(%eax), %ecx\n"
    "  xorl %edx, %edx\n"
    "1:\n"
    "  cmpl %ecx, %edx\n"
    "  jge 2f\n"
    "  movl EC_ARGUMENTS(%eax,%edx,4), %esi\n"
    "  movl %esi, (%esp,%edx,4)\n"
    "  incl %edx\n"
    "  jmp 1b\n"
    "2:\n"
    "  stmxcsr EC_BEFORE(%eax)\n"
    "  movl $0, EC_BEFORE+ST_X87(%eax)\n"
    "  fnstcw EC_BEFORE+ST_X87(%eax)\n"
    "  pushfl\n"
    "  popl EC_BEFORE+ST_FLAGS(%eax)\n"
    "  movl %esp, EC_BEFORE+ST_SP(%eax)\n"
    "  movl EC_SENTINELS(%eax), %ebx\n"
    "  movl EC_SENTINELS+4(%eax), %esi\n"
    "  movl EC_SENTINELS+8(%eax), %edi\n"
    "  movl EC_SENTINELS+12(%eax), %ebp\n"
    "  movl %ebx, EC_BEFORE+ST_REGISTERS(%eax)\n"
    "  movl %esi, EC_BEFORE+ST_REGISTERS+4(%eax)\n"
    "  movl %edi, EC_BEFORE+ST_REGISTERS+8(%eax)\n"
    "  movl %ebp, EC_BEFORE+ST_REGISTERS+12(%eax)\n"
    "  call *(%eax)\n"
    "  pushfl\n"                     // what the entry left, before anything changes it
    "  pushl %eax\n"
    "  leal 8(%esp), %eax\n"
    "  movl $128, %ecx\n"
    "3:\n"
    "  cmpl %eax, (%eax)\n"
    "  jne 4f\n"
    "  movl %eax, %edx\n"
    "  notl %edx\n"
    "  cmpl %edx, 4(%eax)\n"
    "  je 5f\n"
    "4:\n"
    "  addl $4, %eax\n"
    "  decl %ecx\n"
    "  jnz 3b\n"
    "  ud2\n"
    "5:\n"                           // %eax: the marker, 32 bytes below the frame
    "  movl 40(%eax), %ecx\n"        // the EntryCall, at 8(%ebp)
    "  movl %ebx, EC_AFTER+ST_REGISTERS(%ecx)\n"
    "  movl %esi, EC_AFTER+ST_REGISTERS+4(%ecx)\n"
    "  movl %edi, EC_AFTER+ST_REGISTERS+8(%ecx)\n"
    "  movl %ebp, EC_AFTER+ST_REGISTERS+12(%ecx)\n"
    "  leal 8(%esp), %edx\n"
    "  movl %edx, EC_AFTER+ST_SP(%ecx)\n"
    "  popl EC_RESULT(%ecx)\n"
    "  popl EC_AFTER+ST_FLAGS(%ecx)\n"
    "  stmxcsr EC_AFTER(%ecx)\n"
    "  movl $0, EC_AFTER+ST_X87(%ecx)\n"
    "  fnstcw EC_AFTER+ST_X87(%ecx)\n"
    "  leal 32(%eax), %ebp\n"
    "  leal -24(%ebp), %esp\n"
    "  popfl\n"                      // the host's flags: direction flag clear
    "  ldmxcsr -16(%ebp)\n"
    "  fldcw -20(%ebp)\n"
    "  movl EC_RESULT(%ecx), %eax\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
#if defined(__ELF__)
    ".size " TANVELLE_CALL_ENTRY ", .-" TANVELLE_CALL_ENTRY "\n"
#endif
);
