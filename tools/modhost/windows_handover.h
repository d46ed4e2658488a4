// The native modhost hands a Windows module library to the Windows build: when a file the
// command names is a PE image, `modhost info|render|validate|bench` becomes modhost.exe under
// wine with the same arguments (wine maps absolute Unix paths, and relative ones resolve in the
// same working directory), its output passed through and its exit code returned.
#pragma once

// Returns only when nothing is handed over; otherwise exits with the Windows build's code, or
// with 2 and one line when modhost.exe or wine is missing.
void handOverWindowsLibraries(int argc, char** argv);
