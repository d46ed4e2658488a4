// Texts from a file or a module library (labels, pin names, paths, import names), made safe for
// a terminal and for XML alike: control bytes (ANSI escapes included), the C1 controls, the
// characters that reorder or break a line and the two XML cannot carry are shown as \xNN per
// byte, bytes that are no UTF-8 replaced, and long texts cut with a note. What comes out is
// well-formed UTF-8 of printable characters only.
#pragma once

#include <cstddef>
#include <string>

std::string printableText(const char* text, size_t maxBytes = 256);
inline std::string printableText(const std::string& text, size_t maxBytes = 256) {
  return printableText(text.c_str(), maxBytes);
}
