// JSON from a source this process does not trust (a child's records, a report file the user
// names), bounded before anything is built from it. A document larger than its bound, or nested
// deeper, is refused by a first pass that keeps nothing; only then is the value built, so nested
// brackets cannot make the parser allocate a container for every byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct JsonBounds {
  size_t largestBytes;
  size_t deepestNesting;  // arrays and objects inside one another; 1 for a flat object
};

// The document `text` holds, or a discarded value. Then `refusal`, when given, says which bound
// the text passed ("larger than 4194304 bytes", "nested deeper than 64 levels"), or is empty
// for text that is no JSON at all.
nlohmann::json parseBoundedJson(std::string_view text, const JsonBounds& bounds, std::string* refusal = nullptr);
