// How a performance check turns what it measured into its result. Against a baseline the user
// gave (--baseline), each figure the baseline also records may grow by --tolerance at most; a
// figure that grew more is measured again, and fails the check outright only when the best of
// the measurements still does. The check's own limit is confirmed the same way before it warns,
// since one measurement on a loaded machine may be disturbed.
#pragma once

#include <functional>
#include <string>

#include "validator/check.h"

// Measures with `measure` (which returns no figures once it has recorded a failure), and again,
// up to `extraMeasurements` more times, while a figure is past the baseline's tolerance or
// `overLimit` holds, keeping each figure's lowest value. Records the best figures as the
// check's measurements, fails outright for each figure still past the tolerance, and returns
// the best figures for the check to hold to its own limit; `measurements`, when given, is set
// to how many were made, for the check's own message. A limit on something no single figure
// holds (how two figures of one measurement compare) is for `measure` to keep, measurement by
// measurement, and for `overLimit` to judge, since the best of two figures may come from two
// different measurements.
Figures measureConfirmed(CheckContext& context, const std::function<Figures()>& measure,
                         const std::function<bool(const Figures&)>& overLimit, int* measurements = nullptr);

// What the comparison with the baseline found, as a note after the check's own (nothing
// without a baseline): how many figures were within the tolerance, or that none was compared.
void noteBaselineComparison(CheckContext& context, const Figures& best);

constexpr int extraMeasurements = 3;

// "one measurement", "the best of 4 measurements".
std::string measurementsText(int count);

// "0.312", "1.5e-06", "22676": a figure as a message shows it.
std::string figureText(double value);
