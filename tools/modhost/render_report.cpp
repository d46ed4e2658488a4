/*
 * Turns the timeline of a finished render into two texts: rows of events in clock order, and a
 * summary of totals for the whole render. Both methods only read the rendering and settings that
 * the report refers to, so these must outlive it, and the texts can be asked for in either order.
 * They share pinLabel and the small formatters, which keeps a pin's name the same in a timeline
 * row and in the summary.
 */
#include "tools/modhost/render_report.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "tools/modhost/printable_text.h"

namespace {

// The values pass through C varargs, so a std::string has to be handed over as c_str(). The result
// holds at most 1023 characters.
template <typename... Values>
std::string formatted(const char* format, Values... values) {
  char text[1024];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Clocks are sample counts: 2688 at 44100 Hz gives "0.0610 s". Callers pass "%.3f" for the start
// of a range, so that the unit stands only once, after its end.
std::string secondsText(int64_t clock, double sampleRateHz, const char* format = "%.4f s") {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<double>(clock) / sampleRateHz);
  return text;
}

// ", and 41 times more up to clock 2688" for a report the timeline folded repeats into.
std::string repeatsText(const TimelineEvent& report) {
  if (report.calls <= 1) return "";
  // The row itself stands for the first report, so 42 calls leave 41 to mention.
  const int64_t more = report.calls - 1;
  return ", and " + std::to_string(more) + (more == 1 ? " time" : " times") + " more up to clock " +
         std::to_string(report.lastClock);
}

}  // namespace

// Numbers count from 1 within inputs or outputs, while the pin in brackets is the host position
// itself. A position in neither list still gets a label.
std::string RenderReport::pinLabel(int32_t position) const {
  const auto& inputs = rendering.inputPositions;
  const auto& outputs = rendering.outputPositions;
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] == position) return "input " + std::to_string(i + 1) + " (pin " + std::to_string(position) + ")";
  for (size_t o = 0; o < outputs.size(); ++o)
    if (outputs[o] == position)
      return (outputs.size() == 1 ? std::string("output") : "output " + std::to_string(o + 1)) + " (pin " +
             std::to_string(position) + ")";
  return "pin " + std::to_string(position);
}

std::string RenderReport::timelineText() const {
  std::string out;
  out += formatted("timeline (sample clock at %.0f Hz, blocks of %d samples):\n", settings.sampleRateHz,
               settings.blockSizeSamples);
  const std::vector<TimelineEvent> events = rendering.timeline.firstEvents();
  // Each row gives its time twice, as sample clock and as seconds, in fixed widths so that the
  // columns line up.
  auto line = [&](int64_t clock, const std::string& text) {
    out += formatted("  %10" PRId64 "  %11s  %s\n", clock, secondsText(clock, settings.sampleRateHz).c_str(),
                 text.c_str());
  };
  size_t rows = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    // Tested before a row is printed, so a timeline of exactly timelineLines rows ends without
    // this note.
    if (rows++ == timelineLines) {
      // Subtracts i, not the row count: one row may have covered several entries of process calls.
      const int64_t left = rendering.timeline.entries() - static_cast<int64_t>(i);
      out += formatted("  ... %" PRId64 " more entr%s not shown (the summary counts them all)\n", left,
                       left == 1 ? "y" : "ies");
      break;
    }
    const TimelineEvent& event = events[i];
    switch (event.kind) {
      case TimelineKind::Opened:
        line(event.clock, "host: Open, after SetSampleRate and SetBlockSize");
        break;
      case TimelineKind::InputStatus:
        line(event.clock, "host: " + pinLabel(event.pin) + " is " + streamStatusName(event.status));
        break;
      case TimelineKind::StatusReport: {
        std::string text = "module: " + pinLabel(event.pin) + " is " + streamStatusName(event.status);
        // The module's own clock is worth showing only where it differs from the clock of the
        // event.
        if (event.reportedClock != event.clock) text += ", as of clock " + std::to_string(event.reportedClock);
        line(event.clock, text + repeatsText(event));
        break;
      }
      case TimelineKind::RefusedReport:
        line(event.clock, "module: " + pinLabel(event.pin) + " is " + streamStatusName(event.status) +
                              ", refused: " + reportFaultText(event) + repeatsText(event));
        break;
      case TimelineKind::ProcessChanged: line(event.clock, "module: changed its process routine"); break;
      case TimelineKind::Idled: line(event.clock, "module asked to idle: no process calls from here"); break;
      case TimelineKind::Woken: line(event.clock, "an input's status changed: process calls resume"); break;
      case TimelineKind::ProcessCall:
      case TimelineKind::ProcessSkipped: {
        // Folds a run of neighbouring entries of one kind into one row, placed at the clock of the
        // first. Any other event between them ends the run, so the order of events stays visible.
        int64_t calls = 0, samples = 0;
        size_t last = i;
        for (; last < events.size() && events[last].kind == event.kind; ++last) {
          calls += events[last].calls;
          samples += events[last].samples;
        }
        const char* what = event.kind == TimelineKind::ProcessCall ? "made" : "skipped";
        line(event.clock, std::to_string(calls) + " process call" + (calls == 1 ? "" : "s") + " " + what + ", " +
                              std::to_string(samples) + " samples");
        // The loop's own ++i must land on the first entry after the run: entries 4 to 6 leave last
        // at 7, and i at 6. The entry at i always matches itself, so i never moves back.
        i = last - 1;
        break;
      }
    }
  }
  return out;
}

