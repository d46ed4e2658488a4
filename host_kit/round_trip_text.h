// A double as the shortest text that reads back as the same double: whole numbers as plain
// digits ("44100", "1000000", not "4.41e+04"), so that a reader of whole numbers takes them,
// others as few significant digits as they need ("0.1", "1e-40").
#pragma once

#include <string>

std::string roundTripText(double value);
