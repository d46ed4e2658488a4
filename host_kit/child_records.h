// What a child that runs module code tells its parent, one JSON record a line: notes of what it
// is doing, progress, and at the end the result of its work. The parent believes nothing the
// child did without the record that says so, whatever the child's exit status: a child that
// ends without its result record failed, however it ended.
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

// One line, newline included. A result's value must be an object.
std::string encodeNote(const std::string& what);
std::string encodeProgress(int64_t done);
std::string encodeResult(const nlohmann::json& value);

// Splits what arrives from the child into records. A line that is no record, or one longer
// than a record may be, spoils the stream: whatever follows is not believed either.
class ChildRecordReader {
 public:
  static constexpr size_t maxRecordBytes = size_t{64} << 20;

  void feed(const char* data, size_t size);
  // The next whole record, if one has arrived.
  std::optional<ChildRecord> next();
  // Why the stream is spoilt, or empty; a stream that ends within a line is spoilt too (finish()).
  const std::string& problem() const { return spoilt; }
  void finish();

 private:
  std::string pending;
  size_t scanned = 0;  // bytes of `pending` known to hold no newline
  std::string spoilt;
};
