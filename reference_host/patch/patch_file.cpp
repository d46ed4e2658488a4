/*
 * Turns the TOML text of a patch into a PatchFile, or into one message led by the path and, where
 * known, the line and column of the first fault met. Text runs from readPatch to parsePatch, which
 * checks its key depth, hands it to toml++ and lets PatchReader fill the patch section by section.
 * Sources and modules are read first, because connections, automations and taps look their names
 * up. Keyframe times stay as written until placeInTime turns them into sample numbers, which takes
 * a rate and a length; when those hang on the sources' files, the caller has to make that call
 * itself.
 */
#include "reference_host/patch/patch_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "host_kit/round_trip_text.h"
#include "host_kit/utf8_paths.h"
#include "reference_host/input_signal.h"
#include "reference_host/number_text.h"
#include "reference_host/patch/key_depth.h"
#include "reference_host/patch/patch_library.h"

namespace {

// The render's own bounds: the rate and block `render` takes, and an hour at most.
constexpr int64_t maxRateHz = 1000000;
// Bounds an automation's `every` as well as the block. Both are stored as int32_t, and this bound
// is what makes those casts lossless.
constexpr int64_t maxBlockSamples = 1048576;
// Shorter than one sample at most rates: patchSamples raises such a length to one sample.
constexpr double minSeconds = 1e-6;
constexpr double maxSeconds = 3600.0;
// An hour at the highest rate, whatever rate the patch itself has. At 3600000000 it is past
// int32_t, so sample counts and positions are int64_t.
constexpr int64_t maxSamples = 3600 * maxRateHz;
// Far more than a patch's keys need (`set.Gain = 1` is two), few enough that the tables they nest,
// 256 inline tables deep at most, stay a shallow recursion for the parser.
constexpr size_t maxKeyParts = 8;

// Takes ASCII alone, by ranges, so the locale has no say. `osc-1` and `_a` pass, `1osc` and `a.b`
// do not. That no name holds a '.' is what lets `endpoint` split MODULE.PIN at the first one.
bool isName(const std::string& name) {
  auto first = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto rest = [&first](char c) { return first(c) || c == '-' || (c >= '0' && c <= '9'); };
  if (name.empty() || !first(name[0])) return false;
  for (char c : name)
    if (!rest(c)) return false;
  return true;
}

PatchFilePlace placeOf(const toml::source_region& region) { return {region.begin.line, region.begin.column}; }

// A value as a message shows it: a string quoted, a number as the file could write it.
std::string shown(const toml::node& node) {
  if (const auto* text = node.as_string()) return "'" + text->get() + "'";
  if (const auto* whole = node.as_integer()) return std::to_string(whole->get());
  if (const auto* number = node.as_floating_point()) {
    // A float has to look like one, or "2 is not a whole number" would puzzle the reader: the text
    // `2` becomes `2.0`. Finding '.' or 'e' leaves fractions and exponents alone, and 'n' does so
    // for both `nan` and `inf`.
    const std::string text = roundTripText(number->get());
    return text.find_first_of(".en") == std::string::npos ? text + ".0" : text;
  }
  if (const auto* flag = node.as_boolean()) return flag->get() ? "true" : "false";
  if (node.is_table()) return "a table";
  if (node.is_array()) return "an array";
  // Dates, times and date-times are the TOML types left after the tests above.
  return "a date or time";
}

// The names in `names`, a few of them: "a, b, c, ..." or "none".
std::string someNames(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string list;
  // Six names are listed in full; a seventh is replaced by ", ...", which keeps the message short
  // for a large patch.
  for (size_t i = 0; i < names.size() && i < 6; ++i) list += (i ? ", " : "") + names[i];
  return names.size() > 6 ? list + ", ..." : list;
}

// A table's entries as the file gives them; toml++ keeps them sorted by key.
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& table) {
  // The pairs point into `table`, so it must outlive them and stay unchanged meanwhile.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, value] : table) entries.emplace_back(&key, &value);
  auto before = [](const auto& a, const auto& b) {
    // The column decides between keys on one line, as in `{from = "a", to = "b.in"}`.
    const toml::source_position &x = a.first->source().begin, &y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  };
  std::stable_sort(entries.begin(), entries.end(), before);
  return entries;
}

// Reads one parsed root into `patch`. It keeps references to the patch, the folders and the error,
// which must outlive it, and its name maps are not cleared, so each root needs a reader of its
// own. A method that returns false has already written `error`, so callers just pass the false on;
// the patch may then be partly filled.
class PatchReader {
 public:
  PatchReader(PatchFile& patch, const std::vector<std::string>& libraryFolders, std::string& error)
      : patch(patch), libraryFolders(libraryFolders), error(error) {}

