// An earlier `validate --json` report read back as a baseline: the figures each check
// recorded, for this run's performance checks to be compared with.
#pragma once

#include <map>
#include <string>

#include "validator/check.h"

// Check name -> its figures. A check the report lists more than once (--repeat) keeps each
// figure's lowest value, the best that run saw.
using Baseline = std::map<std::string, Figures>;

// False with one line in `error` when the file cannot be read or is no such report (not JSON,
// no list of checks, a check without a name, a figure that is no finite number). A report
// whose checks record no figures is a baseline with nothing to compare.
bool readBaseline(const std::string& path, Baseline& baseline, std::string& error);
