#include "host_kit/child_records.h"

#include "host_kit/bounded_json.h"

namespace {

// Bytes that are no UTF-8 (a module's texts may hold any) are replaced rather than refused:
// the record must still cross whole.
std::string line(nlohmann::json record, const std::string& key) {
  record["key"] = key;
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The one place a line from the child becomes JSON; a line that is none gives a discarded value,
// and so does one nested deeper than any record, with `refusal` saying so. Checked before the
// value is built: nested brackets would otherwise cost a container for every byte.
nlohmann::json parsedLine(const std::string& text, std::string& refusal) {
  return parseBoundedJson(text, {ChildRecordReader::maxRecordBytes, 32}, &refusal);
}

}  // namespace

std::string encodeNote(const std::string& key, const std::string& what) {
  return line({{"record", "note"}, {"text", what}}, key);
}
std::string encodeProgress(const std::string& key, int64_t done) {
  return line({{"record", "progress"}, {"done", done}}, key);
}
std::string encodeResult(const std::string& key, const nlohmann::json& value) {
  return line({{"record", "result"}, {"value", value}}, key);
}

void ChildRecordReader::feed(const char* data, size_t size) {
  if (!spoilt.empty()) return;
  pending.append(data, size);
}

std::optional<ChildRecord> ChildRecordReader::next() {
  if (!spoilt.empty()) return std::nullopt;
  const size_t newline = pending.find('\n', scanned);
  if (newline == std::string::npos) {
    scanned = pending.size();
    if (pending.size() > maxRecordBytes) spoilt = "a record longer than " + std::to_string(maxRecordBytes) + " bytes";
    return std::nullopt;
  }
  if (newline > maxRecordBytes) {
    spoilt = "a record longer than " + std::to_string(maxRecordBytes) + " bytes";
    return std::nullopt;
  }
  const std::string text = pending.substr(0, newline);
  pending.erase(0, newline + 1);
  scanned = 0;
  std::string refusal;
  const nlohmann::json record = parsedLine(text, refusal);
  ChildRecord parsed;
  const auto kind = record.is_object() ? record.find("record") : record.end();
  if (kind == record.end() || !kind->is_string()) {
    spoilt = refusal.empty() ? "a line that is no record" : "a record " + refusal;
    return std::nullopt;
  }
  const auto givenKey = record.find("key");
  if (givenKey == record.end() || !givenKey->is_string() || givenKey->get<std::string>() != key) {
    spoilt = "a record without this run's key";
    return std::nullopt;
  }
  const std::string name = kind->get<std::string>();
  if (name == "note" && record.contains("text") && record["text"].is_string()) {
    parsed.kind = ChildRecord::Kind::Note;
    parsed.note = record["text"].get<std::string>();
  } else if (name == "progress" && record.contains("done") && record["done"].is_number_integer()) {
    parsed.kind = ChildRecord::Kind::Progress;
    parsed.done = record["done"].get<int64_t>();
  } else if (name == "result" && record.contains("value") && record["value"].is_object()) {
    parsed.kind = ChildRecord::Kind::Result;
    parsed.value = record["value"];
  } else {
    spoilt = "a record of no known kind";
    return std::nullopt;
  }
  if (parsed.kind != ChildRecord::Kind::Progress && (notesAndResultBytes += newline + 1) > maxStreamBytes) {
    spoilt = "notes and results of more than " + std::to_string(maxStreamBytes) + " bytes in all";
    return std::nullopt;
  }
  return parsed;
}

void ChildRecordReader::finish() {
  // Whole records not yet taken by next would count as cut off too, so the reader must be drained
  // first.
  if (spoilt.empty() && !pending.empty()) spoilt = "a record cut off";
}
