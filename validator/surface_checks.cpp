// The library's exports, the block as makeModule returns it, and the dispatch requests that
// describe rather than run: the surface a host meets before any sample is processed.
#include <climits>
#include <cstddef>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

// The filler the version field holds before each call, so a failure message can tell a field the
// library never wrote from one it set to a wrong number.
constexpr int32_t unwrittenVersion = 0x5A5A5A5A;

// Sets each byte of the record, its text pointers included, to a fixed fill, then marks the
// version. The result is the same on every call, which lets writtenBytes build its own pattern to
// compare with instead of being handed the record's earlier state.
ModuleProperties patternedProperties() {
  ModuleProperties properties;
  std::memset(&properties, 0xA5, sizeof properties);
  properties.interfaceVersion = unwrittenVersion;
  return properties;
}

// Null fails, as does a text with no terminator among its first 4096 bytes, so 4095 characters is
// the longest that passes. Control characters below 0x20 other than tab fail too, line breaks
// among them; an empty text passes.
bool isReadableText(const char* text) {
  if (text == nullptr) return false;
  for (int length = 0; length < 4096; ++length) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test; the
    // cast lets UTF-8 text through.
    const unsigned char c = static_cast<unsigned char>(text[length]);
    if (c == 0) return true;
    if (c < 0x20 && c != '\t') return false;
  }
  return false;
}

// Modules are numbered from 0, so the count is also the first index the library must decline.
int32_t moduleCount(ModuleLibrary& library) { return static_cast<int32_t>(library.listModules().size()); }

// The record's bytes from offset `from` for `length` bytes: where they differ from the
// pattern, "" when nowhere.
std::string writtenBytes(const ModuleProperties& record, size_t from, size_t length) {
  const ModuleProperties pattern = patternedProperties();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  const auto* expected = reinterpret_cast<const unsigned char*>(&pattern);
  for (size_t k = from; k < from + length; ++k)
    if (bytes[k] != expected[k]) {
      // The range runs from the first to the last differing byte and may span untouched ones: if
      // only bytes 4 and 9 changed, the answer is "bytes 4 to 9".
      size_t last = k;
      for (size_t j = k; j < from + length; ++j)
        if (bytes[j] != expected[j]) last = j;
      return "bytes " + std::to_string(k) + " to " + std::to_string(last);
    }
  return "";
}

// What a described record may hold only as the host left it: the reserved words.
void checkReservedUnwritten(CheckContext& context, const std::string& which, const ModuleProperties& record) {
  // Any change counts here, clearing to 0 included, since the fill is 0xA5 and not 0.
  for (const auto& [field, offset] : {std::pair{"reserved12", offsetof(ModuleProperties, reserved12)},
                                      std::pair{"reserved16", offsetof(ModuleProperties, reserved16)}})
    if (!writtenBytes(record, offset, sizeof(uint32_t)).empty())
      context.fail(which + ": " + field + " was written; the host's bytes must stay as they were");
}

// Index 0, which every library describes, and the module under test.
void checkDescribedModule(CheckContext& context, int32_t index) {
  const std::string which = "index " + std::to_string(index);
  ModuleProperties properties = patternedProperties();
  const int32_t result = context.library.getModuleProperties(index, &properties);
  checkReservedUnwritten(context, which, properties);
  if (result != 1)
    context.fail("getModuleProperties(" + std::to_string(index) + ") returned " + std::to_string(result) + ", not 1");
  struct Text { const char* field; const char* value; };
  for (const Text& text : {Text{"label", properties.label}, Text{"identifier", properties.identifier},
                           Text{"description", properties.description}})
    if (!isReadableText(text.value)) context.fail(which + ": " + text.field + " is not a readable text");
  if (properties.interfaceVersion != ModuleInterfaceVersion)
    context.fail(which + ": interfaceVersion is " +
                 (properties.interfaceVersion == unwrittenVersion ? std::string("not written")
                                                                  : std::to_string(properties.interfaceVersion)) +
                 ", not " + std::to_string(ModuleInterfaceVersion));
}

