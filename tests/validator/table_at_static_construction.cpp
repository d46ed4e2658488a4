// Fault: a static constructor builds a 512 KiB lookup table when the library loads, so every
// host pays for it at every load, even one that only lists the library's modules.
#include <cmath>
#include <new>
#include <vector>

#include "tests/validator/faulty_module.h"

namespace {
struct SineTable {
  SineTable() : values(128 * 1024) {
    for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(std::sin(static_cast<double>(k) * 1e-4));
  }
  std::vector<float> values;
};
SineTable table;
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) Module(callback, hostHandle);
}
