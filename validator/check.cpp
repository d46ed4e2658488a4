/*
 * Gathers what a running check reports and turns it into one result and one message. Failures
 * outrank a skip, and a skip outranks notes, in both result() and message(). Crashed, Timeout and
 * Warning have words here, but result() does not return them.
 */
#include "validator/check.h"

const char* resultWord(CheckResult result) {
  switch (result) {
    case CheckResult::Passed: return "PASSED";
    case CheckResult::Failed: return "FAILED";
    case CheckResult::Crashed: return "CRASHED";
    case CheckResult::Timeout: return "TIMEOUT";
    case CheckResult::Skipped: return "SKIPPED";
    case CheckResult::Warning: return "WARNING";
  }
  return "FAILED";
}

const char* kindWord(CheckKind kind) {
  switch (kind) {
    case CheckKind::Contract: return "contract";
    case CheckKind::Robustness: return "robustness";
    case CheckKind::Profile: return "profile";
    case CheckKind::Performance: return "performance";
  }
  return "contract";
}

bool warnsOnly(CheckKind kind) { return kind == CheckKind::Robustness || kind == CheckKind::Performance; }

void CheckContext::during(const std::string& what) {
  if (onStage) onStage(what);
}

// Both ends are included and low must not exceed high. Each draw advances `random`, so adding or
// reordering draws changes what a given seed produces.
int32_t CheckContext::pick(int32_t low, int32_t high) {
  return std::uniform_int_distribution<int32_t>(low, high)(random);
}

float CheckContext::pickSample(float low, float high) {
  return std::uniform_real_distribution<float>(low, high)(random);
}

void CheckContext::fail(const std::string& what) {
  // Later failures are still counted, though their text is dropped.
  if (failureCount < keptFailures) failures.push_back(what);
  ++failureCount;
}

void CheckContext::failOutright(const std::string& what) {
  fail(what);
  outrightFailure = true;
}

void CheckContext::note(const std::string& what) {
  if (!notes.empty()) notes += "; ";
  notes += what;
}

// The text doubles as the flag: an empty reason does not mark the check as skipped.
void CheckContext::skip(const std::string& why) { skipReason = why; }

CheckResult CheckContext::result() const {
  if (failed()) return CheckResult::Failed;
  if (!skipReason.empty()) return CheckResult::Skipped;
  return CheckResult::Passed;
}

std::string CheckContext::message() const {
  if (!failed()) return skipReason.empty() ? notes : skipReason;
  std::string text;
  for (const std::string& failure : failures) {
    if (!text.empty()) text += '\n';
    text += failure;
  }
  // With seven failures, the first five are listed, followed by "(and 2 more)".
  if (failureCount > keptFailures)
    text += "\n(and " + std::to_string(failureCount - keptFailures) + " more)";
  return text;
}
