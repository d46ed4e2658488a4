#include "host_kit/module_instance.h"

#if defined(__i386__)
#include "host_kit/shifted_stack_call.h"
#endif

namespace {

#if defined(__i386__)
template <size_t n>
intptr_t callShifted(const void* entry, const uint32_t (&words)[n], int32_t shiftBytes) {
  return callWithShiftedStack(entry, words, static_cast<int32_t>(n), shiftBytes);
}
#endif

}  // namespace

ModuleInstance::ModuleInstance(MakeModuleFunction makeModule, AnsweringHost& host, const InstanceOptions& options)
    : host(host), chosen(options) {
  const HostCallback callback = options.withCallback ? AnsweringHost::callback : nullptr;
#if defined(__i386__)
  if (options.stackShiftBytes != 0)
    moduleBlock = reinterpret_cast<InterfaceBlock*>(
        callShifted(reinterpret_cast<const void*>(makeModule),
                    {argumentWord(options.moduleIndex), argumentWord(options.kind),
                     argumentWord(reinterpret_cast<void*>(callback)), argumentWord(host.handle())},
                    options.stackShiftBytes));
  else
#endif
    moduleBlock = makeModule(options.moduleIndex, options.kind, callback, host.handle());
  if (moduleBlock == nullptr) return;
  host.block = moduleBlock;
  host.followedRoutine = moduleBlock->process;
  if (options.describePins) describe();
}

ModuleInstance::~ModuleInstance() {
  if (moduleBlock != nullptr) close();
}

intptr_t ModuleInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  intptr_t result;
#if defined(__i386__)
  if (chosen.stackShiftBytes != 0)
    result = callShifted(reinterpret_cast<const void*>(moduleBlock->dispatch),
                         {argumentWord(moduleBlock), argumentWord(opcode), argumentWord(index), argumentWord(value),
                          argumentWord(ptr), argumentWord(opt)},
                         chosen.stackShiftBytes);
  else
#endif
    result = moduleBlock->dispatch(moduleBlock, opcode, index, value, ptr, opt);
  if (opcode == numberOf(DispatchOpcode::Close)) {
    moduleBlock = nullptr;
    host.block = nullptr;
  }
  return result;
}

void ModuleInstance::open(float sampleRateHz, int32_t blockSizeSamples) {
  dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, sampleRateHz);
  dispatch(DispatchOpcode::SetBlockSize, 0, blockSizeSamples);
  open();
}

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

void ModuleInstance::process(ProcessRoutine routine, int32_t start, int32_t count) {
  host.processing = true;
#if defined(__i386__)
  if (chosen.stackShiftBytes != 0)
    callShifted(reinterpret_cast<const void*>(routine),
                {argumentWord(moduleBlock->object), argumentWord(start), argumentWord(count)}, chosen.stackShiftBytes);
  else
#endif
    routine(moduleBlock->object, start, count);
  host.processing = false;
}

void ModuleInstance::sendEvent(HostEvent event) {
#if defined(__i386__)
  if (chosen.stackShiftBytes != 0) {
    callShifted(reinterpret_cast<const void*>(moduleBlock->event),
                {argumentWord(moduleBlock->object), argumentWord(&event)}, chosen.stackShiftBytes);
    return;
  }
#endif
  moduleBlock->event(moduleBlock->object, &event);
}
