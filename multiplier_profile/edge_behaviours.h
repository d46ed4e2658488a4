// The multiplier's answers at the edges of the interface, one row per case, each with the result docs/edge-behaviour.md documents under the row's name. One table for the
// black-box tests and for the validator's multiplier profile; each row runs on a fresh instance.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host_kit/buffered_instance.h"

// Collects what differed from the documented result.
class EdgeOutcome {
 public:
  void expect(bool held, const std::string& what);
  const std::string& differences() const { return text; }

 private:
  std::string text;
};

struct EdgeRun {
  MakeModuleFunction makeModule;
  int32_t moduleIndex;
  BufferedInstance& instance;
  EdgeOutcome& outcome;
};

// What a row holds the module to. A contract row is a case a host that keeps the interface can
// meet, so the module must give its result; a hardening row is a host leaving the interface,
// where the result is how the multiplier chooses to survive it.
enum class EdgeKind { Contract, Hardening };

struct EdgeBehaviour {
  const char* name;
  EdgeKind kind;
  int32_t pinCount;  // every answer to GetPinCount after the queued ones
  std::deque<intptr_t> pinCountAnswers;
  std::function<void(EdgeRun&)> misbehave;
  std::function<void(EdgeRun&)> expectDocumentedResult;
  bool nameOutputBuffer = true;
};

// What the first Open with `pinCount` pins asks, in this order: the routine change, the pin
// count, the buffer of every input position, the pin count again; never the output's buffer.
std::vector<HostRequest> expectedOpenRequests(int32_t pinCount);

// Inputs hold 0.5 everywhere when a row starts: one input gives 0.5, two give 2.5; no inputs
// give 0.1.
const std::vector<EdgeBehaviour>& edgeBehaviours();

// Runs one row against module `moduleIndex` of the library `makeModule` belongs to, ending
// with Close; "" when the instance gave the documented result, else what differed. `attach`,
// when given, is handed the row's instance before the row drives it (to watch it).
std::string runEdgeBehaviour(MakeModuleFunction makeModule, int32_t moduleIndex, const EdgeBehaviour& behaviour,
                             const std::function<void(BufferedInstance&)>& attach = {});