std::string RenderReport::summaryText() const {
  std::string out;
  const double rate = settings.sampleRateHz;
  const Timeline& timeline = rendering.timeline;
  out += formatted("summary:\n");
  for (size_t o = 0; o < rendering.outputPositions.size(); ++o) {
    const int32_t position = rendering.outputPositions[o];
    std::string text;
    const std::vector<ClockSpan> spans = timeline.reportedStatus(position, settings.samples);
    // Only the first longestStatusList spans are spelled out. With 15 changes, 12 are listed and
    // the text ends in ", and 3 changes more".
    for (size_t k = 0; k < spans.size() && k < RenderReport::longestStatusList; ++k)
      text += (text.empty() ? "" : ", ") + streamStatusName(spans[k].status) + " " +
              secondsText(spans[k].from, rate, "%.3f") + "-" + secondsText(spans[k].to, rate, "%.3f s");
    const int64_t changes = timeline.reportedStatusCount(position, settings.samples);
    if (changes > static_cast<int64_t>(RenderReport::longestStatusList))
      text += ", and " + std::to_string(changes - static_cast<int64_t>(RenderReport::longestStatusList)) +
              " changes more";
    // outputNames runs parallel to outputPositions, so o indexes both. The name is the module's
    // own text and is made printable first.
    out += formatted("  %s %s: %s\n", pinLabel(position).c_str(), printableText(rendering.outputNames[o], 64).c_str(),
                 text.empty() ? "no status reported" : text.c_str());
  }
  const int64_t idled = timeline.samplesIdled();
  std::string spans;
  for (const ClockSpan& span : timeline.idleSpans(settings.samples))
    spans += (spans.empty() ? ", at " : ", ") + secondsText(span.from, rate, "%.3f") + "-" +
             secondsText(span.to, rate, "%.3f s");
  // A render of no samples shows 0 % instead of dividing by zero; 22050 idle samples of 88200 give
  // 25.0 %.
  const double idleShare = settings.samples > 0 ? 100.0 * static_cast<double>(idled) / static_cast<double>(settings.samples) : 0.0;
  out += formatted("  idle: %" PRId64 " samples, %s of %s (%.1f %%)%s\n", idled, secondsText(idled, rate, "%.3f s").c_str(),
               secondsText(settings.samples, rate, "%.3f s").c_str(), idleShare, spans.c_str());
  const int64_t refused = timeline.count(TimelineKind::RefusedReport);
  // The line appears only when something was refused, and the test of first guards the
  // dereferences below.
  if (const std::optional<TimelineEvent> first = timeline.firstRefused(); refused > 0 && first) {
    out += formatted("  module faults: %" PRId64 " status report%s refused, the first at %s: %s\n", refused,
                     refused == 1 ? "" : "s", secondsText(first->clock, rate).c_str(), reportFaultText(*first).c_str());
  }
  out += formatted("  process calls: %" PRId64 " made, %" PRId64 " skipped\n",
               timeline.count(TimelineKind::ProcessCall), timeline.count(TimelineKind::ProcessSkipped));
  return out;
}
