// What a child that runs module code tells its parent, one JSON record a line: notes of what it
// is doing, progress, and at the end the result of its work. The parent believes nothing the
// child did without the record that says so, whatever the child's exit status: a child that
// ends without its result record failed, however it ended.
//
// The module runs in the same process as the writer and can write anything the writer can, so
// every record carries the run's key, a secret the parent drew from the system for this run
// alone: a line without it (a module that found the channel, or wrote to it by accident) is no
// record, and spoils the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct ChildRecord {
  enum class Kind { Note, Progress, Result };
  Kind kind = Kind::Note;
  std::string note;         // Note: what the child is doing now, for a death to be placed
  int64_t done = 0;         // Progress: how far the work has come, in its own units
  nlohmann::json value;     // Result: the work's own record
};

// One line, newline included, carrying `key`. A result's value must be an object.
std::string encodeNote(const std::string& key, const std::string& what);
std::string encodeProgress(const std::string& key, int64_t done);
std::string encodeResult(const std::string& key, const nlohmann::json& value);

// Splits what arrives from the child into records. A line that is no record, one without the
// run's key, one longer than a record may be, or notes and a result longer together than a
// stream may hold, spoils the stream: whatever follows is not believed either.
class ChildRecordReader {
 public:
  // The largest result is a render's report, its timeline cut at a few thousand lines (some
  // hundred KiB); a check's result is about a KiB.
  static constexpr size_t maxRecordBytes = size_t{4} << 20;
  // Notes and the result together, however long the run: only progress records come as often
  // as the run goes on, and they are a few dozen bytes each.
  static constexpr size_t maxStreamBytes = 2 * maxRecordBytes;

  explicit ChildRecordReader(std::string key) : key(std::move(key)) {}
  void feed(const char* data, size_t size);
  // The next whole record, if one has arrived.
  std::optional<ChildRecord> next();
  // Why the stream is spoilt, or empty; a stream that ends within a line is spoilt too (finish()).
  const std::string& problem() const { return spoilt; }
  void finish();

 private:
  std::string key;
  std::string pending;
  size_t scanned = 0;  // bytes of `pending` known to hold no newline
  size_t notesAndResultBytes = 0;
  std::string spoilt;
};
