// The library a command names, checked before any child loads it. This process only reads its
// header: a library this build loads goes on to the command's children; a Windows DLL given to
// the native modhost is handed to modhost.exe under wine with the same arguments (wine maps
// absolute Unix paths, and relative ones resolve in the same working directory), its output
// passed through, its exit code returned and every signal that ends modhost passed on
// (tools/modhost/handover_supervision.h); anything else is one line, exit 2.
#pragma once

#include <string>

// The command line as main got it, for a hand-over to repeat.
void rememberCommandLine(int argc, char** argv);

// True for a library this build loads. A Windows DLL given to the native build never returns:
// modhost becomes modhost.exe under wine (or exits with 2 and one line when modhost.exe or wine
// is missing). Otherwise false, with the one line said.
bool libraryReady(const std::string& path);
