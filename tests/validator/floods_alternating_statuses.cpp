// Fault: every process call tells the output's status 16384 times at the call's first sample,
// Varying and ChangedOnce in turn, the last ChangedOnce, while the output follows a varying
// input (see status_flood.h). No two requests in a row are the same.
#include "sdk/module_exports.h"
#include "tests/validator/status_flood.h"

TANVELLE_MODULES(tanvelle::declareModule<StatusFlood<true>>(
    "zb:AlternatingStatusFlood", "a follower that reports Varying and ChangedOnce in turn, 16384 times a call"));
