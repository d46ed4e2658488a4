// The tolerance options `compare` and `render --expect` share, read like every other number.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/modhost/sample_difference.h"

void addToleranceOptions(CLI::App& command, SampleTolerance& tolerance);