void checkProperties(CheckContext& context) {
  checkDescribedModule(context, 0);
  // Index 0 was just checked; testing it again when it is the module under test would report each
  // fault twice.
  if (context.moduleIndex != 0) checkDescribedModule(context, context.moduleIndex);

  const int32_t count = moduleCount(context.library);
  // The first index past the end, its neighbour and far values on both sides: a library of two
  // modules is asked for 2, 3, 1000, -1 and the two extremes of int32_t.
  for (int32_t index : {count, count + 1, 1000, -1, INT_MAX, INT_MIN}) {
    ModuleProperties declined = patternedProperties();
    const int32_t answer = context.library.getModuleProperties(index, &declined);
    if (answer != 0)
      context.fail("getModuleProperties(" + std::to_string(index) + ") returned " + std::to_string(answer) +
                   " past the last module");
    if (declined.interfaceVersion != ModuleInterfaceVersion)
      context.fail("getModuleProperties(" + std::to_string(index) + ") left interfaceVersion " +
                   (declined.interfaceVersion == unwrittenVersion ? std::string("unwritten")
                                                                  : std::to_string(declined.interfaceVersion)));
    // A declined index writes interfaceVersion alone: every other byte is the host's pattern.
    declined.interfaceVersion = unwrittenVersion;
    if (const std::string written = writtenBytes(declined, 0, sizeof declined); !written.empty())
      context.fail("getModuleProperties(" + std::to_string(index) + ") declined but wrote " + written +
                   " of the record (of " + std::to_string(sizeof declined) + "); only interfaceVersion may be written");
  }
  context.note(std::to_string(count) + (count == 1 ? " module" : " modules"));
}

