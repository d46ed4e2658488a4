// Numbers a user types, read one way everywhere (options and source texts alike): the whole
// text, finite, inside its range, with a short message when not.
#pragma once

#include <cstdint>
#include <string>

// "1e+06", "0.5", "44100": short, whatever the magnitude.
std::string shortNumber(double value);

// False with "not a number" (or "not a whole number") or "must be between LOW and HIGH" in
// `error`, for the caller to put after the text it read.
bool readNumber(const std::string& text, double low, double high, double& number, std::string& error);
bool readWhole(const std::string& text, int64_t low, int64_t high, int64_t& number, std::string& error);

// The sample a time falls on: seconds × rate, taken as the sample it lies on when it is within
// a rounding error of one (0.07 s at 44100 Hz is sample 3087), else the next sample. False
// when that is at or past `endSample`.
bool samplePosition(double seconds, double sampleRateHz, int64_t endSample, int64_t& position);
