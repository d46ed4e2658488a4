#include "tools/modhost/printable_text.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at `text`, or 0.
size_t utf8Length(const unsigned char* text, size_t available) {
  const unsigned char lead = text[0];
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
  // Tested before the loop below, which would otherwise read past the end of a text cut off inside
  // a character.
  if (length == 0 || length > available) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((text[i] & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (lead == 0xE0 && text[1] < 0xA0) return 0;
  if (lead == 0xED && text[1] >= 0xA0) return 0;
  if (lead == 0xF0 && text[1] < 0x90) return 0;
  if (lead == 0xF4 && text[1] >= 0x90) return 0;
  return length;
}

// The code point of a well-formed sequence.
char32_t codePoint(const unsigned char* text, size_t length) {
  if (length == 1) return text[0];
  char32_t code = text[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (text[i] & 0x3F);
  return code;
}

// Characters that are well-formed but act rather than show: C1 controls (a terminal may take
// U+009B as the start of an escape), those that break a line or turn the text's direction
// around what follows, and the two XML 1.0 forbids.
bool actsRatherThanShows(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069) || code == 0xFFFE || code == 0xFFFF;
}

void appendEscaped(std::string& out, const unsigned char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", bytes[i]);
    out += escape;
  }
}

}  // namespace

std::string printableText(const char* text, size_t maxBytes) {
  if (text == nullptr) return "";
  const size_t total = std::strlen(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  size_t at = 0;
  while (at < total && out.size() < maxBytes) {
    const unsigned char c = bytes[at];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      appendEscaped(out, bytes + at, 1);
      ++at;
    } else if (const size_t length = utf8Length(bytes + at, total - at); length > 0) {
      if (actsRatherThanShows(codePoint(bytes + at, length))) appendEscaped(out, bytes + at, length);
      else out.append(text + at, length);
      at += length;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++at;
    }
  }
  if (at < total) out += "... (" + std::to_string(total - at) + " more bytes)";
  return out;
}
