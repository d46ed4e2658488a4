/*
 * Checks a patch's settings, connections, automations and taps against the modules' pin
 * descriptions and works out the host positions of connected and tapped pins. Connections are
 * resolved to descriptions first, counting how many a repeating input takes; those counts fix each
 * module's layout, and positions are then looked up in it. Taps come after the layouts because
 * they read them. The first fault ends the work with one message, and the result may then be
 * partly filled.
 */
#include "reference_host/patch/patch_pins.h"

#include <algorithm>
#include <map>
#include <utility>

#include "reference_host/pin_lookup.h"

namespace {

// "pin 2 'Gain'", or "pin 2" for a pin the module gave no name.
std::string pinText(const DescribedPin& pin) {
  return "pin " + std::to_string(pin.descriptionIndex) + (pin.name.empty() ? "" : " '" + pin.name + "'");
}

// Where a description sits in a layout; -1 when it has no position there.
int32_t positionOf(const std::vector<HostPin>& pins, int32_t description, int32_t repeat) {
  // The count goes down on matching pins alone, so repeat 1 skips the description's first position
  // and returns its second.
  for (const HostPin& pin : pins)
    if (pin.description == description && repeat-- == 0) return pin.position;
  return -1;
}

// Serves a single resolve() call: it refers to the caller's patch, descriptions, result and error
// text, which must outlive it.
class PinResolver {
 public:
  PinResolver(const PatchFile& patch, const std::vector<std::vector<DescribedPin>>& descriptions, ResolvedPatch& resolved,
              std::string& error)
      : patch(patch), descriptions(descriptions), resolved(resolved), error(error) {}

  bool resolve() {
    // The steps below index the descriptions by the patch's module index, so the two lists must be
    // equally long.
    if (descriptions.size() != patch.modules.size()) {
      error = patch.path + ": " + std::to_string(descriptions.size()) + " modules described for the patch's " +
              std::to_string(patch.modules.size());
      return false;
    }
    // Results are appended from here on; starting empty keeps their indices parallel to the
    // patch's.
    resolved = ResolvedPatch();
    repeatingInput.assign(patch.modules.size(), -1);
    repeatsTaken.assign(patch.modules.size(), 0);
    // Must be known before any connection is read: it decides whether a second connection to an
    // input is a repeat or a fault.
    for (size_t m = 0; m < patch.modules.size(); ++m) repeatingInput[m] = repeatingAudioInput(m);
    for (size_t m = 0; m < patch.modules.size(); ++m)
      if (!settings(m)) return false;
    for (const PatchFileConnection& connection : patch.connections)
      if (!connect(connection)) return false;
    // Needs the final repeat counts, so it waits for the last connection; the taps below need the
    // layouts it makes.
    layOut();
    for (const PatchFileAutomation& automation : patch.automations)
      if (!automate(automation)) return false;
    for (const PatchFileTap& tap : patch.taps)
      if (!this->tap(tap)) return false;
    return true;
  }

 private:
  const PatchFile& patch;
  const std::vector<std::vector<DescribedPin>>& descriptions;
  ResolvedPatch& resolved;
  std::string& error;
  std::vector<int32_t> repeatingInput;  // by module: the description that takes many sources, or -1
  std::vector<int32_t> repeatsTaken;    // by module: the connections its repeating input has so far
  std::map<std::pair<size_t, int32_t>, PatchFilePlace> fed, automated;  // by module and description

  // Returns false so that a check can report and leave in one statement. The message reads like
  // "patch.toml:12:3: to 'mix.in': " and the reason.
  bool fail(const PatchFileEndpoint& end, const std::string& what, const std::string& reason) {
    error = placeText(patch, end.place) + what + " '" + end.text + "': " + reason;
    return false;
  }

  // The audio input layOutPins gives a position per source left over, asked rather than
  // restated: the description that takes more than one position when there are sources to spare.
  int32_t repeatingAudioInput(size_t m) const {
    const std::vector<DescribedPin>& pins = descriptions[m];
    // A repeating input is counted here once too, so the two extra sources leave it more than one
    // position. With two audio inputs, the layout is asked for four sources.
    const int32_t unrepeated = static_cast<int32_t>(std::count_if(
        pins.begin(), pins.end(), [](const DescribedPin& pin) { return pin.isAudioInput() && pin.takesPosition(); }));
    // Counts positions by description; the first audio input to reach a second one is the
    // repeating input. Other pins that take several positions are passed over.
    std::map<int32_t, int32_t> positions;
    for (const HostPin& pin : layOutPins(pins, unrepeated + 2))
      if (++positions[pin.description] > 1 && pins[static_cast<size_t>(pin.description)].isAudioInput())
        return pin.description;
    return -1;
  }

