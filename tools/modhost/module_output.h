// How modhost speaks of the children that run module code: what the module printed, and how a
// child that gave no result ended.
#pragma once

#include <string>

#include "host_kit/isolated_call.h"

// A line the module wrote to its standard output or error, on modhost's standard error and
// marked as the module's: never in a report or a WAV. Bounded whatever the module writes: a run
// of one line repeated is said once with a count ("(the line "x" 41 more times)"), and what
// modhost says of the module's output stays within 64 KiB plus 4 bytes for each byte the module
// wrote; past that lines are counted, and the count said, not the lines.
void sayModuleOutput(const std::string& line);
// Says what sayModuleOutput still holds (a count of repeats, of lines not shown): done by
// endingMessage and when modhost exits.
void finishModuleOutput();

// "crashed", "hung", "ended the process", ... for a child that gave no result.
const char* endingVerb(IsolatedOutcome::Ending ending);

// The one line for a run that gave no result: "modhost: the render ended with signal 11
// (Segmentation fault): the module crashed", "... made no progress for 5 s: the module hung".
std::string endingMessage(const std::string& what, const IsolatedOutcome& outcome);

// The exit code a child's record asks for, as modhost may end with it: 0, 1 or 2. The record
// crossed from module code's process, so any other number is taken as a failure (1).
int exitCodeFromChild(int said);
