#include "multiplier_profile/script_models.h"

#include <bit>
#include <cmath>
#include <optional>

#include "multiplier_profile/edge_behaviours.h"
#include "multiplier_profile/idle_requests.h"
#include "multiplier_profile/models/idle_countdown_model.h"
#include "multiplier_profile/models/output_status_model.h"
#include "multiplier_profile/models/reference_product.h"
#include "multiplier_profile/status_events.h"
#include "validator/check_helpers.h"

namespace {

// The block size a module holds until the host sets one.
constexpr int32_t initialBlockSize = 1024;

int32_t countOf(const std::vector<HostRequest>& requests, HostOpcode opcode) {
  int32_t count = 0;
  for (const HostRequest& request : requests) count += request.opcode == opcode ? 1 : 0;
  return count;
}

class MultiplierModel : public ScriptModel {
 public:
  std::string judge(const HostAction& action, HarnessInstance& instance,
                    const std::vector<HostRequest>& requests) override {
    if (action.kind == HostAction::Kind::Block) blockSize = action.size;
    if (action.kind == HostAction::Kind::Open) {
      if (std::string open = judgeOpen(instance, requests); !open.empty()) return open;
    }
    // Its statuses come from events; the countdown starts at each, from the block size in
    // force then.
    for (const HostRequest& request : requests)
      if (request.opcode == HostOpcode::SetPinStatus) {
        countdown.statusReported(request.value, blockSize);
        startedAt = blockSize;
      }
    if (action.kind == HostAction::Kind::Status) return judgeStatus(action, instance, requests);
    if (action.kind != HostAction::Kind::Process) return "";
    if (std::string stray = strayRoutineRequest(requests); !stray.empty()) return stray;
    if (std::string product = compareProduct(action, instance); !product.empty()) return product;
    const bool mustIdle = countdown.processed(action.count);
    const int idles = countOf(requests, HostOpcode::RequestIdle);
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
  // The first Open builds the pin records for the count the host answers then, every input's
  // status Constant, and installs the running routine before the host hears of any pin.
  std::string judgeOpen(HarnessInstance& instance, const std::vector<HostRequest>& requests) {
    const bool first = !statuses.has_value();
    const auto pinCount = static_cast<int32_t>(instance.host.pinCount);
    statuses.emplace(std::max(pinCount - 1, 0));
    pinsAtOpen = pinCount;
    countdown.statusReported(numberOf(StreamStatus::Varying), blockSize);  // running again
    if (!first || pinCount < 1) return "";
    // The order expectedOpenRequests() gives, as far as a host relies on it: a host that calls
    // the routine as soon as it hears of a pin finds it in place.
    const HostOpcode firstOfAll = expectedOpenRequests(pinCount).front().opcode;
    for (const HostRequest& request : requests) {
      if (request.opcode == firstOfAll) return "";
      if (request.opcode == HostOpcode::GetPinCount || request.opcode == HostOpcode::GetPinBuffer)
        return "Open sent " + requestName(request.opcode) + " before ProcessChanged, where the multiplier installs its "
               "routine before the host hears of a pin";
    }
    return "";
  }

  // An event for a pin record (a position below the pin count at Open) makes the module look at
  // every input again and report the one status the model gives, with the current clock. How
  // many ProcessChanged a switch takes is the protocol watch's to judge (one that tells of no
  // switch) and multiplier.status's.
  std::string judgeStatus(const HostAction& action, HarnessInstance& instance,
                          const std::vector<HostRequest>& requests) {
    if (!statuses || action.position >= pinsAtOpen) return "";
    const intptr_t current = instance.host.sampleClock - instance.host.bufferStartClock;
    const std::vector<int32_t>& inputs = instance.inputPositions();
    for (size_t i = 0; i < statuses->inputs.size() && i < inputs.size(); ++i) {
      const float value = std::bit_cast<float>(instance.buffer(inputs[i]).bitsAt(static_cast<int32_t>(current)));
      statuses->inputs[i].valueIsZero = value == 0.0f;
    }
    const int32_t expected = action.position == 0 ? expectedOutputStatus(statuses->inputs)
                                                  : statuses->statusChanged(action.position - 1, action.status);
    std::vector<int32_t> reported;
    std::optional<HostRequest> report;
    for (const HostRequest& request : requests)
      if (request.opcode == HostOpcode::SetPinStatus) {
        reported.push_back(request.value);
        report = request;
      }
    // A current sample past the block is no sample the host gave: what the module reads there
    // is its own choice, and so is the status it reports.
    if (current < 0 || current >= blockSize) return "";
    if (reported != std::vector<int32_t>{expected})
      return "SetPinStatus values " + listed(reported) + ", where the output's status is " + std::to_string(expected) +
             " for " + inputsText(static_cast<int64_t>(statuses->inputs.size())) + " at these statuses and values";
    if (report->index != 0 || report->ptr != instance.host.sampleClock)
      return "SetPinStatus named pin " + std::to_string(report->index) + " and clock " + std::to_string(report->ptr) +
             ", not the Output and the current clock " + std::to_string(instance.host.sampleClock);
    return processSlotExtrasFault(instance);
  }

  std::string compareProduct(const HostAction& action, HarnessInstance& instance) const {
    if (!statuses) return "";
    // The inputs the module holds records for: those below the pin count of its last Open.
    std::vector<int32_t> inputs;
    for (int32_t position : instance.inputPositions())
      if (position < pinsAtOpen) inputs.push_back(position);
    if (inputs.empty() || instance.outputPositions().empty()) return "";
    const float* output = instance.buffer(instance.outputPositions().front()).data();
    std::vector<const float*> from;
    for (int32_t position : inputs) from.push_back(instance.buffer(position).data());
    std::vector<float> atK(inputs.size());
    RememberedProduct product;
    for (int32_t k = action.start; k < action.start + action.count; ++k) {
      for (size_t j = 0; j < from.size(); ++j) atK[j] = from[j][k];
      float expected;
      product.of(atK, &expected);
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
  std::optional<OutputStatusModel> statuses;  // once opened
  int32_t pinsAtOpen = 0;
};

}  // namespace

std::unique_ptr<ScriptModel> multiplierScriptModel() { return std::make_unique<MultiplierModel>(); }
