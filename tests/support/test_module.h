// A module for testing the base class: its pin descriptions come from a table, and it logs
// which virtual operations the base class called.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host_interface/se_module_base.h"

struct ScriptedDescription {
  PinDescription description{};
  bool result = true;  // what describePin returns for this index
};

class TestModule : public SEModule_base {
 public:
  // `teardown`, when given, outlives the module and hears "close" and "destroyed" in the order
  // they happen.
  TestModule(HostCallback callback, void* hostHandle, std::vector<std::string>* teardown = nullptr)
      : SEModule_base(callback, hostHandle), teardown(teardown) {}
  ~TestModule() override {
    if (teardown != nullptr) teardown->push_back("destroyed");
  }

  // Index -> description; indexes outside the table return false and write nothing.
  std::vector<ScriptedDescription> descriptions;
  // What describePin writes (but does not describe) for index -1, when set.
  std::function<void(PinDescription*)> writeForMinusOne;
  std::vector<int32_t> describedIndexes;

  std::vector<std::string> calls;
  std::function<void(SEPin*)> onStatusChange;
  std::vector<int32_t> statusSeenByOwner;

  bool describePin(int32_t index, PinDescription* out) override {
    describedIndexes.push_back(index);
    if (index == -1 && writeForMinusOne) writeForMinusOne(out);
    if (index < 0 || index >= static_cast<int32_t>(descriptions.size())) return false;
    const PinDescription& d = descriptions[index].description;
    // Writes only what it sets, as a module does: fields left zero are not touched.
    if (d.variable != nullptr) out->variable = d.variable;
    out->direction = d.direction;
    out->dataType = d.dataType;
    if (d.name != nullptr) out->name = d.name;
    if (d.defaultValue != nullptr) out->defaultValue = d.defaultValue;
    out->flags = d.flags;
    return descriptions[index].result;
  }
  void onPinStatusChange(SEPin* pin) override {
    statusSeenByOwner.push_back(pin->status);
    calls.push_back("onPinStatusChange " + std::to_string(pin->index));
    if (onStatusChange) onStatusChange(pin);
  }
  void close() override {
    calls.push_back("close");
    if (teardown != nullptr) teardown->push_back("close");
  }
  void onHook8() override { calls.push_back("onHook8"); }
  void onHook8Index(int32_t index) override { calls.push_back("onHook8Index " + std::to_string(index)); }
  void onEvent2(int32_t stamp, int32_t value, int32_t shortValue) override {
    calls.push_back("onEvent2 " + std::to_string(stamp) + " " + std::to_string(value) + " " +
                    std::to_string(shortValue));
  }
  void onHook12(int32_t value, int32_t index, void* ptr) override {
    calls.push_back("onHook12 " + std::to_string(value) + " " + std::to_string(index) + " " +
                    std::to_string(reinterpret_cast<intptr_t>(ptr)));
  }

  // The base class's state, for the tests to look at.
  SEPin* pinRecords() { return pins; }
  int32_t pinRecordCount() const { return pinCount; }
  const ProcessSlot& slot() const { return processSlot; }
  using SEModule_base::callHost;

  intptr_t send(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                float opt = 0.0f) {
    return block.dispatch(&block, numberOf(opcode), index, value, ptr, opt);
  }
  void sendEvent(HostEvent event) { block.event(block.object, &event); }

 private:
  std::vector<std::string>* teardown;
};

inline ScriptedDescription audioPin(int32_t direction, int32_t flags = 0, void* variable = nullptr) {
  ScriptedDescription scripted;
  scripted.description.variable = variable;
  scripted.description.direction = direction;
  scripted.description.dataType = numberOf(PinDataType::AudioStream);
  scripted.description.flags = flags;
  return scripted;
}

inline ScriptedDescription pinOfType(PinDataType type, int32_t flags = 0) {
  ScriptedDescription scripted;
  scripted.description.dataType = numberOf(type);
  scripted.description.flags = flags;
  return scripted;
}