  bool read(const toml::table& root) {
    // Goes before any range check: NaN compares false with both bounds and would pass the tests in
    // `real`.
    if (!finiteEverywhere(root)) return false;
    if (!onlyKeys(root, "the patch",
                  {"rate", "block", "seconds", "samples", "sources", "modules", "connections", "automation", "taps"}))
      return false;
    // The order matters: modules check their names against the sources, and the last three resolve
    // endpoints through the maps that the first ones fill. The && stops at the first failure,
    // which keeps its message from being overwritten.
    return timing(root) && sources(root) && modules(root) && connections(root) && automations(root) &&
           taps(root);
  }

 private:
  PatchFile& patch;
  const std::vector<std::string>& libraryFolders;
  std::string& error;
  // Each name's index in patch.sources or patch.modules. Those vectors are only appended to here,
  // so an index stays right while they grow, where a pointer could dangle.
  std::map<std::string, size_t> sourceByName, moduleByName;

  // Returns false whatever happens, so that a check can report and leave in one `return
  // fail(...)`.
  bool fail(const toml::source_region& at, const std::string& message) {
    error = placeText(patch, placeOf(at)) + message;
    return false;
  }

  // TOML writes nan and inf as floats; no number of a patch may be either.
  bool finiteEverywhere(const toml::node& node) {
    if (const auto* number = node.as_floating_point(); number && !std::isfinite(number->get()))
      return fail(node.source(), shown(node) + " is not a finite number: no value of a patch may be NaN or infinite");
    // Recurses as deep as the values nest. The key-depth check in parsePatch and the parser's own
    // limit on arrays and inline tables bound that depth.
    if (const auto* table = node.as_table())
      for (auto&& [key, value] : *table)
        if (!finiteEverywhere(value)) return false;
    if (const auto* array = node.as_array())
      for (const toml::node& value : *array)
        if (!finiteEverywhere(value)) return false;
    return true;
  }

  // A typo in a key would otherwise leave its setting silently at the default.
  bool onlyKeys(const toml::table& table, const std::string& where, std::initializer_list<const char*> keys) {
    // Going in file order makes the reported key the first unknown one a reader meets in the text,
    // not the first by alphabet.
    for (const auto& [key, value] : inFileOrder(table)) {
      bool known = false;
      std::string list;
      // Runs through all the keys even after a match, because the message needs the full list.
      for (const char* allowed : keys) {
        known = known || key->str() == allowed;
        list += (list.empty() ? "" : ", ") + std::string(allowed);
      }
      if (!known)
        return fail(key->source(), "unknown key '" + std::string(key->str()) + "' in " + where + " (keys: " + list + ")");
    }
    return true;
  }

  // Both bounds are inclusive, and `number` is written on success alone. A float is refused even
  // when it has no fraction: `block = 512.0` fails. Callers that cast the result to int32_t rely
  // on `high` to make it fit.
  bool whole(const toml::node& node, const std::string& what, int64_t low, int64_t high, int64_t& number) {
    const auto* integer = node.as_integer();
    if (!integer)
      return fail(node.source(), what + ": " + shown(node) + " is not a whole number between " + std::to_string(low) +
                                     " and " + std::to_string(high));
    if (integer->get() < low || integer->get() > high)
      return fail(node.source(), what + ": " + shown(node) + " must be between " + std::to_string(low) + " and " +
                                     std::to_string(high));
    number = integer->get();
    return true;
  }

  bool real(const toml::node& node, const std::string& what, double low, double high, double& number) {
    // An integer will do as well, so `seconds = 2` reads as 2.0; the is_number test keeps strings
    // and booleans out.
    const std::optional<double> given = node.is_number() ? node.value<double>() : std::nullopt;
    if (!given)
      return fail(node.source(), what + ": " + shown(node) + " is not a number between " + shortNumber(low) + " and " +
                                     shortNumber(high));
    if (*given < low || *given > high)
      return fail(node.source(), what + ": " + shown(node) + " must be between " + shortNumber(low) + " and " +
                                     shortNumber(high));
    number = *given;
    return true;
  }

  // Refuses the empty string too, so callers can treat an empty field as "not given", as the plots
  // of `taps` do.
  bool text(const toml::node& node, const std::string& what, std::string& out) {
    const auto* given = node.as_string();
    if (!given) return fail(node.source(), what + ": " + shown(node) + " is not a string");
    if (given->get().empty()) return fail(node.source(), what + ": '' is empty");
    out = given->get();
    return true;
  }

