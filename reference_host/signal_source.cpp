/*
 * Parses a source text into a list of SourceElement values. parseSource cuts the text at commas
 * and hands the pieces in order to ElementParser, which cuts them at '@' and, for a generator,
 * again at ':'. Failures travel back as false, with the reason already written through the
 * parser's reference to the caller's string. The rules that span elements, on start times, are
 * checked in parseSource. File paths are stored as typed; nothing here opens them.
 */
#include "reference_host/signal_source.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "reference_host/number_text.h"

namespace {

// Keeps empty parts, so "a,,b" gives three and an empty text gives one. Callers rely on this when
// they read the first part without checking the size.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find(separator, begin);
    // With no separator left, `end` is npos and the oversized length is cut by substr to the rest
    // of the text.
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

// Lives for one parseSource call. Its methods return false through fail(), so a check and its
// message fit in one return statement.
struct ElementParser {
  std::string& error;

  bool fail(const std::string& reason) {
    error = reason;
    return false;
  }
  bool number(const std::string& text, const char* what, double low, double high, double& out) {
    std::string reason;
    return readNumber(text, low, high, out, reason) || fail("bad " + std::string(what) + " '" + text + "': " + reason);
  }
  // A value that becomes a sample, or scales one: it must be a float.
  bool sampleValue(const std::string& text, const char* what, double& out) {
    return number(text, what, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), out);
  }

  // "sine:440:0.3" and the like; `fields` has the generator's name first.
  bool generator(const std::vector<std::string>& fields, SourceElement& element) {
    const std::string& name = fields[0];
    const size_t arguments = fields.size() - 1;
    if (name == "sine" || name == "square") {
      element.kind = name == "sine" ? SourceKind::Sine : SourceKind::Square;
      if (arguments < 1 || arguments > 2) return fail(name + " takes HZ[:AMP]");
      // The widest finite bounds let any finite number through, so that zero and negative
      // frequencies get the clearer message below instead of a range of huge numbers.
      if (!number(fields[1], "frequency", -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                  element.frequencyHz))
        return false;
      if (element.frequencyHz <= 0.0) return fail("bad frequency '" + fields[1] + "': not above 0");
      // Without an amplitude field the element keeps its default of 0.5.
      return arguments < 2 || sampleValue(fields[2], "amplitude", element.amplitude);
    }
    if (name == "noise") {
      element.kind = SourceKind::Noise;
      if (arguments > 2) return fail("noise takes [AMP[:SEED]]");
      if (arguments >= 1 && !sampleValue(fields[1], "amplitude", element.amplitude)) return false;
      int64_t seed = 0;
      std::string reason;
      // readWhole works in 64 bits, so the full unsigned 32-bit range can be checked before the
      // seed is narrowed.
      if (arguments == 2 && !readWhole(fields[2], 0, UINT32_MAX, seed, reason))
        return fail("bad seed '" + fields[2] + "': " + reason);
      if (arguments == 2) element.seed = static_cast<uint32_t>(seed);
      return true;
    }
    if (name == "const") {
      element.kind = SourceKind::Constant;
      if (arguments != 1) return fail("const takes VALUE");
      return sampleValue(fields[1], "value", element.value);
    }
    return fail("unknown source '" + name + "' (sources: sine, square, noise, const or an audio file)");
  }

  // A generator's name, or any other word before a colon; anything else is a file. The
  // two-letter minimum keeps a Windows drive letter ("C:") a file.
  static bool namesGenerator(const std::string& text) {
    const size_t colon = text.find(':');
    const std::string word = text.substr(0, colon);
    // A bare generator name counts even without a colon, so "sine" alone fails with the usage
    // message rather than being taken for a file.
    if (word == "sine" || word == "square" || word == "noise" || word == "const") return true;
    if (colon == std::string::npos || word.size() < 2) return false;
    for (char c : word)
      if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    // Letters before a colon are claimed as a generator even when unknown: "saw:440" then fails in
    // generator() with the list of sources, not later as a missing file.
    return true;
  }

  // One element of a sequence, with its start time if it names one.
  bool element(const std::string& text, SourceElement& element, bool& timed) {
    std::vector<std::string> parts = split(text, '@');
    timed = false;
    if (parts[0].empty()) return fail("empty source in '" + text + "'");
    if (namesGenerator(parts[0])) {
      if (parts.size() > 2) return fail("too many '@' in '" + text + "'");
      if (!generator(split(parts[0], ':'), element)) return false;
    } else {
      // For a file the first '@' part is the channel, not a time: "a.wav@2" is channel 2 with no
      // start time.
      element.kind = SourceKind::File;
      element.path = parts[0];
      if (parts.size() > 3) return fail("too many '@' in '" + text + "'");
      if (parts.size() >= 2) {
        int64_t channel = 0;
        std::string reason;
        if (!readWhole(parts[1], 1, INT32_MAX, channel, reason))
          return fail("bad channel '" + parts[1] + "' in '" + text + "': " + reason + " (channels count from 1)");
        element.channel = static_cast<int32_t>(channel);
        parts.erase(parts.begin() + 1);
      }
    }
    if (parts.size() == 2) {
      timed = true;
      if (!number(parts[1], "time", -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                  element.startSeconds))
        return false;
      if (element.startSeconds < 0.0) return fail("bad time '" + parts[1] + "': before 0");
    }
    return true;
  }
};

}  // namespace

bool SignalSource::usesFiles() const {
  for (const SourceElement& element : elements)
    if (element.kind == SourceKind::File) return true;
  return false;
}

// Stops at the first bad element. Elements accepted before it stay in `source`, so the result is
// meaningful only when this returns true.
bool parseSource(const std::string& text, SignalSource& source, std::string& error) {
  source.elements.clear();
  ElementParser parser{error};
  if (text.empty()) return parser.fail("empty source");
  const std::vector<std::string> texts = split(text, ',');
  for (size_t i = 0; i < texts.size(); ++i) {
    SourceElement element;
    bool timed = false;
    if (!parser.element(texts[i], element, timed)) return false;
    // An omitted time leaves startSeconds at 0 and passes. A nonzero one must have been typed, so
    // the text after the last '@' is the time to quote.
    if (i == 0 && element.startSeconds != 0.0)
      return parser.fail("'" + text + "' must start at 0, not at " + texts[i].substr(texts[i].rfind('@') + 1));
    if (i > 0 && !timed) return parser.fail("'" + texts[i] + "' needs a start time (@SECONDS) in a sequence");
    // Start times must strictly increase: "sine:440,noise@1,const:0@1" is refused at its third
    // element. `back()` is valid because the earlier elements have been stored by now.
    if (i > 0 && element.startSeconds <= source.elements.back().startSeconds)
      return parser.fail("'" + texts[i] + "' starts no later than the source before it");
    source.elements.push_back(element);
  }
  return true;
}
