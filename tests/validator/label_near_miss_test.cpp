// Which labels miss a registered one by a slip, and which are other modules' labels.
#include "validator/label_near_miss.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct MissCase {
  const char* label;
  std::optional<LabelMiss> miss;
};

TEST(LabelNearMiss, SlipsOfTheMultipliersLabel) {
  const std::string registered = "zb:Tanvelle";
  const MissCase cases[] = {
      {"zb:Tanvelle", std::nullopt},
      {"zb:Tanvellezb:Tanvelle", LabelMiss::RunsOn},
      {"zb:Tanvelle ", LabelMiss::RunsOn},
      {"zb:Tanvell", LabelMiss::CutShort},
      {"zb:Tan", LabelMiss::CutShort},
      {"zb:Ta", std::nullopt},  // no more than half of it: another module's label
      {"", std::nullopt},
      {"ZB:TANVELLE", LabelMiss::OtherCase},
      {"zb:tanvelle", LabelMiss::OtherCase},
      {"zb:Tanvele", LabelMiss::OneEdit},
      {"zb:Tanvellle", LabelMiss::OneEdit},
      {"zb:Tanwelle", LabelMiss::OneEdit},
      {"Zb:Tanvelle!", std::nullopt},  // a case change and a byte more: two slips
      {"zb:Tnavelle", LabelMiss::OneEdit},
      {"zb:Tanvelel", LabelMiss::OneEdit},
      {"zb:Tnavlele", std::nullopt},  // two swaps
      {"bz:Tanvelle", LabelMiss::OneEdit},
      {"zb:Tanvelle\xFF", LabelMiss::RunsOn},
      {"zb:TwinTanvelle", std::nullopt},
      {"zb:Gain", std::nullopt},
      {"zb:NormalisedProduct", std::nullopt},
  };
  for (const MissCase& c : cases) EXPECT_EQ(labelMiss(c.label, registered), c.miss) << '"' << c.label << '"';
}

TEST(LabelNearMiss, ShortRegisteredLabels) {
  EXPECT_EQ(labelMiss("ab", "a"), LabelMiss::RunsOn);
  EXPECT_EQ(labelMiss("", "a"), std::nullopt);
  EXPECT_EQ(labelMiss("b", "a"), LabelMiss::OneEdit);
  EXPECT_EQ(labelMiss("a", "ab"), std::nullopt);
  EXPECT_EQ(labelMiss("anything", ""), std::nullopt);
}

}  // namespace
