// The trampoline for x86-64, System V: RBX, RBP, R12 to R15, RSP, the control bits of MXCSR,
// the x87 control word and a clear direction flag come back as they went in. Every entry of the
// interface takes at most six integer or pointer arguments and one float, so nothing is passed
// on the stack.
#include <cstddef>

#include "host_kit/entry_call.h"

static_assert(sizeof(uintptr_t) == 8 && preservedRegisterCount == 6);
static_assert(offsetof(EntryCall, arguments) == 8 && offsetof(EntryCall, floatArgument) == 72 &&
              offsetof(EntryCall, result) == 80 && offsetof(EntryCall, sentinels) == 88 &&
              offsetof(EntryCall, before) == 136 && offsetof(EntryCall, after) == 216 &&
              sizeof(ConventionState) == 80);
static_assert(offsetof(ConventionState, x87ControlWord) == 8 && offsetof(ConventionState, flags) == 16 &&
              offsetof(ConventionState, stackPointer) == 24 && offsetof(ConventionState, registers) == 32);

// The trampoline's frame, below the host's saved RBP: the host's RBX and R12 to R15, its MXCSR,
// x87 control word and flags, the EntryCall, then a marker (a word holding its own address, and
// its complement) and 64 bytes of landing room down to the stack pointer at the call. After the
// return no register can be trusted, so the marker is found again by looking upwards from
// wherever the entry left RSP: where it left it, or up to 64 bytes higher. The landing room is
// cleared first, since an earlier call deeper in the stack may have left a marker there.
asm(".text\n"
    ".set EC_ARGUMENTS, 8\n"
    ".set EC_FLOAT, 72\n"
    ".set EC_RESULT, 80\n"
    ".set EC_SENTINELS, 88\n"
    ".set EC_BEFORE, 136\n"
    ".set EC_AFTER, 216\n"
    ".set ST_X87, 8\n"
    ".set ST_FLAGS, 16\n"
    ".set ST_SP, 24\n"
    ".set ST_REGISTERS, 32\n"
    ".globl callEntry\n"
    ".type callEntry, @function\n"
    "callEntry:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rbx\n"                 // -8(%rbp)
    "  pushq %r12\n"                 // -16
    "  pushq %r13\n"                 // -24
    "  pushq %r14\n"                 // -32
    "  pushq %r15\n"                 // -40
    "  subq $40, %rsp\n"
    "  stmxcsr -48(%rbp)\n"
    "  fnstcw -44(%rbp)\n"
    "  pushfq\n"
    "  popq -56(%rbp)\n"
    "  movq %rdi, -64(%rbp)\n"
    "  leaq -80(%rbp), %rax\n"       // the marker
    "  movq %rax, -80(%rbp)\n"
    "  notq %rax\n"
    "  movq %rax, -72(%rbp)\n"
    "  subq $64, %rsp\n"             // landing room; the stack stays 16-byte aligned
    "  movq %rdi, %r11\n"
    "  cld\n"
    "  movq %rsp, %rdi\n"            // the landing room cleared
    "  movl $8, %ecx\n"
    "  xorl %eax, %eax\n"
    "  rep stosq\n"
    "  stmxcsr EC_BEFORE(%r11)\n"
    "  movq $0, EC_BEFORE+ST_X87(%r11)\n"
    "  fnstcw EC_BEFORE+ST_X87(%r11)\n"
    "  pushfq\n"
    "  popq EC_BEFORE+ST_FLAGS(%r11)\n"
    "  movq %rsp, EC_BEFORE+ST_SP(%r11)\n"
    "  movq EC_SENTINELS(%r11), %rbx\n"
    "  movq EC_SENTINELS+8(%r11), %rbp\n"
    "  movq EC_SENTINELS+16(%r11), %r12\n"
    "  movq EC_SENTINELS+24(%r11), %r13\n"
    "  movq EC_SENTINELS+32(%r11), %r14\n"
    "  movq EC_SENTINELS+40(%r11), %r15\n"
    "  movq %rbx, EC_BEFORE+ST_REGISTERS(%r11)\n"
    "  movq %rbp, EC_BEFORE+ST_REGISTERS+8(%r11)\n"
    "  movq %r12, EC_BEFORE+ST_REGISTERS+16(%r11)\n"
    "  movq %r13, EC_BEFORE+ST_REGISTERS+24(%r11)\n"
    "  movq %r14, EC_BEFORE+ST_REGISTERS+32(%r11)\n"
    "  movq %r15, EC_BEFORE+ST_REGISTERS+40(%r11)\n"
    "  movd EC_FLOAT(%r11), %xmm0\n"
    "  movq EC_ARGUMENTS(%r11), %rdi\n"
    "  movq EC_ARGUMENTS+8(%r11), %rsi\n"
    "  movq EC_ARGUMENTS+16(%r11), %rdx\n"
    "  movq EC_ARGUMENTS+24(%r11), %rcx\n"
    "  movq EC_ARGUMENTS+32(%r11), %r8\n"
    "  movq EC_ARGUMENTS+40(%r11), %r9\n"
    "  call *(%r11)\n"
    "  pushfq\n"                     // what the entry left, before anything changes it
    "  pushq %rax\n"
    "  leaq 16(%rsp), %rax\n"
    "  movl $64, %ecx\n"
    "3:\n"
    "  cmpq %rax, (%rax)\n"
    "  jne 4f\n"
    "  movq %rax, %rdx\n"
    "  notq %rdx\n"
    "  cmpq %rdx, 8(%rax)\n"
    "  je 5f\n"
    "4:\n"
    "  addq $8, %rax\n"
    "  decl %ecx\n"
    "  jnz 3b\n"
    "  ud2\n"
    "5:\n"                           // %rax: the marker, 80 bytes below the frame
    "  movq 16(%rax), %rcx\n"        // the EntryCall, at -64(%rbp)
    "  movq %rbx, EC_AFTER+ST_REGISTERS(%rcx)\n"
    "  movq %rbp, EC_AFTER+ST_REGISTERS+8(%rcx)\n"
    "  movq %r12, EC_AFTER+ST_REGISTERS+16(%rcx)\n"
    "  movq %r13, EC_AFTER+ST_REGISTERS+24(%rcx)\n"
    "  movq %r14, EC_AFTER+ST_REGISTERS+32(%rcx)\n"
    "  movq %r15, EC_AFTER+ST_REGISTERS+40(%rcx)\n"
    "  leaq 16(%rsp), %rdx\n"
    "  movq %rdx, EC_AFTER+ST_SP(%rcx)\n"
    "  popq EC_RESULT(%rcx)\n"
    "  popq EC_AFTER+ST_FLAGS(%rcx)\n"
    "  stmxcsr EC_AFTER(%rcx)\n"
    "  movq $0, EC_AFTER+ST_X87(%rcx)\n"
    "  fnstcw EC_AFTER+ST_X87(%rcx)\n"
    "  leaq 80(%rax), %rbp\n"
    "  leaq -56(%rbp), %rsp\n"
    "  popfq\n"                      // the host's flags: direction flag clear
    "  ldmxcsr -48(%rbp)\n"
    "  fldcw -44(%rbp)\n"
    "  movq EC_RESULT(%rcx), %rax\n"
    "  leaq -40(%rbp), %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  ret\n"
    ".size callEntry, .-callEntry\n");