  // A fixed-input value as `--set` takes it: a TOML number, or a string that reads as one.
  bool valueText(const toml::node& node, const std::string& what, std::string& out) {
    if (const auto* integer = node.as_integer()) {
      // Written straight from the integer, not by way of a double, which would lose digits past
      // 2^53: 9007199254740993 stays as it is.
      out = std::to_string(integer->get());
      return true;
    }
    if (const auto* number = node.as_floating_point()) {
      out = roundTripText(number->get());
      return true;
    }
    const auto* given = node.as_string();
    double unused = 0;
    std::string reason;
    if (!given) return fail(node.source(), what + ": " + shown(node) + " is not a number");
    // The number read is dropped: the call just checks that the string is a number within the
    // finite doubles, and the string goes on as the file spells it. A reason that starts with "not
    // " gets an "is" in front, so that the message reads as a sentence.
    if (!readNumber(given->get(), -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), unused,
                    reason))
      return fail(node.source(), what + ": " + shown(node) + (reason.rfind("not ", 0) == 0 ? " is " : " ") + reason);
    out = given->get();
    return true;
  }

  // An array of tables: `[[modules]]` or `[ {...}, {...} ]`.
  bool tables(const toml::node& node, const std::string& what, size_t most,
              const std::function<bool(const toml::table&)>& each) {
    // An empty array passes without a call of `each`; a caller that needs at least one element
    // must test for that itself, as `modules` and `automations` do.
    const auto* array = node.as_array();
    if (!array) return fail(node.source(), what + ": " + shown(node) + " is not an array of tables ([[" + what + "]])");
    // Comes before the loop, so an overlong list is refused before any of its elements is read.
    if (array->size() > most)
      return fail(node.source(), what + ": " + std::to_string(array->size()) + " of them, more than the " +
                                     std::to_string(most) + " a patch may have");
    for (const toml::node& element : *array) {
      const auto* table = element.as_table();
      if (!table) return fail(element.source(), what + ": " + shown(element) + " is not a table");
      // `each` has set the error by now, with a closer place than could be given here.
      if (!each(*table)) return false;
    }
    return true;
  }

  // Points `node` at the key's value, or sets it to null and fails at the table's place, since a
  // missing key has none. Callers reuse one variable for several keys, so each value must be read
  // before the next is asked for.
  bool required(const toml::table& table, const char* key, const std::string& what, const toml::node*& node) {
    node = table.get(key);
    return node != nullptr || fail(table.source(), what + " has no " + key);
  }

  // Each key is optional. One left out leaves its field of the patch unset, which lets later steps
  // tell "not given" from a value and pick the default or a file's length.
  bool timing(const toml::table& root) {
    int64_t number = 0;
    if (const toml::node* rate = root.get("rate")) {
      if (!whole(*rate, "rate", 1, maxRateHz, number)) return false;
      patch.sampleRateHz = static_cast<int32_t>(number);
    }
    if (const toml::node* block = root.get("block")) {
      if (!whole(*block, "block", 1, maxBlockSamples, number)) return false;
      patch.blockSizeSamples = static_cast<int32_t>(number);
    }
    const toml::node* seconds = root.get("seconds");
    const toml::node* samples = root.get("samples");
    // Checked before either value is read: with both given there would be two lengths and no rule
    // for which one wins.
    if (seconds && samples)
      return fail(samples->source(), "samples: the length is given as seconds already: give one of the two");
    double length = 0;
    if (seconds && !real(*seconds, "seconds", minSeconds, maxSeconds, length)) return false;
    if (seconds) patch.seconds = length;
    if (samples && !whole(*samples, "samples", 1, maxSamples, number)) return false;
    if (samples) patch.samples = number;
    return true;
  }

  // Sources and modules share one set of names, because an endpoint starts with a bare name that
  // does not say which of the two it means. The name is not entered here: the caller does that
  // once the whole entry has been read.
  bool freshName(const toml::node& at, const std::string& what, const std::string& name) {
    if (!isName(name))
      return fail(at.source(), what + " '" + name + "': a name is a letter or '_', then letters, digits, '_' and '-'");
    if (sourceByName.count(name) || moduleByName.count(name))
      return fail(at.source(), what + " '" + name + "': the name is taken already (" +
                                   (sourceByName.count(name) ? "a source" : "a module") +
                                   "); every module and source has a name of its own");
    return true;
  }

  bool sources(const toml::table& root) {
    const toml::node* node = root.get("sources");
    // A patch without sources is fine, unlike one without modules.
    if (!node) return true;
    const auto* table = node->as_table();
    if (!table) return fail(node->source(), "sources: " + shown(*node) + " is not a table ([sources])");
    if (table->size() > maxPatchSources)
      return fail(node->source(), "sources: " + std::to_string(table->size()) + " of them, more than the " +
                                      std::to_string(maxPatchSources) + " a patch may have");
    // The sources are stored in file order, so their indexes follow the text. This `node` hides
    // the outer one inside the loop.
    for (const auto& [key, node] : inFileOrder(*table)) {
      const toml::node& value = *node;
      PatchFileSource source;
      source.name = key->str();
      // Kept because placeInTime may find fault with this source long after the TOML tree is gone.
      source.place = placeOf(value.source());
      const std::string what = "source '" + source.name + "'";
      if (!freshName(value, "source", source.name) || !text(value, what, source.text)) return false;
      std::string reason;
      if (!parseSource(source.text, source.signal, reason)) return fail(value.source(), what + ": " + reason);
      // Puts the paths of file elements in terms of the patch's folder; `source.text` keeps the
      // wording of the file.
      for (SourceElement& element : source.signal.elements)
        if (element.kind == SourceKind::File) element.path = fromFolder(patch.folder, element.path);
      // The size before the push is the index that the new source gets, so this line has to stay
      // ahead of push_back, here and in `module`.
      sourceByName[source.name] = patch.sources.size();
      patch.sources.push_back(std::move(source));
    }
    return true;
  }

  bool modules(const toml::table& root) {
    const toml::node* node = root.get("modules");
    if (!node) return fail(root.source(), "the patch has no modules: give at least one [[modules]]");
    if (!tables(*node, "modules", maxPatchModules, [this](const toml::table& table) { return module(table); }))
      return false;
    // `modules = []` gets this far, as `tables` accepts an empty array; a missing key was caught
    // above. The loop below and patchIsOfDlls read modules[0].
    if (patch.modules.empty()) return fail(node->source(), "modules: none given: give at least one [[modules]]");
    for (const PatchFileModule& module : patch.modules)
      if (module.libraryFormat != patch.modules[0].libraryFormat) {
        auto kind = [](const PatchFileModule& m) {
          return m.libraryFormat == LibraryFormat::PortableExecutable ? "a Windows DLL" : "a native library";
        };
        // Built by hand and not through `fail`, since only the stored place is at hand here and
        // not a source region.
        error = placeText(patch, module.place) + "module '" + module.name + "': its library is " + kind(module) +
                ", the one of module '" + patch.modules[0].name + "' " + kind(patch.modules[0]) +
                ": a patch's libraries are all native or all DLLs";
        return false;
      }
    return true;
  }

  // Reads the name before the rest, so that the messages about the library, index and pins can say
  // which module they mean. The module joins the patch and the map at the end, after everything in
  // it has passed.
  bool module(const toml::table& table) {
    PatchFileModule module;
    module.place = placeOf(table.source());
    const toml::node* node = nullptr;
    if (!onlyKeys(table, "a module", {"name", "library", "module", "set"}) ||
        !required(table, "name", "the module", node) || !text(*node, "name", module.name) ||
        !freshName(*node, "module", module.name))
      return false;
    const std::string what = "module '" + module.name + "'";
    if (!required(table, "library", what, node) || !text(*node, what + ": library", module.library)) return false;
    std::string reason;
    // Fills in the path and the format as well; `modules` compares the formats once all modules
    // are read.
    if (!findPatchLibrary(module.library, libraryFolders, patch.folder, module.libraryPath, module.libraryFormat,
                          reason))
      return fail(node->source(), what + ": library '" + module.library + "': " + reason);
    if (const toml::node* chosen = table.get("module")) {
      int64_t index = 0;
      // A string is a label, stored in moduleLabel while the index stays 0; an integer is the
      // index. A non-empty label is thus what tells `module = "Reverb"` from `module = 0`.
      if (chosen->is_string()) {
        if (!text(*chosen, what + ": module", module.moduleLabel)) return false;
      } else if (!whole(*chosen, what + ": module (an index, or a label as a string)", 0, INT32_MAX, index)) {
        return false;
      }
      module.moduleIndex = static_cast<int32_t>(index);
    }
    if (const toml::node* set = table.get("set")) {
      const auto* values = set->as_table();
      if (!values) return fail(set->source(), what + ": set: " + shown(*set) + " is not a table of PIN = VALUE");
      // Each key directly under `set` is one pin, so a pin with a dot in its name has to be
      // quoted: `set."a.b" = 1` sets pin `a.b`, while `set.a.b = 1` makes `a` a table, which
      // valueText refuses.
      for (const auto& [pin, value] : inFileOrder(*values)) {
        FixedInputSetting setting{std::string(pin->str()), ""};
        // TOML allows a quoted key to be empty, as in `set."" = 1`.
        if (setting.pin.empty()) return fail(pin->source(), what + ": set: a pin has no name");
        if (!valueText(*value, what + ": set " + setting.pin, setting.value)) return false;
        // `settings` and `settingPlaces` run in parallel: entry i of one belongs to entry i of the
        // other, so push to both or to neither.
        module.settings.push_back(setting);
        module.settingPlaces.push_back(placeOf(value->source()));
      }
    }
    moduleByName[module.name] = patch.modules.size();
    patch.modules.push_back(std::move(module));
    return true;
  }

  // A source's name, or MODULE.PIN; the module's name ends at the first '.', the pin's may hold more.
  bool endpoint(const toml::node& node, const std::string& what, bool sourceAllowed, PatchFileEndpoint& end) {
    // `end.text` keeps the endpoint as written, for messages that come later, such as those of
    // placeInTime.
    if (!text(node, what, end.text)) return false;
    end.place = placeOf(node.source());
    const size_t dot = end.text.find('.');
    // Without a dot, substr takes the whole text. `osc.out.left` gives the name `osc` and, further
    // down, the pin `out.left`.
    const std::string name = end.text.substr(0, dot);
    const std::string given = what + " '" + end.text + "'";
    if (const auto module = moduleByName.find(name); module != moduleByName.end()) {
      // Catches both `osc` and `osc.`. Whether the module has such a pin is not looked up here.
      if (dot == std::string::npos || dot + 1 == end.text.size())
        return fail(node.source(), given + ": name the module's pin, as '" + name + ".PIN'");
      end.module = module->second;
      end.pin = end.text.substr(dot + 1);
      return true;
    }
    if (const auto source = sourceByName.find(name); source != sourceByName.end()) {
      // Automations, taps and the `to` of a connection pass sourceAllowed as false, as they need a
      // module's pin.
      if (!sourceAllowed) return fail(node.source(), given + ": '" + name + "' is a source; this takes MODULE.PIN");
      if (dot != std::string::npos) return fail(node.source(), given + ": a source has no pins; give it as '" + name + "'");
      end.source = source->second;
      return true;
    }
    // Gathered for the message alone. These two vectors hide the methods of the same names.
    std::vector<std::string> modules, sources;
    for (const PatchFileModule& module : patch.modules) modules.push_back(module.name);
    for (const PatchFileSource& source : patch.sources) sources.push_back(source.name);
    return fail(node.source(), given + ": no module or source is named '" + name + "' (modules: " + someNames(modules) +
                                   "; sources: " + someNames(sources) + ")");
  }

  bool connections(const toml::table& root) {
    const toml::node* node = root.get("connections");
    if (!node) return true;
    return tables(*node, "connections", maxPatchConnections, [this](const toml::table& table) {
      PatchFileConnection connection;
      const toml::node* end = nullptr;
      // One chain that relies on && going left to right: `required` sets `end` before `endpoint`
      // dereferences it, and `end` serves "from" first, then "to". The comma gives the void
      // push_back a value of true, so a connection is stored when all before it passed.
      return onlyKeys(table, "a connection", {"from", "to"}) && required(table, "from", "the connection", end) &&
             endpoint(*end, "from", true, connection.from) && required(table, "to", "the connection", end) &&
             endpoint(*end, "to", false, connection.to) && (patch.connections.push_back(connection), true);
    });
  }

  bool automations(const toml::table& root) {
    const toml::node* node = root.get("automation");
    if (!node) return true;
    // Counts over all automations: maxPatchKeyframes bounds their sum, not each list. It is
    // captured by reference so that the count carries over from one table to the next.
    size_t keyframes = 0;
    return tables(*node, "automation", maxPatchAutomations, [this, &keyframes](const toml::table& table) {
      PatchFileAutomation automation;
      automation.place = placeOf(table.source());
      const toml::node* field = nullptr;
      if (!onlyKeys(table, "an automation", {"to", "keyframes", "every"}) ||
          !required(table, "to", "the automation", field) || !endpoint(*field, "to", false, automation.to))
        return false;
      const std::string what = "automation of '" + automation.to.text + "'";
      if (const toml::node* every = table.get("every")) {
        int64_t samples = 0;
        if (!whole(*every, what + ": every", 1, maxBlockSamples, samples)) return false;
        automation.everySamples = static_cast<int32_t>(samples);
      }
      if (!required(table, "keyframes", what, field)) return false;
      // Null when `keyframes` is no array. The checks on `list` then step aside, and `tables`
      // reports the wrong type.
      const auto* list = field->as_array();
      if (list && list->empty()) return fail(field->source(), what + ": keyframes: none given");
      if (list && keyframes + list->size() > maxPatchKeyframes)
        return fail(field->source(), what + ": keyframes: " + std::to_string(keyframes + list->size()) +
                                         " in all, more than the " + std::to_string(maxPatchKeyframes) +
                                         " a patch may have");
      if (list) keyframes += list->size();
      if (!tables(*field, what + ": keyframes", maxPatchKeyframes,
                  [&](const toml::table& frame) { return keyframe(frame, what, automation); }))
        return false;
      // `keyframe` fills the local automation, so the patch gets it complete or not at all.
      patch.automations.push_back(std::move(automation));
      return true;
    });
  }

  // Adds one keyframe to `automation`, which must hold the earlier ones already: the rules on ramp
  // and order look back at them. Just one of `at` and `at_sample` must be given, so afterwards one
  // of atSeconds and atSample is set, which placeInTime counts on.
  bool keyframe(const toml::table& table, const std::string& what, PatchFileAutomation& automation) {
    PatchFileKeyframe frame;
    frame.place = placeOf(table.source());
    const toml::node* field = nullptr;
    if (!onlyKeys(table, "a keyframe", {"at", "at_sample", "value", "ramp"})) return false;
    const toml::node* at = table.get("at");
    const toml::node* atSample = table.get("at_sample");
    if (at && atSample)
      return fail(atSample->source(), what + ": a keyframe gives at and at_sample: give one of the two");
    if (!at && !atSample) return fail(table.source(), what + ": a keyframe has no time: give at (seconds) or at_sample");
    if (at) {
      double seconds = 0;
      if (!real(*at, what + ": at", 0.0, maxSeconds, seconds)) return false;
      frame.atSeconds = seconds;
    } else {
      int64_t sample = 0;
      // Samples count from 0, so the last one of the longest render is maxSamples - 1.
      if (!whole(*atSample, what + ": at_sample", 0, maxSamples - 1, sample)) return false;
      frame.atSample = sample;
    }
    if (!required(table, "value", what + ": the keyframe", field) || !valueText(*field, what + ": value", frame.value))
      return false;
    frame.valuePlace = placeOf(field->source());
    if (const toml::node* ramp = table.get("ramp")) {
      std::string kind;
      if (!text(*ramp, what + ": ramp", kind)) return false;
      if (kind != "hold" && kind != "linear")
        return fail(ramp->source(), what + ": ramp: '" + kind + "' is neither 'hold' nor 'linear'");
      frame.ramp = kind == "linear" ? KeyframeRamp::Linear : KeyframeRamp::Hold;
      // A ramp shapes the segment that ends at its keyframe, and no segment ends at the first.
      // Writing 'hold' there is allowed.
      if (frame.ramp == KeyframeRamp::Linear && automation.keyframes.empty())
        return fail(ramp->source(), what + ": the first keyframe ends no segment to ramp over: its ramp is 'hold'");
    }
    // Times in one unit compare now; a mix of the two compares once placed in time.
    if (!automation.keyframes.empty()) {
      const PatchFileKeyframe& before = automation.keyframes.back();
      // Equal times count as out of order too: `at = 0.5` after `at = 0.5` is refused. `at = 0.5`
      // followed by `at_sample = 100` gives false here, as comparing them takes the rate;
      // placeInTime compares the sample numbers later.
      const bool earlier = frame.atSeconds && before.atSeconds ? *frame.atSeconds <= *before.atSeconds
                           : frame.atSample && before.atSample ? *frame.atSample <= *before.atSample
                                                                 : false;
      if (earlier)
        return fail(table.source(), what + ": a keyframe at " +
                                        (at ? shown(*at) + " s" : "sample " + shown(*atSample)) +
                                        " comes no later than the one before it: keyframes go in time order");
    }
    // May move the vector's elements, so `before` must not be used past this point; its block ends
    // above.
    automation.keyframes.push_back(frame);
    return true;
  }

  bool taps(const toml::table& root) {
    const toml::node* node = root.get("taps");
    if (!node) return true;
    // What earlier taps have claimed, by path: each WAV's plot, with an empty string for none, and
    // each plot's WAV.
    std::map<std::string, std::string> plotOfFile, fileOfPlot;
    return tables(*node, "taps", maxPatchTaps, [&](const toml::table& table) {
      PatchFileTap tap;
      tap.place = placeOf(table.source());
      const toml::node* field = nullptr;
      if (!onlyKeys(table, "a tap", {"from", "file", "plot"}) || !required(table, "from", "the tap", field) ||
          !endpoint(*field, "from", false, tap.from) || !required(table, "file", "the tap", field) ||
          !text(*field, "file", tap.file))
        return false;
      // Paths are put in terms of the patch's folder before any comparison, so that both maps hold
      // the same form of path.
      tap.file = fromFolder(patch.folder, tap.file);
      if (fileOfPlot.count(tap.file))
        return fail(field->source(), "file '" + tap.file + "' is a plot already: a file is a WAV or a plot");
      const toml::node* plot = table.get("plot");
      if (plot && !text(*plot, "plot", tap.plot)) return false;
      if (plot) tap.plot = fromFolder(patch.folder, tap.plot);
      if (plot && plotOfFile.count(tap.plot))
        return fail(plot->source(), "plot '" + tap.plot + "' is a WAV already: a file is a WAV or a plot");
      // A plot draws one WAV's channels: the taps of a file name one plot, or none.
      if (const auto known = plotOfFile.find(tap.file); known != plotOfFile.end() && plot && known->second != tap.plot)
        return fail(plot->source(), "plot: file '" + tap.file + "' is drawn to " +
                                        (known->second.empty() ? "no plot" : "'" + known->second + "'") +
                                        " by a tap before: the taps of one file name one plot");
      // A tap without a plot looks up the empty string here; the `plot &&` keeps that from
      // counting.
      if (const auto known = fileOfPlot.find(tap.plot); plot && known != fileOfPlot.end() && known->second != tap.file)
        return fail(plot->source(), "plot '" + tap.plot + "' draws file '" + known->second + "' already");
      // A tap without a plot must not wipe the one known for its file. With `a.wav` drawn to
      // `p.svg`, a second tap of `a.wav` that names no plot passes and `p.svg` stays. The other
      // way round, the first tap records an empty plot, and a later one that names `p.svg` fails
      // above.
      if (!plotOfFile.count(tap.file) || plot) plotOfFile[tap.file] = tap.plot;
      if (plot) fileOfPlot[tap.plot] = tap.file;
      patch.taps.push_back(tap);
      return true;
    });
  }
};

