/*
 * Turns a Plot into one SVG string by appending to it in painting order: background, title,
 * legend, the stacked panels, then the time labels. plotSvg walks down the page with a running y
 * and gives each panel a PanelDrawer, which works out that panel's value range once and maps
 * clocks to x and units to y for what it draws. The panels share one time scale, so a single row
 * of labels under the last one serves them all. SVG paints later elements over earlier ones, so
 * the order of the appends is part of the picture.
 */
#include "tools/modhost/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/modhost/printable_text.h"

namespace {

// Geometry, in SVG user units (pixels).
constexpr double width = 1100, left = 84, right = 24, plotWidth = width - left - right;
// signal() puts envelope column n at left + n + 0.5, one pixel per column, while x() spreads
// clocks over plotWidth. The two line up only while both widths are equal: 1100 - 84 - 24 = 992.
static_assert(plotWidth == plotColumns);
constexpr double top = 92, panelHeight = 150, panelGap = 46, bottom = 56;
constexpr double unitsPerSampleValue = 10.0;

constexpr const char* constantFill = "#fbe3b8";
constexpr const char* varyingFill = "#dde9f7";

// Fixed point with two decimals, so a coordinate never comes out with an exponent.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A value within 1e-12 of zero prints as 0, which also drops the sign of a negative zero: with a
// range from -0.4 and a step of 2, the first tick is ceil(-0.2) * 2 = -0.
std::string label(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::fabs(value) < 1e-12 ? 0.0 : value);
  return text;
}

// Titles hold file names and labels, which may be any bytes: made printable first (well-formed
// UTF-8 with no character XML forbids), then escaped for XML.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : printableText(text, 4096)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` ticks over `range`.
double tickStep(double range, double ticks) {
  // For 3 seconds and 10 ticks, raw is 0.3 and power 0.1; steps of 0.1 and 0.2 are too small, so
  // the step is 0.5 and the axis gets 7 ticks. A raw of 0.7 is past 5 * 0.1 and falls through to
  // 1. The range must be above zero because its logarithm is taken.
  const double raw = range / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double multiple : {1.0, 2.0, 5.0})
    if (raw <= multiple * power) return multiple * power;
  return 10.0 * power;
}

struct ValueRange {
  double low, high;
};

ValueRange rangeOf(const SampleEnvelope& samples) {
  // Zero always shows.
  double low = std::min(0.0, samples.lowest() * unitsPerSampleValue);
  double high = std::max(0.0, samples.highest() * unitsPerSampleValue);
  // Zero is always inside the range, so a span this small means a signal that is flat at zero. It
  // gets -1 to 1 around it, since y() divides by the span.
  if (high - low < 1e-9) return {low - 1.0, high + 1.0};
  // Keeps the extremes off the frame: samples from 0 to 0.5 are 0 to 5 units, and the panel shows
  // -0.4 to 5.4.
  const double margin = (high - low) * 0.08;
  return {low - margin, high + margin};
}

// The seconds at which the time axis has a tick.
std::vector<double> timeTicks(const Plot& plot) {
  std::vector<double> ticks;
  const double seconds = static_cast<double>(plot.samples) / plot.sampleRateHz;
  if (seconds <= 0.0) return ticks;
  const double step = tickStep(seconds, 10);
  // Multiplying by i avoids the drift of a running sum, and the slack keeps a last tick that
  // rounding puts just past the end: for 0.3 seconds the step is 0.05, and 6 * 0.05 comes out
  // slightly above 0.3 in doubles.
  for (int i = 0; i * step <= seconds * (1 + 1e-9); ++i) ticks.push_back(i * step);
  return ticks;
}

// Draws one panel whose frame has its top edge at y0. It keeps references to the plot and the
// panel, so both must outlive it, and the constructor dereferences panel.samples, so that pointer
// must be set by then.
class PanelDrawer {
 public:
  PanelDrawer(const Plot& plot, const PlotPanel& panel, double y)
      : plot(plot), panel(panel), y0(y), range(rangeOf(*panel.samples)) {}

  double xAt(double seconds) const { return x(seconds * plot.sampleRateHz); }

  // Clock 0 lands on the left edge, 84, and clock plot.samples on the right edge, 1076. The max
  // keeps an empty plot from dividing by zero.
  double x(double clock) const { return left + plotWidth * clock / static_cast<double>(std::max<int64_t>(plot.samples, 1)); }
  // SVG's y grows downwards, so the highest value maps to y0 and the lowest to y0 + panelHeight.
  double y(double units) const { return y0 + panelHeight * (range.high - units) / (range.high - range.low); }

