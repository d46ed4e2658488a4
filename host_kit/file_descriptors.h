// The few calls on a descriptor every tool here needs, written once: all of a buffer written
// (however the system splits it, across interrupted calls), a read that is not cut short by a
// signal, and a whole stream copied from one descriptor to another. Paths and their identities
// are the callers' business; these only move bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes all `size` bytes, retrying interrupted and partial writes. False with errno set when
// the descriptor takes no more (a full disk, a reader gone, a closed descriptor).
bool writeAll(int fd, const char* data, size_t size);
inline bool writeAll(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }

// One read, retried when a signal interrupts it: the bytes read, 0 at the end, -1 with errno.
int64_t readSome(int fd, char* data, size_t size);

// Copies from `from`'s position to its end into `to` at its position. False with errno set;
// `readFailed` then says which side failed.
bool copyAll(int from, int to, bool* readFailed = nullptr);