void checkMakeModuleRefusals(CheckContext& context) {
  HarnessHost host;
  const int32_t count = moduleCount(context.library);
  struct Request { int32_t index, kind; };
  // Kind 1 is the one kind the interface defines; other small kinds are left to a library.
  const int32_t known = context.moduleIndex;
  // Each request has one bad argument: the first three pair a bad index with the valid kind, the
  // last three a bad kind with the index of the module under test. A library that ignores either
  // argument is thus caught.
  const Request refused[] = {{count, ModuleKindAudio}, {-1, ModuleKindAudio}, {INT_MAX, ModuleKindAudio},
                             {known, 0},  {known, -1},  {known, 1000}};
  for (const Request& request : refused) {
    InterfaceBlock* block =
        context.library.makeModule(request.index, request.kind, HarnessHost::callback, host.handle());
    if (block == nullptr) continue;
    context.fail("makeModule(" + std::to_string(request.index) + ", " + std::to_string(request.kind) +
                 ") returned an instance");
    // An instance that should not exist is still closed, so it does not outlive the host it was
    // given. Nothing else owns the block here, which is why Close goes straight through its
    // dispatch.
    block->dispatch(block, numberOf(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
  }
  if (!host.requests().empty())
    context.fail("refused makeModule calls sent " + std::to_string(host.requests().size()) +
                 " requests, the first " + requestName(host.requests().front().opcode));
}

void checkBlockFields(CheckContext& context) {
  // The stray count is shared by all hosts and may already have been raised, so only its growth
  // during this check is judged.
  const int64_t strayBefore = HarnessHost::strayRequests();
  auto instance = createInstance(context, InstanceSetup{});
  if (!instance) return;
  const InterfaceBlock& block = *instance->block;
  if (block.magic != InterfaceBlockMagic) context.fail("magic is not 0x5345504C");
  if (block.version != InterfaceBlockVersion) context.fail("version is " + std::to_string(block.version));
  if (block.hostHandle != instance->host.handle()) context.fail("hostHandle is not the handle makeModule got");
  if (block.object == nullptr) context.fail("object is null");
  if (block.reserved16 != 0) context.fail("reserved16 is not 0");
  for (int word = 0; word < 4; ++word)
    if (block.reserved32[word] != 0) context.fail("reserved32[" + std::to_string(word) + "] is not 0");
  // Stops here, because process is called below and a null address would crash the validator
  // instead of giving a failure.
  if (block.dispatch == nullptr || block.event == nullptr || block.process == nullptr) {
    context.fail("an entry address is null");
    return;
  }
  // Before Open the routine is one that writes nothing.
  instance->host.clearLog();
  // Random inputs make a routine that copies or processes them show up in the outputs, where
  // silent inputs could leave no trace.
  fillInputsRandomly(context, *instance);
  instance->process(0, instance->setup.bufferSamples, HarnessInstance::Writes::Nothing);
  reportProcessFaults(context, *instance, "before Open");
  if (!instance->host.requests().empty()) context.fail("the routine before Open sent requests");
  if (HarnessHost::strayRequests() != strayBefore) context.fail("requests named a block whose hostHandle is not the host's");
}

// Both the check and its printed parameters read this one list. An opcode the interface comes to
// define must be taken out, or a module that answers it would fail.
constexpr int32_t unknownOpcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 100, 1000, -1, INT_MIN, INT_MAX};

void checkUnknownOpcodes(CheckContext& context) {
  auto instance = createInstance(context, InstanceSetup{});
  if (!instance) return;
  const auto& unknown = unknownOpcodes;
  for (const char* when : {"before Open", "after Open"}) {
    // The same instance goes through both passes, opened at the start of the second. The texts are
    // compared by content, since equal literals need not share an address.
    if (std::strcmp(when, "after Open") == 0) {
      fillInputsRandomly(context, *instance);
      instance->open();
    }
    // Read after Open, which may install another routine; an address taken earlier would make the
    // opcodes look guilty of that change.
    const ProcessRoutine routine = instance->block->process;
    instance->host.clearLog();
    for (int32_t opcode : unknown) {
      unsigned char scratch[64];
      // Filled again for each opcode, so a write is charged to the opcode that made it, and once
      // only: the scan stops at the first changed byte.
      std::memset(scratch, 0x3C, sizeof scratch);
      const intptr_t answer = instance->dispatch(opcode, 1, 1, scratch, 1.0f);
      if (answer != 0)
        context.fail(std::string(when) + ": opcode " + std::to_string(opcode) + " answered " + std::to_string(answer));
      for (unsigned char byte : scratch)
        if (byte != 0x3C) {
          context.fail(std::string(when) + ": opcode " + std::to_string(opcode) + " wrote through ptr");
          break;
        }
    }
    if (!instance->host.requests().empty())
      context.fail(std::string(when) + ": unknown opcodes sent " + requestName(instance->host.requests().front().opcode));
    if (instance->block->process != routine) context.fail(std::string(when) + ": unknown opcodes changed block.process");
  }
}

// DescribePin writes the fields a description owns; reserved20 and reserved28 belong to the
// host, and a declined index changes nothing at all.
void checkDescribePinFields(CheckContext& context) {
  auto instance = createInstance(context, InstanceSetup{});
  if (!instance) return;
  const int32_t described = static_cast<int32_t>(instance->descriptions().size());
  if (described == 0) context.fail("DescribePin(0) declined: the module describes no pins");
  // The two fills are bitwise complements, so no one value can match both. A module that stores
  // 0xA5A5A5A5 in a reserved word goes unseen in the first pass and fails in the second.
  for (unsigned char pattern : {0xA5, 0x5A}) {
    for (int32_t index = 0; index < described; ++index) {
      PinDescription description;
      std::memset(&description, pattern, sizeof description);
      const PinDescription before = description;
      instance->dispatch(DispatchOpcode::DescribePin, index, 0, &description);
      if (description.reserved20 != before.reserved20)
        context.fail("DescribePin(" + std::to_string(index) + ") wrote reserved20");
      if (description.reserved28 != before.reserved28)
        context.fail("DescribePin(" + std::to_string(index) + ") wrote reserved28");
    }
    for (int32_t index : {described, described + 1, 1000, -1, INT_MIN}) {
      PinDescription description;
      std::memset(&description, pattern, sizeof description);
      const PinDescription before = description;
      const intptr_t answer = instance->dispatch(DispatchOpcode::DescribePin, index, 0, &description);
      if (answer != 0)
        context.fail("DescribePin(" + std::to_string(index) + ") past the last pin answered " + std::to_string(answer));
      if (std::memcmp(&description, &before, sizeof description) != 0)
        context.fail("DescribePin(" + std::to_string(index) + ") declined but wrote into the record");
    }
  }
}

// A default a host can read for the pin's type: a number for audio and float pins, a whole
// number for the integer ones; any text for a type the interface does not name.
bool defaultFitsType(const std::string& text, int32_t dataType) {
  // An empty default fits no type, not even an unnamed one; a pin without a default gives null
  // instead, which checkDescriptionFields accepts without calling this.
  if (text.empty()) return false;
  char* end = nullptr;
  switch (static_cast<PinDataType>(dataType)) {
    case PinDataType::AudioStream:
    case PinDataType::Float32: {
      const double value = std::strtod(text.c_str(), &end);
      // The parse must reach the end: "0.5" passes, while "0.5dB" stops after three of its five
      // characters. strtod also accepts "inf" and "nan" and turns "1e999" into infinity, so the
      // finite test is needed.
      return end == text.c_str() + text.size() && std::isfinite(value);
    }
    case PinDataType::Int8:
    case PinDataType::Int16:
    case PinDataType::Int32:
      // Base 10 stops at the x of "0x10" and at the point of "1.5", so both are refused for
      // integer pins.
      std::strtoll(text.c_str(), &end, 10);
      return end == text.c_str() + text.size();
  }
  // A type the interface does not name is reported by checkDescriptionFields on its own, so its
  // default is not failed as well.
  return true;
}

// Every description a host shows its user: a direction and a data type from the interface's
// tables, a name, and a default that is readable text its type can hold.
void checkDescriptionFields(CheckContext& context) {
  auto instance = createInstance(context, InstanceSetup{});
  if (!instance) return;
  for (const DescribedPin& pin : instance->descriptions()) {
    const std::string which = "DescribePin(" + std::to_string(pin.descriptionIndex) + ")";
    const int32_t direction = pin.record.direction;
    if (direction != numberOf(PinDirection::Input) && direction != numberOf(PinDirection::Output))
      context.fail(which + ": direction " + std::to_string(direction) + " is neither input (0) nor output (1)");
    if (pinDataTypeName(static_cast<PinDataType>(pin.record.dataType)) == nullptr)
      context.fail(which + ": data type " + std::to_string(pin.record.dataType) + " is none the interface names");
    if (!isReadableText(pin.record.name) || pin.name.empty())
      context.fail(which + ": the name is missing or not a readable text");
    // The order matters: the text is parsed only once it has proved readable, and a null default
    // skips both tests.
    if (pin.record.defaultValue != nullptr &&
        (!isReadableText(pin.record.defaultValue) || !defaultFitsType(pin.defaultValue, pin.record.dataType)))
      context.fail(which + ": the default '" + pin.defaultValue.substr(0, 40) + "' is not a value of its type");
  }
}

// The texts a host shows its user beside the label, as the module's profile names them.
void checkProfileTexts(CheckContext& context, const std::string& identifier, const std::string& description) {
  ModuleProperties properties = patternedProperties();
  // Without a described record the text pointers may still hold the fill pattern, which is no
  // address to read from.
  if (context.library.getModuleProperties(context.moduleIndex, &properties) != 1) {
    context.fail("getModuleProperties(" + std::to_string(context.moduleIndex) + ") declined");
    return;
  }
  struct Text { const char* field; const char* value; const std::string& expected; };
  for (const Text& text : {Text{"identifier", properties.identifier, identifier},
                           Text{"description", properties.description, description}}) {
    // An empty expected text means there is nothing to compare; the check's parameters show it as
    // "(not compared)".
    if (text.expected.empty()) continue;
    // Must come before the comparison, which reads up to the terminator and would run through a
    // null or unending text.
    if (!isReadableText(text.value)) {
      context.fail(std::string(text.field) + " is not a readable text");
      continue;
    }
    if (text.value != text.expected)
      context.fail(std::string(text.field) + " is \"" + std::string(text.value).substr(0, 80) + "\", not \"" +
                   text.expected + "\" as the module's profile names it");
  }
}

}  // namespace

