/*
 * Turns the text of a host script into a list of actions and back again. One table gives each
 * action's word and fields, and both directions follow it, so a printed line has the form the
 * parser reads. Parsing goes line by line: comments are cut off, an optional instance number is
 * taken, the word is looked up, the fields are read with their ranges, and the action is checked
 * against what its instance has been through so far. The first thing wrong ends the parse with a
 * message carrying the script's name and line number.
 */
#include "validator/host_script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

namespace host_script {
namespace {

using Kind = HostAction::Kind;

// A row names its fields only; their ranges and targets are in readField and their text in
// printAction. A new field needs all three: one missing from readField is refused with no reason,
// and one missing from printAction's lookup prints as the rate.
struct Grammar {
  const char* word;
  Kind kind;
  std::vector<const char*> fields;  // in printing order; every one required
  std::vector<const char*> optional;
};

// One place for what each action is called and which fields it carries.
const std::vector<Grammar>& grammar() {
  // Built on the first call and unchanged after it, so references and pointers to its rows, such
  // as `form` in parse, stay good for the whole run.
  static const std::vector<Grammar> table = {
      {"make", Kind::Make, {}, {"module"}},
      {"describe", Kind::Describe, {"index"}, {}},
      {"rate", Kind::Rate, {"rate"}, {}},
      {"block", Kind::Block, {"size"}, {}},
      {"pins", Kind::Pins, {"pins"}, {}},
      {"input", Kind::Input, {"position"}, {"value", "from", "to"}},
      {"open", Kind::Open, {}, {}},
      {"status", Kind::Status, {"input", "value"}, {"at"}},
      {"process", Kind::Process, {"start", "count"}, {}},
      {"close", Kind::Close, {}, {}},
      {"clock", Kind::Clock, {"at"}, {}},
      {"align", Kind::Align, {"offset"}, {}},
      {"set", Kind::Set, {"position", "value"}, {}},
  };
  return table;
}

const Grammar& grammarOf(Kind kind) {
  for (const Grammar& each : grammar())
    if (each.kind == kind) return each;
  // Reached only for a kind with no row in the table; the first row then stands in, so the action
  // would print as "make".
  return grammar().front();
}

std::string allowedWords() {
  std::string words;
  for (const Grammar& each : grammar()) words += (words.empty() ? "" : ", ") + std::string(each.word);
  return words;
}

std::string shownToken(const std::string& token) {
  std::string shown;
  for (char c : token.substr(0, 40)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  return token.size() > 40 ? shown + "..." : shown;
}

// A whole decimal integer from `least` to `most`, and nothing after it.
std::optional<int64_t> wholeNumber(const std::string& text, int64_t least, int64_t most, std::string& why) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // A number too long for 64 bits and one that merely misses the bounds get the same message. The
  // bounds count only when the whole text was read, so "12x" falls through to "is not a whole
  // number" whatever the bounds are.
  if (error == std::errc::result_out_of_range || (error == std::errc() && stop == end && (value < least || value > most))) {
    why = "is out of range (a whole number from " + std::to_string(least) + " to " + std::to_string(most) + ")";
    return std::nullopt;
  }
  // from_chars takes no leading space or plus sign, so "+5" ends here, as does an empty text.
  if (error != std::errc() || stop != end || text.empty()) {
    why = "is not a whole number (from " + std::to_string(least) + " to " + std::to_string(most) + ")";
    return std::nullopt;
  }
  return value;
}

// A decimal number a float holds without overflow; NaN and infinities only when `special`,
// spelled nan, inf and -inf.
std::optional<float> realNumber(const std::string& text, bool special, std::string& why) {
  if (special) {
    if (text == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<float>::infinity();
    if (text == "-inf") return -std::numeric_limits<float>::infinity();
  }
  const char* allowed = special ? "a finite number, nan, inf or -inf" : "a finite number";
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars itself also reads spellings such as "NAN" and "infinity". The isfinite test turns
  // these away, which leaves the three exact spellings above as the only way to a value that is
  // not finite.
  if (error != std::errc() || stop != end || text.empty() || !std::isfinite(value)) {
    why = "is not " + std::string(allowed);
    return std::nullopt;
  }
  // Tested while the value is still a double, since converting one beyond a float's range is
  // undefined. 1e39 is refused here, while 1e400 does not fit a double either and has already
  // failed above.
  if (std::fabs(value) > std::numeric_limits<float>::max()) {
    why = "overflows a float (" + std::string(allowed) + " up to 3.4e38)";
    return std::nullopt;
  }
  return static_cast<float>(value);
}

std::string floatText(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "0";
}

// Reads one field's text into the action, or says why it cannot.
bool readField(HostAction& action, const std::string& field, const std::string& text, std::string& why) {
  // Both helpers write to the action only on success and leave the reason for a refusal in `why`,
  // which parse appends to its message.
  auto whole = [&](int32_t& into, int64_t least, int64_t most) {
    const std::optional<int64_t> value = wholeNumber(text, least, most, why);
    if (value) into = static_cast<int32_t>(*value);
    return value.has_value();
  };
  auto real = [&](float& into, bool special) {
    const std::optional<float> value = realNumber(text, special, why);
    if (value) into = *value;
    return value.has_value();
  };
  if (field == "module") return whole(action.module, 0, 255);
  if (field == "index") return whole(action.index, -1, mostDescriptionIndex);
  if (field == "size") return whole(action.size, 1, mostBlockSize);
  if (field == "pins") return whole(action.pins, 0, mostPins);
  if (field == "position" || field == "input") return whole(action.position, 0, mostPins - 1);
  if (field == "start") return whole(action.start, 0, bufferSamples);
  if (field == "count") return whole(action.count, 0, bufferSamples);
  // "at" means two things: for a clock action the clock's value, kept apart because `whole`
  // narrows to 32 bits, and for a status a position within the buffer.
  if (field == "at" && action.kind == Kind::Clock) {
    const std::optional<int64_t> value = wholeNumber(text, 0, mostClock, why);
    if (value) action.clock = *value;
    return value.has_value();
  }
  if (field == "at") return whole(action.at, 0, bufferSamples);
  if (field == "offset") return whole(action.offset, 0, mostOffset);
  if (field == "from") return real(action.sample, true);
  if (field == "to") {
    // The flag is what later tells a ramp from a constant, because "from" and "value" share the
    // `sample` field.
    action.ramp = true;
    return real(action.rampTo, true);
  }
  if (field == "value") {
    if (action.kind == Kind::Status) return whole(action.status, 0, mostStatus);
    // A fixed input holds a number: what its type holds is the player's to judge.
    return real(action.sample, action.kind != Kind::Set);
  }
  if (field == "rate") {
    // The rate is read without the special values, so no NaN reaches the comparisons below.
    if (!real(action.rate, false)) return false;
    if (action.rate >= leastRate && action.rate <= mostRate) return true;
    why = "is out of range (a sample rate from 1 to 10000000)";
    return false;
  }
  return false;
}

std::vector<std::string> tokensOf(const std::string& line) {
  std::vector<std::string> tokens;
  std::istringstream words(line);
  for (std::string token; words >> token;) tokens.push_back(token);
  return tokens;
}

}  // namespace

std::optional<HostScript> parse(const std::string& text, const std::string& name, std::string& error) {
  HostScript script;
  int32_t lineNumber = 0;
  // `made` is both the count of instances so far and the number the next make must carry. `opened`
  // and `closed` only grow, as a number is not used again after its close.
  int32_t made = 0;
  std::set<int32_t> closed, opened;
  auto fail = [&](const std::string& what) {
    error = name + ":" + std::to_string(lineNumber) + ": " + what;
    return std::nullopt;
  };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ++lineNumber;
    if (lineNumber > mostLines) return fail("more than " + std::to_string(mostLines) + " lines");
    // getline leaves the carriage return of a CRLF file on the line; it goes before the length is
    // checked, so it does not count towards the limit.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > static_cast<size_t>(mostLineChars))
      return fail("a line of more than " + std::to_string(mostLineChars) + " characters");
    if (line.find('\0') != std::string::npos) return fail("a NUL character (a script is text)");
    const size_t hash = line.find('#');
    if (hash != std::string::npos) {
      // Only comments on lines of their own before the first action are kept, as the script's
      // header. Later ones, and those behind an action, are dropped. One leading space is removed
      // because print puts it back.
      if (script.actions.empty() && line.find_first_not_of(" \t") == hash) {
        std::string comment = line.substr(hash + 1);
        if (!comment.empty() && comment.front() == ' ') comment.erase(0, 1);
        script.header.push_back(comment);
      }
      line.erase(hash);
    }
    std::vector<std::string> tokens = tokensOf(line);
    if (tokens.empty()) continue;

    HostAction action;
    action.line = lineNumber;
    std::string why;
    // The instance number must be a token of its own: "1: open" works, while "1:open" does not end
    // in a colon and is looked up as an action word.
    if (tokens.front().back() == ':') {
      const std::string number = tokens.front().substr(0, tokens.front().size() - 1);
      const std::optional<int64_t> instance = wholeNumber(number, 0, mostInstances - 1, why);
      if (!instance) return fail("instance '" + shownToken(number) + "' " + why);
      action.instance = static_cast<int32_t>(*instance);
      tokens.erase(tokens.begin());
      if (tokens.empty()) return fail("an instance number with no action after it (" + allowedWords() + ")");
    }
    const Grammar* form = nullptr;
    for (const Grammar& each : grammar())
      if (tokens.front() == each.word) form = &each;
    if (form == nullptr) return fail("unknown action '" + shownToken(tokens.front()) + "' (" + allowedWords() + ")");
    action.kind = form->kind;

    std::map<std::string, std::string> given;
    for (size_t k = 1; k < tokens.size(); ++k) {
      const std::string& token = tokens[k];
      const size_t equals = token.find('=');
      // The split is at the first equals sign, so "rate=1=2" gives the value "1=2", which the
      // number reader then refuses.
      std::string field = token.substr(0, equals), value = equals == std::string::npos ? "" : token.substr(equals + 1);
      // The one field an action has may go bare: "describe 0", "block 64".
      if (equals == std::string::npos && form->fields.size() == 1 && k == 1 && tokens.size() == 2) {
        value = field;
        field = form->fields.front();
      } else if (equals == std::string::npos) {
        return fail("'" + shownToken(token) + "' after " + form->word + " is no field=value");
      }
      bool known = false;
      for (const auto* list : {&form->fields, &form->optional})
        for (const char* each : *list) known = known || field == each;
      if (!known) {
        std::string fields;
        for (const auto* list : {&form->fields, &form->optional})
          for (const char* each : *list) fields += (fields.empty() ? "" : ", ") + std::string(each);
        return fail(std::string(form->word) + " has no field '" + shownToken(field) + "' (" +
                    (fields.empty() ? "it takes none" : "it takes " + fields) + ")");
      }
      // Recorded before it is read, so a repeated field is an error and not a silent overwrite of
      // the first value.
      if (!given.emplace(field, value).second) return fail(field + " given twice");
      if (!readField(action, field, value, why)) return fail(field + " '" + shownToken(value) + "' " + why);
    }
    for (const char* field : form->fields)
      if (given.count(field) == 0) return fail(std::string(form->word) + " needs " + field + "=");
    // Equal counts mean both or neither were given. The next check pairs from with to, and so also
    // catches value= given along with to=.
    if (action.kind == Kind::Input && given.count("value") == given.count("from"))
      return fail("input needs value=, or from= and to= (a constant, or a ramp across the buffer)");
    if (action.kind == Kind::Input && given.count("from") != given.count("to"))
      return fail("input needs from= and to= together (a ramp from the buffer's first sample to its last)");
    // Each of the two may be as large as the buffer, so the sum needs its own check. With a buffer
    // of 1024 samples, start=1000 count=24 would just fit and count=25 would not.
    if (action.kind == Kind::Process && int64_t{action.start} + action.count > bufferSamples)
      return fail("process start + count is " + std::to_string(action.start + action.count) + " (at most the " +
                  std::to_string(bufferSamples) + " samples of every buffer)");

    // Which instance each line acts on: made in number order, and gone once closed.
    if (action.kind == Kind::Make) {
      // Numbers run 0, 1, 2 without gaps, so `instance >= made` below is enough to tell that an
      // instance does not exist yet.
      if (action.instance != made)
        return fail("make for instance " + std::to_string(action.instance) + " while the next to make is " +
                    std::to_string(made));
      if (made >= mostInstances) return fail("more than " + std::to_string(mostInstances) + " instances");
      ++made;
    } else if (action.instance >= made) {
      return fail(std::string(form->word) + " for instance " + std::to_string(action.instance) +
                  ", which is not made yet (make comes first)");
    } else if (closed.count(action.instance) != 0) {
      return fail(std::string(form->word) + " for instance " + std::to_string(action.instance) +
                  ", which is closed (close comes last)");
    }
    // An instance that was closed has already been refused above, so having been opened once is
    // enough here.
    if (action.kind == Kind::Process && opened.count(action.instance) == 0)
      return fail("process for instance " + std::to_string(action.instance) + " before its open (a host calls the "
                  "routine only once Open is sent)");
    if (action.kind == Kind::Open) opened.insert(action.instance);
    if (action.kind == Kind::Close) closed.insert(action.instance);
    script.actions.push_back(action);
  }
  if (script.actions.empty()) {
    lineNumber = std::max(lineNumber, 1);
    return fail("no action (a script holds one a line: " + allowedWords() + ")");
  }
  return script;
}

// Writes an action without its instance number, which print adds. Required fields come in table
// order; optional ones follow by rules of their own, so a new optional field needs a line here
// too.
std::string printAction(const HostAction& action) {
  const Grammar& form = grammarOf(action.kind);
  std::string line = form.word;
  auto fieldText = [&](const std::string& field) -> std::string {
    if (field == "module") return std::to_string(action.module);
    if (field == "index") return std::to_string(action.index);
    if (field == "size") return std::to_string(action.size);
    if (field == "pins") return std::to_string(action.pins);
    if (field == "position" || field == "input") return std::to_string(action.position);
    if (field == "start") return std::to_string(action.start);
    if (field == "count") return std::to_string(action.count);
    if (field == "at") return action.kind == Kind::Clock ? std::to_string(action.clock) : std::to_string(action.at);
    if (field == "offset") return std::to_string(action.offset);
    if (field == "from") return floatText(action.sample);
    if (field == "to") return floatText(action.rampTo);
    if (field == "value") return action.kind == Kind::Status ? std::to_string(action.status) : floatText(action.sample);
    return floatText(action.rate);
  };
  // An action whose single field is all it can have prints bare, as in "block 64". An input also
  // has one required field but needs value= or a ramp beside it, so it keeps the named form.
  if (form.fields.size() == 1 && form.optional.empty()) return line + " " + fieldText(form.fields.front());
  for (const char* field : form.fields) line += " " + std::string(field) + "=" + fieldText(field);
  // A module or status position of zero is left out, so the common case stays short.
  if (action.kind == Kind::Make && action.module != 0) line += " module=" + fieldText("module");
  if (action.kind == Kind::Status && action.at != 0) line += " at=" + fieldText("at");
  if (action.kind == Kind::Input)
    line += action.ramp ? " from=" + fieldText("from") + " to=" + fieldText("to") : " value=" + fieldText("value");
  return line;
}

std::string print(const HostScript& script) {
  std::string text;
  for (const std::string& comment : script.header) text += comment.empty() ? "#\n" : "# " + comment + "\n";
  bool several = false;
  // Instance numbers are printed on every line or on none: one action for an instance other than 0
  // is enough to number them all.
  for (const HostAction& action : script.actions) several = several || action.instance != 0;
  for (const HostAction& action : script.actions)
    text += (several ? std::to_string(action.instance) + ": " : "") + printAction(action) + "\n";
  return text;
}

}  // namespace host_script