  void draw(std::string& svg) const {
    svg += "<text x='" + number(left) + "' y='" + number(y0 - 8) + "' class='panel'>" + escaped(panel.title) + "</text>\n";
    svg += "<rect x='" + number(left) + "' y='" + number(y0) + "' width='" + number(plotWidth) + "' height='" +
           number(panelHeight) + "' fill='white'/>\n";
    // Shading goes down first, then the hatching, which is partly transparent so that the status
    // colour shows through. Grid, events and signal follow, and the frame comes last so that
    // nothing covers it.
    for (const ClockSpan& span : panel.status)
      svg += spanRect(span, span.status >= 2 ? varyingFill : constantFill);
    for (const ClockSpan& span : panel.idle) {
      svg += spanRect(span, "url(#idle)");
      // The note is left out of a stretch of 150 pixels or less, where the text could run past the
      // hatching.
      if (x(static_cast<double>(span.to)) - x(static_cast<double>(span.from)) > 150)
        svg += "<text x='" + number(x(static_cast<double>(span.from)) + 8) + "' y='" + number(y0 + 18) +
               "' class='note'>idle from " + label(static_cast<double>(span.from) / plot.sampleRateHz) +
               " s</text>\n";
    }
    for (double seconds : timeTicks(plot))
      svg += "<line x1='" + number(xAt(seconds)) + "' x2='" + number(xAt(seconds)) + "' y1='" + number(y0) +
             "' y2='" + number(y0 + panelHeight) + "' class='grid'/>\n";
    valueAxis(svg);
    for (int64_t clock : panel.statusEvents)
      svg += "<line x1='" + number(x(static_cast<double>(clock))) + "' x2='" + number(x(static_cast<double>(clock))) +
             "' y1='" + number(y0) + "' y2='" + number(y0 + panelHeight) + "' class='event'/>\n";
    signal(svg);
    svg += "<rect x='" + number(left) + "' y='" + number(y0) + "' width='" + number(plotWidth) + "' height='" +
           number(panelHeight) + "' fill='none' stroke='#777'/>\n";
  }

 private:
  std::string spanRect(const ClockSpan& span, const char* fill) const {
    return "<rect x='" + number(x(static_cast<double>(span.from))) + "' y='" + number(y0) + "' width='" +
           number(x(static_cast<double>(span.to)) - x(static_cast<double>(span.from))) + "' height='" +
           number(panelHeight) + "' fill='" + fill + "'/>\n";
  }

  void valueAxis(std::string& svg) const {
    const double step = tickStep(range.high - range.low, 4);
    // Starts at the first multiple of the step inside the range: for -0.4 to 5.4 the step is 2 and
    // the ticks are 0, 2 and 4. Adding up steps can miss zero by a rounding error, hence the
    // tolerance in the test for the zero line.
    for (double units = std::ceil(range.low / step) * step; units <= range.high; units += step) {
      const bool zero = std::fabs(units) < step * 1e-6;
      svg += "<line x1='" + number(left) + "' x2='" + number(left + plotWidth) + "' y1='" + number(y(units)) +
             "' y2='" + number(y(units)) + "' class='" + (zero ? "zero" : "grid") + "'/>\n";
      svg += "<text x='" + number(left - 6) + "' y='" + number(y(units) + 4) + "' class='tick' text-anchor='end'>" +
             label(units) + "</text>\n";
    }
    svg += "<text transform='translate(" + number(left - 58) + " " + number(y0 + panelHeight / 2) +
           ") rotate(-90)' class='tick' text-anchor='middle'>units</text>\n";
  }

  // Few samples: a line through each. Many: per pixel column, the band from the lowest to the
  // highest sample, so a dense signal still shows its envelope.
  void signal(std::string& svg) const {
    const SampleEnvelope& samples = *panel.samples;
    if (samples.totalSamples() <= 0) return;
    std::string path;
    if (samples.keepsEverySample()) {
      const std::vector<float>& every = samples.everySample();
      // Samples that are not finite have no place on the axis and are left out, so the line joins
      // their neighbours. The first point kept starts the path, whatever its index. The 0.5 puts a
      // sample in the middle of its clock.
      for (size_t i = 0; i < every.size(); ++i)
        if (std::isfinite(every[i]))
          path += (path.empty() ? "M" : " L") + number(x(static_cast<double>(i) + 0.5)) + " " +
                  number(y(every[i] * unitsPerSampleValue));
      svg += "<path d='" + path + "' fill='none' stroke='" + panel.colour + "' stroke-width='1.5'/>\n";
      return;
    }
    // The outline runs left to right along the highs and back along the lows, and Z closes it into
    // one filled shape.
    const int32_t columns = samples.columns();
    for (int32_t column = 0; column < columns; ++column)
      path += (column == 0 ? "M" : " L") + number(left + static_cast<double>(column) + 0.5) + " " +
              number(y(samples.highAt(column) * unitsPerSampleValue));
    for (int32_t column = columns - 1; column >= 0; --column)
      path += " L" + number(left + static_cast<double>(column) + 0.5) + " " +
              number(y(samples.lowAt(column) * unitsPerSampleValue));
    // The stroke in the fill's colour keeps the band visible where high and low meet and the fill
    // has no area.
    svg += "<path d='" + path + " Z' fill='" + panel.colour + "' stroke='" + panel.colour +
           "' stroke-width='1' stroke-linejoin='round'/>\n";
  }

