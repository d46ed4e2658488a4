// Fails with: <iostream> is not for module code: a module writes to no console and no file
// A module that logs to standard output.
#include <iostream>

#include "sdk/module_exports.h"

class Chatty : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
  void open() override {
    std::cout << "open\n";
    SEModule_base::open();
  }
};

TANVELLE_MODULES(tanvelle::declareModule<Chatty>("zb:Chatty", "a module that writes to the console"));
