// How a process knows it is an isolated child on Windows, where the child is this executable
// started again: its parent puts a handshake in the environment (the records' pipe handle it
// inherits and the run's key). Without one the child's own options do not exist, so nothing a
// user types makes modhost load a library in its own process, which only the documented
// --in-process does. The handshake is taken out of the environment as it is read, so neither
// the module nor anything it starts sees it there. A POSIX child is forked and needs none.
#pragma once

#include <string>

// True in a child started by runIsolated with a handshake whose handle is a pipe.
bool isIsolatedChild();

#if defined(_WIN32)
// Set by the parent in the child's environment; read once, then removed.
inline constexpr const wchar_t* isolatedChildVariable = L"TANVELLE_ISOLATED_CHILD";

// The channel the handshake named: the records' pipe (write end) and the run's key.
void* isolatedChildRecords();
const std::string& isolatedChildKey();
// The handshake's text for a child that inherits `records`.
std::string isolatedChildHandshake(void* records, const std::string& key);
#endif
