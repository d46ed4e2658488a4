// What a child that ran module code says crosses back whole or not at all: records split
// anywhere arrive as written, and a garbled, cut-off or oversized one spoils the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kit/child_records.h"

namespace {

// Shared by the encoders and the readers here. The foreign key in the table below has the same 32
// characters, so its length alone cannot give it away.
const std::string key = "5f0c9e2a7b3d4e18a6c1f0b2d3e4a5c6";

// Drains what is complete so far. An empty answer from next() means either that more bytes are
// needed or that the stream is spoiled, so callers look at problem() as well.
std::vector<ChildRecord> readAll(ChildRecordReader& reader) {
  std::vector<ChildRecord> records;
  while (std::optional<ChildRecord> record = reader.next()) records.push_back(*record);
  return records;
}

TEST(ChildRecords, RecordsSplitAnywhereArriveAsWritten) {
  // An array, not a pointer: sizeof then counts past the NUL in the middle, and the minus one
  // below drops only the closing NUL.
  static const char labelBytes[] = "a\nlabel\0with \xff bytes";
  const nlohmann::json result = {{"label", std::string(labelBytes, sizeof labelBytes - 1)}, {"frames", 88200}};
  const std::string stream = encodeNote(key, "loading the library") + encodeProgress(key, 1024) + encodeResult(key, result);
  // The small chunks cut records in mid-line; the last size hands over all three records in one
  // feed.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    ChildRecordReader reader(key);
    std::vector<ChildRecord> records;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(stream.data() + at, std::min(chunk, stream.size() - at));
      for (ChildRecord& record : readAll(reader)) records.push_back(record);
    }
    // Only after the last feed, since bytes still without their newline count as cut off from here
    // on.
    reader.finish();
    EXPECT_EQ(reader.problem(), "");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, ChildRecord::Kind::Note);
    EXPECT_EQ(records[0].note, "loading the library");
    EXPECT_EQ(records[1].kind, ChildRecord::Kind::Progress);
    EXPECT_EQ(records[1].done, 1024);
    EXPECT_EQ(records[2].kind, ChildRecord::Kind::Result);
    EXPECT_EQ(records[2].value["frames"], 88200);
    // A byte that is no UTF-8 is replaced, not lost with the whole record; newlines and NULs
    // stay inside the text.
    const std::string label = records[2].value["label"].get<std::string>();
    // One letter, the newline and five letters make 7 characters, so the NUL sits at index 7.
    EXPECT_EQ(label.substr(0, 7), "a\nlabel");
    EXPECT_EQ(label[7], '\0');
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    EXPECT_NE(label.find("\xef\xbf\xbd"), std::string::npos);
  }
}

TEST(ChildRecords, AGarbledOrCutOffStreamIsNotBelieved) {
  struct Case {
    const char* name;
    std::string stream;
    const char* problem;
  };
  // A valid record, put behind most of the bad lines to show that it is refused along with them.
  const std::string result = encodeResult(key, {{"exitCode", 0}});
  const Case cases[] = {
      {"not JSON", "hello from the module\n" + result, "a line that is no record"},
      {"JSON but no record", "[1, 2, 3]\n" + result, "a line that is no record"},
      {"an unknown kind", "{\"record\": \"done\", \"key\": \"" + key + "\"}\n" + result, "a record of no known kind"},
      {"a result that is no object", "{\"record\": \"result\", \"value\": 3, \"key\": \"" + key + "\"}\n",
       "a record of no known kind"},
      {"a progress without its count", "{\"record\": \"progress\", \"key\": \"" + key + "\"}\n",
       "a record of no known kind"},
      // What a module writes into the channel it found: well-formed, but without the run's key.
      {"a forged result", "{\"record\": \"result\", \"value\": {\"exitCode\": 0}}\n" + result,
       "a record without this run's key"},
      {"another run's key", encodeResult("0123456789abcdef0123456789abcdef", {{"exitCode", 0}}) + result,
       "a record without this run's key"},
      {"a result cut off", result.substr(0, result.size() - 5), "a record cut off"},
      {"a result without its newline", result.substr(0, result.size() - 1), "a record cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRecordReader reader(key);
    reader.feed(c.stream.data(), c.stream.size());
    const std::vector<ChildRecord> records = readAll(reader);
    // A missing end shows only here: until then the rest of the line could still come.
    reader.finish();
    EXPECT_TRUE(records.empty()) << "what follows a bad line is not believed either";
    EXPECT_EQ(reader.problem(), c.problem);
  }
}

TEST(ChildRecords, ARecordPastTheLimitSpoilsTheStreamWithoutBeingHeld) {
  ChildRecordReader reader(key);
  const std::string chunk(1 << 20, 'x');
  // With <=, the chunks add up to more than the limit whatever its value, and none holds a
  // newline.
  for (size_t fed = 0; fed <= ChildRecordReader::maxRecordBytes; fed += chunk.size()) {
    reader.feed(chunk.data(), chunk.size());
    EXPECT_FALSE(reader.next().has_value());
    if (!reader.problem().empty()) break;
  }
  EXPECT_EQ(reader.problem(), "a record longer than " + std::to_string(ChildRecordReader::maxRecordBytes) + " bytes");
  // The leading newline ends the overlong line, so the good record stands on a line of its own and
  // is still refused.
  const std::string result = "\n" + encodeResult(key, {{"exitCode", 0}});
  reader.feed(result.data(), result.size());
  EXPECT_FALSE(reader.next().has_value());
}

}  // namespace