  const Plot& plot;
  const PlotPanel& panel;
  double y0;
  ValueRange range;
};

void legend(std::string& svg) {
  struct Entry {
    const char* fill;
    const char* text;
  };
  const Entry entries[] = {{constantFill, "constant (status 0 or 1)"},
                           {varyingFill, "varying (status 2 and above)"},
                           {"url(#idle)", "idle: the module asked, no process calls"}};
  double x = left;
  for (const Entry& entry : entries) {
    svg += "<rect x='" + number(x) + "' y='50' width='22' height='14' fill='" + entry.fill + "' stroke='#777'/>\n";
    svg += "<text x='" + number(x + 30) + "' y='61' class='tick'>" + escaped(entry.text) + "</text>\n";
    // The text's width can't be measured here, so it is estimated at 6.6 pixels a character: the
    // first entry has 24, and the next swatch starts 48 + 158.4 pixels further on.
    x += 48 + 6.6 * static_cast<double>(std::char_traits<char>::length(entry.text));
  }
  svg += "<line x1='" + number(x + 11) + "' x2='" + number(x + 11) + "' y1='49' y2='65' class='event'/>\n";
  svg += "<text x='" + number(x + 22) + "' y='61' class='tick'>status sent or reported</text>\n";
}

void timeAxis(const Plot& plot, std::string& svg, double panelsBottom) {
  // seconds is zero for an empty plot, but timeTicks then returns no ticks, so the division below
  // is never reached.
  const double seconds = static_cast<double>(plot.samples) / plot.sampleRateHz;
  for (double t : timeTicks(plot))
    svg += "<text x='" + number(left + plotWidth * t / seconds) + "' y='" + number(panelsBottom + 18) +
           "' class='tick' text-anchor='middle'>" + label(t) + "</text>\n";
  svg += "<text x='" + number(left + plotWidth / 2) + "' y='" + number(panelsBottom + 40) +
         "' class='tick' text-anchor='middle'>time (s)</text>\n";
}

}  // namespace

std::string plotSvg(const Plot& plot) {
  const double panels = static_cast<double>(plot.panels.size());
  // There is one gap fewer than there are panels: two panels give 92 + 300 + 46 + 56 = 494.
  const double height = top + panels * panelHeight + (panels - 1) * panelGap + bottom;
  std::string svg = "<?xml version='1.0' encoding='UTF-8'?>\n";
  svg += "<svg xmlns='http://www.w3.org/2000/svg' width='" + number(width) + "' height='" + number(height) +
         "' viewBox='0 0 " + number(width) + " " + number(height) + "' font-family='sans-serif'>\n";
  svg += "<defs><pattern id='idle' width='8' height='8' patternUnits='userSpaceOnUse' "
         "patternTransform='rotate(45)'><rect width='8' height='8' fill='#808080' fill-opacity='0.15'/>"
         "<line x1='0' y1='0' x2='0' y2='8' stroke='#6a6a6a' stroke-opacity='0.55' stroke-width='2.5'/>"
         "</pattern></defs>\n";
  svg += "<style>.title{font-size:17px;font-weight:bold}.panel{font-size:13px;font-weight:bold}"
         ".tick{font-size:12px;fill:#333}.grid{stroke:#000;stroke-opacity:0.12}"
         ".zero{stroke:#000;stroke-opacity:0.45;stroke-dasharray:4 3}"
         ".note{font-size:12px;font-weight:bold;fill:#444}"
         ".event{stroke:#222;stroke-width:1.2;stroke-dasharray:2 2}</style>\n";
  svg += "<rect width='100%' height='100%' fill='#fafafa'/>\n";
  svg += "<text x='" + number(left) + "' y='30' class='title'>" + escaped(plot.title) + "</text>\n";
  legend(svg);
  double y = top;
  for (const PlotPanel& panel : plot.panels) {
    PanelDrawer(plot, panel, y).draw(svg);
    y += panelHeight + panelGap;
  }
  // The loop has added a gap after the last panel too; taking it off gives that panel's bottom
  // edge.
  timeAxis(plot, svg, y - panelGap);
  svg += "</svg>\n";
  return svg;
}
