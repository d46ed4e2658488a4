// How deep a TOML text's dotted keys nest tables, found before the text is parsed: toml++ bounds
// how deep arrays and inline tables nest, but walks the tables that dotted keys and headers make
// by recursion, so `a.a.a...` over a few MiB would overflow the stack while parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// False with the place (from 1) of the first key or table header of more than `maxParts` parts.
// A text that is no TOML may pass: the parser then says what is wrong with it.
bool keysWithinDepth(const std::string& text, size_t maxParts, uint32_t& line, uint32_t& column);
