#include "host_kit/shifted_stack_call.h"

#if defined(__i386__)
#if defined(_WIN32)
#define TANVELLE_SYMBOL "_callWithShiftedStack"
#else
#define TANVELLE_SYMBOL "callWithShiftedStack"
#endif

// cdecl: arguments at 8(%ebp) onwards after the frame is set up; esi and edi are the
// callee-saved registers used here.
asm(".text\n"
    ".globl " TANVELLE_SYMBOL "\n" TANVELLE_SYMBOL ":\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"      // arguments
    "  movl 16(%ebp), %ecx\n"      // argumentCount
    "  leal (,%ecx,4), %edi\n"
    "  subl %edi, %esp\n"
    "  andl $-16, %esp\n"          // the argument block starts aligned ...
    "  subl 20(%ebp), %esp\n"      // ... then is shifted
    "  xorl %edi, %edi\n"
    "1:\n"
    "  cmpl %ecx, %edi\n"
    "  jge 2f\n"
    "  movl (%esi,%edi,4), %edx\n"
    "  movl %edx, (%esp,%edi,4)\n"
    "  incl %edi\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl 8(%ebp), %eax\n"
    "  call *%eax\n"
    "  leal -8(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");
#endif
