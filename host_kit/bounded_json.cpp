/*
 * Refuses a JSON text by its size, then by its nesting, before building a value from it.
 * parseBoundedJson compares the byte count, runs a SAX pass in which NestingWatch keeps just a
 * depth and a flag, and then parses the same text again to build the document. The flag tells the
 * first pass's two failures apart: too many levels, or bad syntax.
 */
#include "host_kit/bounded_json.h"

namespace {

// Follows the nesting and keeps nothing: the first pass that decides whether the document may
// be built at all.
class NestingWatch : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit NestingWatch(size_t deepest) : deepest(deepest) {}
  bool tooDeep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() {
    // Returning false stops the SAX pass at once, so the flag stays set. With deepest 1, the
    // second bracket of [[ makes depth 2 and ends it.
    tooDeep = ++depth > deepest;
    return !tooDeep;
  }
  bool leave() {
    --depth;
    return true;
  }

  size_t deepest;
  size_t depth = 0;
};

}  // namespace

nlohmann::json parseBoundedJson(std::string_view text, const JsonBounds& bounds, std::string* refusal) {
  const nlohmann::json refused(nlohmann::json::value_t::discarded);
  if (refusal != nullptr) refusal->clear();
  if (text.size() > bounds.largestBytes) {
    if (refusal != nullptr) *refusal = "larger than " + std::to_string(bounds.largestBytes) + " bytes";
    return refused;
  }
  NestingWatch watch(bounds.deepestNesting);
  if (!nlohmann::json::sax_parse(text, &watch, nlohmann::json::input_format_t::json, true)) {
    if (watch.tooDeep && refusal != nullptr)
      *refusal = "nested deeper than " + std::to_string(bounds.deepestNesting) + " levels";
    return refused;
  }
  // The false makes a failure a discarded value instead of an exception.
  return nlohmann::json::parse(text, nullptr, false);
}