  // The end must name a module, not a source. On success `pin` points into the caller's
  // descriptions; on failure it is left as it was.
  bool find(const PatchFileEndpoint& end, const std::string& what, const DescribedPin*& pin) {
    size_t d = 0;
    std::string reason;
    if (!findDescription(descriptions[*end.module], end.pin, d, reason)) return fail(end, what, reason);
    pin = &descriptions[*end.module][d];
    return true;
  }

  // A pin can be described and still get no position in the layout; refusing it here keeps a
  // connection or tap from ending up with position -1.
  bool held(const PatchFileEndpoint& end, const std::string& what, const DescribedPin& pin) {
    return pin.takesPosition() || fail(end, what, pinText(pin) + " is skipped: the host holds no buffer for it");
  }

  // A fixed input's value, read by the one rule every fixed input's value is read by.
  bool fixedValue(const std::string& given, const PatchFilePlace& place, const std::string& what, const DescribedPin& pin,
                  double& value) {
    std::string reason;
    // The pin's data type decides how the text is read, so callers make sure first that the pin is
    // a fixed input.
    if (readFixedValue(given, pin.record.dataType, value, reason)) return true;
    // A reason that starts with "not " is worded as a sentence with the type's range added; any
    // other reason simply follows the value.
    error = placeText(patch, place) + what + ": " +
            (reason.rfind("not ", 0) == 0 ? "'" + given + "' is " + reason + " between " +
                                                fixedValueRange(pin.record.dataType)
                                          : given + " " + reason) +
            " (" + dataTypeName(pin.record.dataType) + ")";
    return false;
  }

  bool fixedInput(const PatchFileEndpoint& end, const std::string& what, const DescribedPin& pin) {
    if (pin.isFixedInput()) return true;
    // The pin is known not to be a fixed input here, so the last case is left for inputs that are
    // neither audio nor fixed.
    const std::string kind = pin.isAudioInput()    ? "an audio input, fed by a connection"
                             : pin.isAudioOutput() ? "an audio output"
                             : pin.record.direction == numberOf(PinDirection::Output)
                                 ? "an output"
                                 : "of " + dataTypeName(pin.record.dataType) + ", which takes no value";
    return fail(end, what, pinText(pin) + " is " + kind + "; only a fixed input (Float32, Int32, Int16, Int8) takes a value");
  }

  // Checks the values without keeping them: the result has no place for settings, and
  // HostedInstance::chooseValues takes them as text again. Checking here lets a fault be reported
  // at its place in the patch.
  bool settings(size_t m) {
    const PatchFileModule& module = patch.modules[m];
    for (size_t s = 0; s < module.settings.size(); ++s) {
      const FixedInputSetting& setting = module.settings[s];
      // A setting has no endpoint of its own, so one is built for the shared checks. Its place is
      // that of the value, from the list parallel to the settings.
      PatchFileEndpoint end{std::nullopt, m, setting.pin, module.name + "." + setting.pin, module.settingPlaces[s]};
      const DescribedPin* pin = nullptr;
      double value = 0;
      // The order matters: the pin must be found before its kind is tested, and be a fixed input
      // before the value is read by its type.
      if (!find(end, "set", pin) || !fixedInput(end, "set", *pin) ||
          !fixedValue(setting.value, end.place, "set '" + end.text + "'", *pin, value))
        return false;
    }
    return true;
  }

  // Resolves both ends to descriptions and leaves the positions to layOut(), since later
  // connections can still add repeats and change the layout. A source has no pin to check, so its
  // output description stays -1.
  bool connect(const PatchFileConnection& connection) {
    ResolvedConnection made;
    if (connection.from.module) {
      const DescribedPin* output = nullptr;
      if (!find(connection.from, "from", output)) return false;
      if (output->record.direction != numberOf(PinDirection::Output))
        return fail(connection.from, "from",
                    pinText(*output) + " is an input; a connection comes from a source or a module's audio output");
      // An output that is not audio gets its own message, naming the type it does carry.
      if (!output->isAudio())
        return fail(connection.from, "from",
                    pinText(*output) + " is a " + dataTypeName(output->record.dataType) +
                        " output; connections carry audio (AudioStream)");
      if (!held(connection.from, "from", *output)) return false;
      made.outputDescription = output->descriptionIndex;
    }
    const DescribedPin* input = nullptr;
    if (!find(connection.to, "to", input)) return false;
    // The tests run from the particular to the general, so an output or a fixed input gets its own
    // reason before the catch-all for inputs that are not audio.
    if (input->record.direction == numberOf(PinDirection::Output))
      return fail(connection.to, "to", pinText(*input) + " is an output; a connection goes to an input");
    if (input->isFixedInput())
      return fail(connection.to, "to",
                  pinText(*input) + " is a fixed input (" + dataTypeName(input->record.dataType) +
                      "): it takes a value (set or automation), not audio");
    if (!input->isAudioInput())
      return fail(connection.to, "to",
                  pinText(*input) + " is of " + dataTypeName(input->record.dataType) + ", which takes no connection");
    if (!held(connection.to, "to", *input)) return false;
    const size_t m = *connection.to.module;
    made.inputDescription = input->descriptionIndex;
    if (made.inputDescription == repeatingInput[m]) {
      // Takes the number, then counts: the third connection to a repeating input gets repeat 2 and
      // leaves the count at 3, which layOut() adds to the module's sources.
      made.repeat = repeatsTaken[m]++;
    } else if (const auto before = fed.find({m, made.inputDescription}); before != fed.end()) {
      return fail(connection.to, "to",
                  pinText(*input) + " is fed already (" + placeText(patch, before->second) +
                      "the connection there) and does not repeat");
    }
    // For a repeating input the first place stays, as emplace keeps an existing entry; that entry
    // is not consulted, because the repeat case is tested first.
    fed.emplace(std::make_pair(m, made.inputDescription), connection.to.place);
    // Added once per connection in the patch's order; layOut() pairs the two lists by index.
    resolved.connections.push_back(made);
    return true;
  }

