// Numeric command-line options, read like every other number modhost takes (number_text.h):
// NaN, infinities, trailing garbage and values out of range refused with one short line,
// "--rate: 'abc' is not a number" or "--block: 0 must be between 1 and 1048576".
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>

CLI::Validator numberBetween(double low, double high);
CLI::Validator wholeBetween(int64_t low, int64_t high);
