/*
 * Copies a text piece by piece into a form a terminal can show: printableText() handles ASCII
 * itself and asks utf8Length() whether a byte from 0x80 up starts a sequence to keep whole.
 */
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

}  // namespace

std::string printableText(const char* text, size_t maxBytes) {
  if (text == nullptr) return "";
  const size_t total = std::strlen(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  size_t at = 0;
  // The limit is tested before a piece is added, so no piece is split and the last may overshoot:
  // at 255 of 256 bytes a four-byte escape still goes in, giving 259.
  while (at < total && out.size() < maxBytes) {
    const unsigned char c = bytes[at];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
      ++at;
    } else if (const size_t length = utf8Length(bytes + at, total - at); length > 0) {
      out.append(text + at, length);
      at += length;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Moving on by one byte keeps a good character behind a broken sequence: E2 82 41 gives two
      // marks and then "A".
      ++at;
    }
  }
  if (at < total) out += "... (" + std::to_string(total - at) + " more bytes)";
  return out;
}