void addProfileTextsCheck(std::vector<Check>& checks, const std::string& identifier, const std::string& description) {
  // The lambda keeps copies of both texts, because the check runs after this function has returned
  // and the caller's strings may be gone by then.
  checks.push_back({"profile.texts", "the identifier and description are the texts the module's profile names",
                    [identifier, description](CheckContext& context) { checkProfileTexts(context, identifier, description); },
                    CheckKind::Profile});
  checks.back().parameters = {{"identifier", identifier.empty() ? "(not compared)" : identifier},
                              {"description", description.empty() ? "(not compared)" : description}};
}

// Each parameters line fills in the check pushed just before it, so the two must stay together.
// Apart from the opcodes, the values listed are written by hand and must be changed along with the
// functions that use them.
void addSurfaceChecks(std::vector<Check>& checks) {
  checks.push_back({"exports.properties",
                    "getModuleProperties: index 0 and the module under test described, reserved words unwritten, later "
                    "indexes declined with interfaceVersion the only bytes written",
                    checkProperties});
  checks.back().parameters = {{"declined indexes", "the count, the count + 1, 1000, -1, INT_MAX, INT_MIN"}};
  checks.push_back({"exports.make-module-refusals",
                    "makeModule refuses unknown indexes and kinds and sends nothing", checkMakeModuleRefusals,
                    CheckKind::Robustness});
  checks.back().parameters = {{"indexes", "the count, -1, INT_MAX"}, {"kinds", "0, -1, 1000"}};
  checks.push_back({"block.fields", "the block's fields after creation; the first routine writes nothing",
                    checkBlockFields});
  checks.push_back({"dispatch.unknown-opcodes", "unknown opcodes answer 0 and send nothing", checkUnknownOpcodes,
                    CheckKind::Robustness});
  checks.back().parameters = {{"opcodes", listText(unknownOpcodes)}, {"when", "before and after Open"}};
  checks.push_back({"describe-pin.fields",
                    "every description: a direction and a data type from the tables, a name, a default of its type",
                    checkDescriptionFields});
  checks.push_back({"describe-pin.untouched-fields",
                    "DescribePin leaves the fields it does not own as the host filled them",
                    checkDescribePinFields});
  checks.back().parameters = {{"patterns", "0xA5, 0x5A"},
                              {"declined indexes", "the count, the count + 1, 1000, -1, INT_MIN"}};
}
