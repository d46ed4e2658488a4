#include "reference_host/patch/key_depth.h"

#include <vector>

namespace {

// A scan that knows only what tells a key from a value: strings, comments, brackets, '=' and ','.
class KeyScan {
 public:
  explicit KeyScan(const std::string& text) : text(text) {}

  bool within(size_t maxParts, uint32_t& badLine, uint32_t& badColumn) {
    while (at < text.size()) {
      const char c = text[at];
      if (readingKey) {
        if (c == '=' || (c == ']' && nested.empty())) {
          readingKey = false;
          if (c == ']') skipLine();
          else step();
          continue;
        }
        if (c == '}' && !nested.empty()) {  // `{}`, an empty inline table
          readingKey = false;
          continue;
        }
        if (c == '\n') {  // no TOML: the parser says why
          readingKey = false;
          continue;
        }
        if (c == '.') ++parts;
        if (parts > maxParts) {
          badLine = keyLine;
          badColumn = keyColumn;
          return false;
        }
        if (c == '"' || c == '\'') skipString();
        else step();
        continue;
      }
      if (c == '\n' && nested.empty()) {
        step();
        startKey(true);
        continue;
      }
      if (c == '#') {
        while (at < text.size() && text[at] != '\n') step();
      } else if (c == '"' || c == '\'') {
        skipString();
      } else if (c == '[' || c == '{') {
        nested.push_back(c);
        step();
        if (c == '{') startKey(false);
      } else if (c == ']' || c == '}') {
        if (!nested.empty()) nested.pop_back();
        step();
      } else if (c == ',' && !nested.empty() && nested.back() == '{') {
        step();
        startKey(false);
      } else {
        step();
      }
    }
    return true;
  }

  void begin() { startKey(true); }

 private:
  const std::string& text;
  size_t at = 0;
  uint32_t line = 1, column = 1;
  std::vector<char> nested;  // the arrays and inline tables open around the scan
  bool readingKey = false;
  size_t parts = 1;
  uint32_t keyLine = 1, keyColumn = 1;

  void step() {
    if (text[at] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    ++at;
  }

  void skipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' ||
                                (text[at] == '\n' && nested.empty())))
      step();
  }

  // At a line's start outside any value: a header, a comment, or a key.
  void startKey(bool lineStart) {
    skipBlanks();
    if (at >= text.size()) return;
    if (lineStart && text[at] == '#') return;
    if (lineStart && text[at] == '[') {
      step();
      if (at < text.size() && text[at] == '[') step();
    }
    readingKey = true;
    parts = 1;
    keyLine = line;
    keyColumn = column;
  }

  void skipLine() {
    while (at < text.size() && text[at] != '\n') step();
  }

  bool startsWith(const char* three) const { return text.compare(at, 3, three) == 0; }

  // Any of the four kinds of string, from its opening quote to past its closing one.
  void skipString() {
    const char quote = text[at];
    const bool basic = quote == '"';
    const char* triple = basic ? "\"\"\"" : "'''";
    const bool multiLine = startsWith(triple);
    for (int i = 0; i < (multiLine ? 3 : 1); ++i) step();
    while (at < text.size()) {
      if (basic && text[at] == '\\' && at + 1 < text.size()) {
        step();
        step();
        continue;
      }
      if (!multiLine && text[at] == '\n') return;  // unterminated: the parser says so
      if (multiLine ? startsWith(triple) : text[at] == quote) {
        for (int i = 0; i < (multiLine ? 3 : 1); ++i) step();
        // Up to two quotes more belong to the string, before the closing three.
        for (int i = 0; multiLine && i < 2 && at < text.size() && text[at] == quote; ++i) step();
        return;
      }
      step();
    }
  }
};

}  // namespace

bool keysWithinDepth(const std::string& text, size_t maxParts, uint32_t& line, uint32_t& column) {
  KeyScan scan(text);
  scan.begin();
  return scan.within(maxParts, line, column);
}
