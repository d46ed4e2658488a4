// How a process knows it is an isolated child on Windows, where the child is this executable
// started again: its parent puts a handshake in the environment (the records' pipe handle it
// inherits, the handle of a proof and the run's key). Without one the child's own options do
// not exist, so nothing a user types makes modhost load a library in its own process, which
// only the documented --in-process does. Text in the environment proves nothing, as anyone can
// set it and a shell can leave pipes to inherit: the proof is a pipe that the parent process
// itself made and wrote the key into, so a handshake counts only when the key read from there
// is the key it names and the pipe's maker is this process's parent. The handshake is taken
// out of the environment as it is read, so neither the module nor anything it starts sees it
// there. A POSIX child is forked and needs none.
#pragma once

#include <string>

// True in a child started by runIsolated with a handshake that holds: its records' handle is a
// pipe, and its proof is a pipe its parent made holding the key it names.
bool isIsolatedChild();

#if defined(_WIN32)
// Set by the parent in the child's environment; read once, then removed.
inline constexpr const wchar_t* isolatedChildVariable = L"TANVELLE_ISOLATED_CHILD";

// The channel the handshake named: the records' pipe (write end) and the run's key.
void* isolatedChildRecords();
const std::string& isolatedChildKey();
// The proof of `key` for a child to inherit: the read end of a pipe made here that holds the
// key and nothing more, its write end closed. Null when no pipe could be made. The parent
// closes it once the child has started.
void* isolatedChildProof(const std::string& key);
// The handshake's text for a child that inherits `records` and `proof`.
std::string isolatedChildHandshake(void* records, void* proof, const std::string& key);
#endif