// Asked before opening, since fopen on a named pipe can wait for a writer without end, and on some
// systems a directory opens and fails only when read. Symbolic links are followed, so a link to a
// regular file passes.
bool isRegularFile(const std::string& path, std::string& error) {
  std::error_code failed;
  // The overload with an error_code reports through it instead of throwing.
  const auto status = std::filesystem::status(pathFromUtf8(path), failed);
  if (failed) {
    error = path + ": " + failed.message();
    return false;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    error = path + ": not a regular file: a patch is a file of TOML text";
    return false;
  }
  return true;
}

}  // namespace

// True when the rate or the length is left open and some source reads a file, whose own rate or
// length may then settle it. With `rate` and `seconds` both given it is false, files or not; with
// `rate` alone it depends on the sources.
bool PatchFile::timingNeedsFiles() const {
  if (sampleRateHz && (seconds || samples)) return false;
  for (const PatchFileSource& source : sources)
    if (source.signal.usesFiles()) return true;
  return false;
}

std::string placeText(const PatchFile& patch, const PatchFilePlace& place) {
  if (place.line == 0) return patch.path + ": ";
  return patch.path + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": ";
}

bool readPatch(const std::string& path, const std::vector<std::string>& libraryFolders, PatchFile& patch,
               std::string& error, bool placeNow) {
  if (!isRegularFile(path, error)) return false;
  // Closes the file on each way out; unique_ptr does not call fclose on a null handle.
  std::unique_ptr<FILE, int (*)(FILE*)> file(openUtf8File(path, "rb"), std::fclose);
  if (!file) {
    error = path + ": cannot be opened";
    return false;
  }
  // One byte past the bound tells a file at the bound from a longer one without reading the rest.
  std::string text(maxPatchFileBytes + 1, '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), file.get());
  // A short count can mean the end of the file or a failed read; ferror tells the two apart.
  if (std::ferror(file.get())) {
    error = path + ": cannot be read";
    return false;
  }
  if (got > maxPatchFileBytes) {
    error = path + ": larger than " + std::to_string(maxPatchFileBytes) + " bytes (4 MiB), the most a patch may be";
    return false;
  }
  // Cuts the padding of zero bytes, which the parser would otherwise see as part of the text.
  text.resize(got);
  return parsePatch(text, path, libraryFolders, patch, error, placeNow);
}

bool parsePatch(const std::string& text, const std::string& path, const std::vector<std::string>& libraryFolders,
                PatchFile& patch, std::string& error, bool placeNow) {
  // Starts from an empty patch, so nothing of an earlier read shows through. Path and folder are
  // set at once because placeText needs the one and the reader the other.
  patch = PatchFile();
  patch.path = path;
  patch.folder = utf8FromPath(pathFromUtf8(path).parent_path());
  // Needed beside the check in readPatch, as a caller may hand in text that came from no file.
  if (text.size() > maxPatchFileBytes) {
    error = path + ": larger than " + std::to_string(maxPatchFileBytes) + " bytes (4 MiB), the most a patch may be";
    return false;
  }
  uint32_t line = 0, column = 0;
  // Has to run before the parse: a stack overflow is no exception that the catch below could turn
  // into a message.
  if (!keysWithinDepth(text, maxKeyParts, line, column)) {
    error = placeText(patch, {line, column}) + "a key of more than " + std::to_string(maxKeyParts) +
            " dotted parts: no patch nests its tables that deep";
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& failed) {
    error = placeText(patch, placeOf(failed.source())) + std::string(failed.description());
    return false;
  }
  if (!PatchReader(patch, libraryFolders, error).read(root)) return false;
  // Returning true here leaves the keyframes without sample numbers. The caller must then find the
  // rate and length and call placeInTime.
  if (patch.timingNeedsFiles() || !placeNow) return true;
  // Past the test above, the files have no say: the timing is given, or no source uses one. So the
  // defaults may fill the gaps, and no file length is passed.
  const int32_t rate = patch.sampleRateHz.value_or(defaultPatchRateHz);
  return placeInTime(patch, rate, patchSamples(patch, rate, std::nullopt), error);
}

// The length is taken from the first of these that is there: `samples`, `seconds`, the longest
// file, the default. Seconds round to the nearest sample but to no less than one: 0.5 s at 44100
// Hz gives 22050, while 0.000001 s at 48000 Hz is 0.048 of a sample and becomes 1.
int64_t patchSamples(const PatchFile& patch, double sampleRateHz, std::optional<double> longestFileSeconds) {
  if (patch.samples) return *patch.samples;
  const double seconds = patch.seconds.value_or(longestFileSeconds.value_or(defaultPatchSeconds));
  return std::max<int64_t>(1, std::llround(seconds * sampleRateHz));
}

// Gives each keyframe its sample number and checks that sources and keyframes fit a render of
// `renderSamples`. `sampleRateHz` must not be 0, as it divides. On failure the keyframes handled
// so far keep their new numbers, but placedInTime is not set.
bool placeInTime(PatchFile& patch, int32_t sampleRateHz, int64_t renderSamples, std::string& error) {
  const std::string end = shortNumber(static_cast<double>(renderSamples) / sampleRateHz) + " s, sample " +
                          std::to_string(renderSamples);
  for (const PatchFileSource& source : patch.sources) {
    std::string reason;
    if (!switchesWithinRender(source.signal, sampleRateHz, renderSamples, reason)) {
      error = placeText(patch, source.place) + "source '" + source.name + "': " + reason;
      return false;
    }
  }
  for (PatchFileAutomation& automation : patch.automations) {
    const std::string what = "automation of '" + automation.to.text + "': a keyframe at ";
    for (size_t k = 0; k < automation.keyframes.size(); ++k) {
      PatchFileKeyframe& frame = automation.keyframes[k];
      const std::string at = frame.atSeconds ? shortNumber(*frame.atSeconds) + " s"
                                             : "sample " + std::to_string(*frame.atSample);
      // Either branch fills frame.sample. In the second, the inner parentheses make the assignment
      // happen before the comparison. The end is exclusive: in a render of 48000 samples, 47999 is
      // the last that will do.
      const bool within = frame.atSeconds ? samplePosition(*frame.atSeconds, sampleRateHz, renderSamples, frame.sample)
                                          : (frame.sample = *frame.atSample) < renderSamples;
      if (!within) {
        error = placeText(patch, frame.place) + what + at + " is at or past the render's end (" + end + ")";
        return false;
      }
      // Catches what `keyframe` could not: times in mixed units, and times that differ as written
      // but share a sample. At 1000 Hz, 0.0101 s and 0.0102 s are 10.1 and 10.2 samples, too close
      // to tell apart.
      if (k > 0 && frame.sample <= automation.keyframes[k - 1].sample) {
        error = placeText(patch, frame.place) + what + at + " falls on sample " + std::to_string(frame.sample) +
                ", no later than the one before it (sample " + std::to_string(automation.keyframes[k - 1].sample) +
                ")";
        return false;
      }
    }
  }
  patch.placedInTime = true;
  return true;
}

// The first module speaks for all, since `modules` refuses a patch that mixes formats. A patch
// without modules, such as one not read yet, gives false.
bool patchIsOfDlls(const PatchFile& patch) {
  return !patch.modules.empty() && patch.modules[0].libraryFormat == LibraryFormat::PortableExecutable;
}