  // Every module's layout, now that the connections count its repeats; then each connected
  // pin's position in it.
  void layOut() {
    for (size_t m = 0; m < patch.modules.size(); ++m) {
      const std::vector<DescribedPin>& pins = descriptions[m];
      ResolvedModule module;
      // Inputs that do not repeat count whether connected or not, since each holds its position
      // either way. Two of them and a repeating input with three connections make 2 + 3 = 5
      // sources; with no connections the repeating input adds none.
      for (const DescribedPin& pin : pins)
        if (pin.isAudioInput() && pin.takesPosition() && pin.descriptionIndex != repeatingInput[m]) ++module.audioSources;
      module.audioSources += repeatsTaken[m];
      module.pins = layOutPins(pins, module.audioSources);
      resolved.modules.push_back(std::move(module));
    }
    // All modules must be laid out before this loop, as a connection may come from a module later
    // in the file than the one it feeds.
    for (size_t c = 0; c < patch.connections.size(); ++c) {
      ResolvedConnection& made = resolved.connections[c];
      made.inputPosition =
          positionOf(resolved.modules[*patch.connections[c].to.module].pins, made.inputDescription, made.repeat);
      // A source has no position in a module's layout, so its output position stays -1.
      if (patch.connections[c].from.module)
        made.outputPosition =
            positionOf(resolved.modules[*patch.connections[c].from.module].pins, made.outputDescription, 0);
    }
  }

  bool automate(const PatchFileAutomation& automation) {
    const DescribedPin* pin = nullptr;
    if (!find(automation.to, "automation of", pin) || !fixedInput(automation.to, "automation of", *pin)) return false;
    // Keyed by description rather than by the text given, so a pin named once by name and once by
    // index is still seen as the same pin.
    const auto key = std::make_pair(*automation.to.module, pin->descriptionIndex);
    if (const auto before = automated.find(key); before != automated.end())
      return fail(automation.to, "automation of",
                  pinText(*pin) + " is automated already (" + placeText(patch, before->second) +
                      "the automation there): one automation a pin");
    automated.emplace(key, automation.to.place);
    ResolvedAutomation made;
    made.description = pin->descriptionIndex;
    // One value for each keyframe, in the same order, so a value is matched to its time by index.
    // A fault is reported at the keyframe's own value, not at the automation.
    for (const PatchFileKeyframe& frame : automation.keyframes) {
      double value = 0;
      if (!fixedValue(frame.value, frame.valuePlace, "automation of '" + automation.to.text + "': value", *pin, value))
        return false;
      made.values.push_back(value);
    }
    resolved.automations.push_back(std::move(made));
    return true;
  }

  // Keeps no record of earlier taps, so one output may be tapped more than once. Must run after
  // layOut(), whose layouts give the position.
  bool tap(const PatchFileTap& tap) {
    const DescribedPin* pin = nullptr;
    if (!find(tap.from, "tap of", pin)) return false;
    if (!pin->isAudioOutput())
      return fail(tap.from, "tap of",
                  pinText(*pin) + " is " +
                      (pin->record.direction == numberOf(PinDirection::Output)
                           ? "a " + dataTypeName(pin->record.dataType) + " output"
                           : std::string("an input")) +
                      "; a tap takes a module's audio output");
    if (!held(tap.from, "tap of", *pin)) return false;
    const int32_t position = positionOf(resolved.modules[*tap.from.module].pins, pin->descriptionIndex, 0);
    resolved.taps.push_back({pin->descriptionIndex, position});
    return true;
  }
};

}  // namespace

bool resolvePatchPins(const PatchFile& patch, const std::vector<std::vector<DescribedPin>>& descriptions,
                      ResolvedPatch& resolved, std::string& error) {
  return PinResolver(patch, descriptions, resolved, error).resolve();
}
