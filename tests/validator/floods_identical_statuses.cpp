// Fault: every process call tells the output's status 16384 times, each time ChangedOnce at the
// call's first sample, while the output follows a varying input (see status_flood.h).
#include "sdk/module_exports.h"
#include "tests/validator/status_flood.h"

TANVELLE_MODULES(tanvelle::declareModule<StatusFlood<false>>("zb:IdenticalStatusFlood",
                                                             "a follower that reports ChangedOnce 16384 times a call"));
