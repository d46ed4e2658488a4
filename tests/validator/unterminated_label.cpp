// Fault: the label is written without its terminator, so that it runs into the next text, the
// identifier, and reads as "zb:Tanvellezb:Tanvelle": the multiplier's label at its start, but no
// profile's label whole. Module 1's label runs on for longer than any reader should follow.
#include <array>
#include <new>

#include "tests/validator/faulty_module.h"

namespace {

constexpr char labelThenIdentifier[] = "zb:Tanvelle" "zb:Tanvelle";

// Terminated only past the bound a validator reads a label within.
constexpr size_t longLabelBytes = 5000;
constexpr std::array<char, longLabelBytes + 1> longLabel = [] {
  std::array<char, longLabelBytes + 1> texts{};
  constexpr char piece[] = "zb:Tanvelle";
  for (size_t k = 0; k < longLabelBytes; ++k) texts[k] = piece[k % (sizeof piece - 1)];
  return texts;
}();

}  // namespace

extern "C" FAULTY_EXPORT int32_t TANVELLE_CDECL getModuleProperties(int32_t index, ModuleProperties* out) noexcept {
  if (out == nullptr) return 0;
  out->interfaceVersion = ModuleInterfaceVersion;
  if (index != 0 && index != 1) return 0;
  out->label = index == 0 ? labelThenIdentifier : longLabel.data();
  out->identifier = labelThenIdentifier + sizeof "zb:Tanvelle" - 1;
  out->description = "the multiplier with its label unterminated, for testing the validator";
  return 1;
}

extern "C" FAULTY_EXPORT InterfaceBlock* TANVELLE_CDECL makeModule(int32_t index, int32_t kind,
                                                                  HostCallback callback, void* hostHandle) noexcept {
  if ((index != 0 && index != 1) || kind != ModuleKindAudio) return nullptr;
  SEModule_base* module = new (std::nothrow) Module(callback, hostHandle);
  return module != nullptr ? module->interfaceBlock() : nullptr;
}
