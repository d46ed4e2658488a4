// The one option of their own the benchmarks that load a module library take, --NAME=PATH,
// read before Google Benchmark sees the arguments (it refuses any it does not know).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

// The value of --NAME=VALUE among the arguments, taken out of them; `fallback` without one.
inline std::string takeOption(int& argc, char** argv, const std::string& name, const std::string& fallback) {
  const std::string prefix = "--" + name + "=";
  for (int a = 1; a < argc; ++a)
    if (std::strncmp(argv[a], prefix.c_str(), prefix.size()) == 0) {
      const std::string value = argv[a] + prefix.size();
      std::copy(argv + a + 1, argv + argc, argv + a);
      --argc;
      return value;
    }
  return fallback;
}
