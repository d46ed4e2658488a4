#include "multiplier_profile/script_models.h"

#include <bit>
#include <cmath>

#include "multiplier_profile/models/idle_countdown_model.h"
#include "multiplier_profile/models/reference_product.h"

namespace {

// The block size a module holds until the host sets one.
constexpr int32_t initialBlockSize = 1024;

class MultiplierModel : public ScriptModel {
 public:
  std::string judge(const HostAction& action, HarnessInstance& instance,
                    const std::vector<HostRequest>& requests) override {
    if (action.kind == HostAction::Kind::Block) blockSize = action.size;
    // Its statuses come from events and Open; the countdown starts at each, from the block size
    // in force then.
    for (const HostRequest& request : requests)
      if (request.opcode == HostOpcode::SetPinStatus) {
        countdown.statusReported(request.value, blockSize);
        startedAt = blockSize;
      }
    if (action.kind != HostAction::Kind::Process) return "";
    if (std::string product = compareProduct(action, instance); !product.empty()) return product;
    const bool mustIdle = countdown.processed(action.count);
    int idles = 0;
    for (const HostRequest& request : requests) idles += request.opcode == HostOpcode::RequestIdle ? 1 : 0;
    if (mustIdle && idles == 0)
      return "no RequestIdle, where the countdown from block size " + std::to_string(startedAt) +
             " ran out after " + std::to_string(countdown.samplesWindingDown()) + " samples winding down";
    if (!mustIdle && idles > 0)
      return "RequestIdle " + (countdown.windingDown() ? "after " + std::to_string(countdown.samplesWindingDown()) +
                                                             " samples winding down, before the countdown from "
                                                             "block size " + std::to_string(startedAt) + " ran out"
                                                       : std::string("while the output is not winding down"));
    return "";
  }

 private:
  std::string compareProduct(const HostAction& action, HarnessInstance& instance) const {
    const std::vector<int32_t>& inputs = instance.inputPositions();
    if (inputs.empty() || instance.outputPositions().empty()) return "";
    const float* output = instance.buffer(instance.outputPositions().front()).data();
    std::vector<float> atK(inputs.size());
    for (int32_t k = action.start; k < action.start + action.count; ++k) {
      for (size_t j = 0; j < inputs.size(); ++j) atK[j] = instance.buffer(inputs[j]).data()[k];
      float expected;
      referenceProduct(atK, &expected);
      if (std::bit_cast<uint32_t>(expected) == std::bit_cast<uint32_t>(output[k])) continue;
      // Which NaN a product of several NaNs carries is the compiler's choice of operand order.
      if (std::isnan(expected) && std::isnan(output[k])) continue;
      return "sample " + std::to_string(k) + " of the output is " + std::to_string(output[k]) + ", the product of " +
             std::to_string(inputs.size()) + " inputs is " + std::to_string(expected);
    }
    return "";
  }

  int32_t blockSize = initialBlockSize;
  int32_t startedAt = initialBlockSize;
  IdleCountdownModel countdown;
};

}  // namespace

std::unique_ptr<ScriptModel> multiplierScriptModel() { return std::make_unique<MultiplierModel>(); }
