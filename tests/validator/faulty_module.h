// Pieces for module libraries that carry exactly one fault, each the multiplier otherwise, for
// testing that `modhost validate` names the fault. They are built for the tests and never ship.
#pragma once

#include "multiplier/module.h"

// What a faulty library's two exports are declared with.
#if defined(_WIN32)
#define FAULTY_EXPORT __declspec(dllexport)
#else
#define FAULTY_EXPORT __attribute__((visibility("default")))
#endif

// Defined by each faulty library: its one instance kind.
SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle);

// A multiplier whose running routine is `routine` wherever the real one would be installed.
template <ProcessRoutine routine>
class ModuleWithRoutine : public Module {
 public:
  using Module::Module;
  void open() override {
    Module::open();
    setProcessRoutine(routine, 0, 0, 0);
  }
  void onPinStatusChange(SEPin* pin) override {
    Module::onPinStatusChange(pin);
    if (block.process == processProduct) setProcessRoutine(routine, 0, 0, 0);
  }
};

// A multiplier whose requests pass through `filter` on their way to the host.
class FilteredModule : public Module {
 public:
  FilteredModule(HostCallback callback, void* hostHandle) : Module(callback, hostHandle), hostsCallback(callback) {
    if (callback != nullptr) hostCallback = &forward;
  }

 protected:
  virtual intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    return passOn(opcode, index, value, ptr);
  }
  intptr_t passOn(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    return hostsCallback(&block, opcode, index, value, ptr, 0.0f);
  }

 private:
  static intptr_t TANVELLE_CDECL forward(InterfaceBlock* block, int32_t opcode, int32_t index, int32_t value,
                                         void* ptr, float) {
    return static_cast<FilteredModule*>(SEModule_base::fromBlock(block))->filter(opcode, index, value, ptr);
  }
  HostCallback hostsCallback;
};

// A multiplier whose winding-down routine is `routine`: the host hears of it as it would of the
// real one, with one ProcessChanged at the switch and none when the countdown restarts.
template <ProcessRoutine routine>
class ModuleWithWindingRoutine : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;
  void onPinStatusChange(SEPin* pin) override {
    // The base compares with what it installed itself, so it sees its own routine meanwhile.
    if (block.process == routine) install(processProductThenIdle);
    Module::onPinStatusChange(pin);
    if (block.process == processProductThenIdle) install(routine);  // no ProcessChanged went out
    if (block.process == routine) windingStarted();
  }

 protected:
  virtual void windingStarted() {}
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    if (opcode == numberOf(HostOpcode::ProcessChanged) && block.process == processProductThenIdle) install(routine);
    return passOn(opcode, index, value, ptr);
  }

 private:
  void install(ProcessRoutine next) {
    block.process = next;
    processSlot.routine = next;
  }
};

// A multiplier whose running routine is `routine` wherever the real one would be installed,
// the host told of it by the very requests it would hear of the real one: unlike
// ModuleWithRoutine, the swap sends no ProcessChanged of its own, so the fault is all that
// differs.
template <ProcessRoutine routine>
class ModuleWithQuietRoutine : public FilteredModule {
 public:
  using FilteredModule::FilteredModule;
  void open() override {
    asInstalled([this] { Module::open(); });
  }
  void onPinStatusChange(SEPin* pin) override {
    asInstalled([this, pin] { Module::onPinStatusChange(pin); });
  }

 protected:
  intptr_t filter(int32_t opcode, int32_t index, int32_t value, void* ptr) override {
    if (opcode == numberOf(HostOpcode::ProcessChanged) && block.process == processProduct) install(routine);
    return passOn(opcode, index, value, ptr);
  }

 private:
  // The base compares with what it installed itself, so it sees the real routine meanwhile.
  template <class Step>
  void asInstalled(Step step) {
    if (block.process == routine) install(processProduct);
    step();
    if (block.process == processProduct) install(routine);  // no ProcessChanged went out
  }
  void install(ProcessRoutine next) {
    block.process = next;
    processSlot.routine = next;
  }
};
