// Hosts at the edges of the interface: every row of the multiplier's table of edge behaviours,
// each with the result docs/edge-behaviour.md documents, seen through the built
// library. Every row ends with Close, and the sanitizer and memcheck runs of this suite make a
// crash or leak in any row a failure.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "multiplier_profile/edge_behaviours.h"
#include "tests/support/built_library.h"

// A row prints as its name, not its address.
void PrintTo(const EdgeBehaviour* behaviour, std::ostream* out) { *out << behaviour->name; }

namespace {

class MisbehavingHost : public ::testing::TestWithParam<const EdgeBehaviour*> {};

TEST_P(MisbehavingHost, GetsTheDocumentedResult) {
  EXPECT_EQ(runEdgeBehaviour(libraryUnderTest().makeModule, 0, *GetParam()), "");
}

std::vector<const EdgeBehaviour*> rows() {
  std::vector<const EdgeBehaviour*> all;
  for (const EdgeBehaviour& behaviour : edgeBehaviours()) all.push_back(&behaviour);
  return all;
}

// "a pin count of 2^31-1" -> "APinCountOf2311".
std::string testName(const ::testing::TestParamInfo<const EdgeBehaviour*>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param->name; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EdgeBehaviours, MisbehavingHost, ::testing::ValuesIn(rows()), testName);

}  // namespace
