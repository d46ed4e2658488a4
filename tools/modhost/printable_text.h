// Texts a module library hands out, made safe for a terminal: control bytes (ANSI escapes
// included) shown as \xNN, bytes that are no UTF-8 replaced, and long texts cut with a note.
#pragma once

#include <cstddef>
#include <string>

std::string printableText(const char* text, size_t maxBytes = 256);
inline std::string printableText(const std::string& text, size_t maxBytes = 256) {
  return printableText(text.c_str(), maxBytes);
}
