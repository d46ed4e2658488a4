// Fault: the process routine overwrites EBX (RBX on x86-64), which the calling convention says
// a callee preserves, and goes on into the real routine, which saves and restores the value it
// found there: the host gets its register back changed.
#include <new>

#include "tests/validator/faulty_module.h"

extern "C" void TANVELLE_CDECL processClobberingBx(void* object, int32_t start, int32_t count) noexcept;

#define FAULTY_STRING(x) #x
#define FAULTY_SYMBOL_OF(prefix, name) FAULTY_STRING(prefix) #name
#if defined(__ELF__)
#define FAULTY_TAIL_CALL "jmp " FAULTY_SYMBOL_OF(__USER_LABEL_PREFIX__, processProduct) "@PLT\n"
#else
#define FAULTY_TAIL_CALL "jmp " FAULTY_SYMBOL_OF(__USER_LABEL_PREFIX__, processProduct) "\n"
#endif

// The arguments stay where the caller put them, so the jump hands them on unchanged.
asm(".text\n"
    ".globl " FAULTY_SYMBOL_OF(__USER_LABEL_PREFIX__, processClobberingBx) "\n"
    FAULTY_SYMBOL_OF(__USER_LABEL_PREFIX__, processClobberingBx) ":\n"
    "  movl $0x0badf00d, %ebx\n"
    "  " FAULTY_TAIL_CALL);

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) ModuleWithRoutine<processClobberingBx>(callback, hostHandle);
}
