// docs/edge-behaviour.md states the documented result of every row of the multiplier's table of
// edge behaviours. A row added, renamed or dropped on one side only must fail here by name, or
// the document drifts from what the tests and the validator actually hold the module to.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "multiplier_profile/edge_behaviours.h"

namespace {

struct DocumentedRow {
  std::string name;
  std::string result;
};

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string withoutBackticks(const std::string& cell) {
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
  return cell;
}

// The body rows of the document's first table: its first cell names the row, its second holds
// the result.
std::vector<DocumentedRow> documentedRows(std::istream& document) {
  std::vector<DocumentedRow> rows;
  int tableLine = 0;  // 1 is the header, 2 the separator
  for (std::string line; std::getline(document, line);) {
    const std::string text = trimmed(line);
    if (text.empty() || text.front() != '|') {
      if (tableLine > 0) break;
      continue;
    }
    if (++tableLine <= 2) continue;
    const size_t nameEnd = text.find('|', 1);
    const size_t resultEnd = nameEnd == std::string::npos ? std::string::npos : text.find('|', nameEnd + 1);
    DocumentedRow row{withoutBackticks(trimmed(text.substr(1, nameEnd - 1))), ""};
    if (resultEnd != std::string::npos) row.result = trimmed(text.substr(nameEnd + 1, resultEnd - nameEnd - 1));
    rows.push_back(row);
  }
  return rows;
}

class EdgeBehaviourDoc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream document(EDGE_BEHAVIOUR_DOC);
    ASSERT_TRUE(document) << "cannot read " << EDGE_BEHAVIOUR_DOC;
    documented = documentedRows(document);
    ASSERT_FALSE(documented.empty()) << EDGE_BEHAVIOUR_DOC << " has no table of edge behaviours";
  }
  std::vector<DocumentedRow> documented;
};

TEST_F(EdgeBehaviourDoc, DocumentsEveryRowOfTheCodeTable) {
  std::map<std::string, std::string> results;
  for (const DocumentedRow& row : documented) results[row.name] = row.result;
  for (const EdgeBehaviour& behaviour : edgeBehaviours()) {
    const auto entry = results.find(behaviour.name);
    if (entry == results.end()) {
      ADD_FAILURE() << "row \"" << behaviour.name << "\" of edgeBehaviours() has no entry in " << EDGE_BEHAVIOUR_DOC;
    } else {
      EXPECT_FALSE(entry->second.empty()) << "\"" << behaviour.name << "\" has no documented result";
    }
  }
}

TEST_F(EdgeBehaviourDoc, NamesOnlyRowsOfTheCodeTableOnceEach) {
  std::set<std::string> codeNames;
  for (const EdgeBehaviour& behaviour : edgeBehaviours()) codeNames.insert(behaviour.name);
  std::set<std::string> seen;
  for (const DocumentedRow& row : documented) {
    EXPECT_TRUE(codeNames.count(row.name) == 1)
        << "entry \"" << row.name << "\" of " << EDGE_BEHAVIOUR_DOC << " names no row of edgeBehaviours()";
    EXPECT_TRUE(seen.insert(row.name).second) << "entry \"" << row.name << "\" is documented twice";
  }
}

}  // namespace
