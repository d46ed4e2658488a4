/*
 * Drives one module through its block of function pointers, from makeModule to Close. Each call
 * goes either straight to the pointer or through the trampoline, which can shift the stack and log
 * convention breaks. The block pointer is shared with the AnsweringHost: the constructor sets it
 * in both places and a Close request clears it in both. Requests, processing and events
 * dereference that block without a check, so they need created() to be true.
 */
#include "host_kit/module_instance.h"

namespace {

// An opcode without a name keeps its number: 999, if unnamed, gives "dispatch(opcode 999)".
std::string dispatchEntryName(int32_t opcode) {
  const char* name = dispatchOpcodeName(static_cast<DispatchOpcode>(opcode));
  return name != nullptr ? std::string("dispatch(") + name + ")" : "dispatch(opcode " + std::to_string(opcode) + ")";
}

}  // namespace

ModuleInstance::ModuleInstance(MakeModuleFunction makeModule, AnsweringHost& host, const InstanceOptions& options)
    : host(host), chosen(options) {
  const HostCallback callback = options.withCallback ? AnsweringHost::callback : nullptr;
#if TANVELLE_ENTRY_CALL
  if (throughTrampoline())
    moduleBlock = reinterpret_cast<InterfaceBlock*>(
        callThroughTrampoline(reinterpret_cast<const void*>(makeModule),
                              {options.moduleIndex, options.kind, callback, host.handle()}, "makeModule"));
  else
#endif
    moduleBlock = makeModule(options.moduleIndex, options.kind, callback, host.handle());
  // On a null block the host's fields stay as they were and no pins are described.
  if (moduleBlock == nullptr) return;
  host.block = moduleBlock;
  // Gives routineToCall() a starting value, replacing whatever followedRoutine held while
  // makeModule ran.
  host.followedRoutine = moduleBlock->process;
  if (options.describePins) describe();
}

ModuleInstance::~ModuleInstance() {
  // dispatch() nulls moduleBlock on Close, so an instance closed earlier is not closed twice.
  if (moduleBlock != nullptr) close();
}

bool ModuleInstance::throughTrampoline() const {
#if defined(__i386__)
  // A shift alone selects the trampoline only here; on other processors only the convention check
  // does.
  return chosen.checkConvention || chosen.stackShiftBytes != 0;
#elif TANVELLE_ENTRY_CALL
  return chosen.checkConvention;
#else
  return false;
#endif
}

#if TANVELLE_ENTRY_CALL
intptr_t ModuleInstance::callThroughTrampoline(const void* function, std::initializer_list<EntryArgument> arguments,
                                               std::string_view entry) {
  EntryCall call = entryCall(function, arguments, chosen.stackShiftBytes);
  callEntry(&call);
  // With a stack shift alone nothing is logged, which is why dispatch() then passes an empty entry
  // name.
  if (chosen.checkConvention) conventionLog.note(entry, call);
  return call.result;
}
#endif

const std::vector<std::string>& ModuleInstance::conventionBreaks() const {
#if TANVELLE_ENTRY_CALL
  return conventionLog.lines();
#else
  // The function returns a reference, so the empty list must outlive the call.
  static const std::vector<std::string> none;
  return none;
#endif
}

intptr_t ModuleInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  intptr_t result;
#if TANVELLE_ENTRY_CALL
  if (throughTrampoline())
    result = callThroughTrampoline(reinterpret_cast<const void*>(moduleBlock->dispatch),
                                   {moduleBlock, opcode, index, value, ptr, opt},
                                   chosen.checkConvention ? dispatchEntryName(opcode) : std::string());
  else
#endif
    result = moduleBlock->dispatch(moduleBlock, opcode, index, value, ptr, opt);
  // Any Close drops the block, whatever the module answered, including one sent by raw number.
  if (opcode == numberOf(DispatchOpcode::Close)) {
    moduleBlock = nullptr;
    host.block = nullptr;
  }
  return result;
}

void ModuleInstance::open(float sampleRateHz, int32_t blockSizeSamples) {
  // The rate travels in the float argument and the block size in `value`; both are sent before
  // Open.
  dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, sampleRateHz);
  dispatch(DispatchOpcode::SetBlockSize, 0, blockSizeSamples);
  open();
}

// `layout` must match the current descriptions(), since pin.description indexes them unchecked.
// Pins that are repeated, not audio or without a variable are skipped, and bufferOf is not called
// for them.
void ModuleInstance::nameBuffers(const std::vector<HostPin>& layout,
                                 const std::function<float*(int32_t position)>& bufferOf) {
  for (const HostPin& pin : layout) {
    const DescribedPin& description = described[static_cast<size_t>(pin.description)];
    if (pin.repeated || description.record.variable == nullptr || !description.isAudio()) continue;
    *static_cast<float**>(description.record.variable) = bufferOf(pin.position);
  }
}

ProcessRoutine ModuleInstance::routineToCall() const {
  return chosen.withCallback ? host.followedRoutine : moduleBlock->process;
}

void ModuleInstance::process(int32_t start, int32_t count) { process(routineToCall(), start, count); }

// `routine` is fixed before the call, so a followedRoutine changed during it takes effect at the
// next process(start, count).
void ModuleInstance::process(ProcessRoutine routine, int32_t start, int32_t count) {
  host.processing = true;
#if TANVELLE_ENTRY_CALL
  if (throughTrampoline())
    callThroughTrampoline(reinterpret_cast<const void*>(routine), {moduleBlock->object, start, count}, "process");
  else
#endif
    routine(moduleBlock->object, start, count);
  host.processing = false;
}

// The module receives the address of this by-value copy, valid only until the call returns.
void ModuleInstance::sendEvent(HostEvent event) {
#if TANVELLE_ENTRY_CALL
  if (throughTrampoline()) {
    callThroughTrampoline(reinterpret_cast<const void*>(moduleBlock->event), {moduleBlock->object, &event}, "event");
    return;
  }
#endif
  moduleBlock->event(moduleBlock->object, &event);
}
