// Host scripts as a person writes them: every bad line refused with one line that names it and
// what is allowed, every number held to its range, and the text printed back read as the same.
#include "validator/host_script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host_script::parse;
using host_script::print;

// Taking the vector by value gives the function its own copy to clear, so the caller's script
// keeps its line numbers. Clearing them lets two scripts compare equal when the same actions
// merely sit on different lines.
std::vector<HostAction> withoutLines(std::vector<HostAction> actions) {
  for (HostAction& action : actions) action.line = 0;
  return actions;
}

// The farthest clock a script may set: room for the blocks after it in the pointer a clock
// travels in.
const std::string farthestClock = std::to_string(host_script::mostClock);

// The script interleaves two instances, and the text is already spelled the way print writes it,
// so the last check can compare byte for byte.
TEST(HostScript, ReadsEveryActionAndPrintsItBackAsWritten) {
  // Keep to print's own spelling when adding a line here: an instance prefix on each action, a
  // lone value without its field name (block 64, not block size=64), and named fields in print's
  // order. Another spelling may parse just as well and still fail the final comparison. Several
  // values sit at the edge of their range: the farthest clock, align 15, pins 0 and a process call
  // of no samples.
  const std::string text =
      "# fails at line 9: output pin 0: 448 samples left unwritten\n"
      "#\n"
      "0: make\n"
      "0: describe 0\n"
      "0: rate 48000.5\n"
      "0: block 64\n"
      "0: pins 3\n"
      "0: open\n"
      "0: input position=1 value=1e-40\n"
      "0: input position=2 value=nan\n"
      "0: input position=1 from=0 to=-2.5\n"
      "0: clock " + farthestClock + "\n"
      "1: make module=1\n"
      "1: align 15\n"
      "1: pins 0\n"
      "1: status input=2 value=0 at=17\n"
      "0: status input=1 value=2\n"
      "0: process start=3 count=5\n"
      "0: process start=0 count=0\n"
      "1: set position=2 value=-0.25\n"
      "1: close\n"
      "0: close\n";
  std::string error;
  const auto script = parse(text, "s.txt", error);
  // An assertion that stops the test, because the lines below dereference script; on failure it
  // shows the parser's own message.
  ASSERT_TRUE(script) << error;
  // Opening comment lines are kept without their mark and the space after it, and a bare # stays
  // as an empty string, so that print can write both lines back.
  EXPECT_EQ(script->header, (std::vector<std::string>{"fails at line 9: output pin 0: 448 samples left unwritten", ""}));
  // The indexes used below, up to 17, are only valid once the count is known to be right.
  ASSERT_EQ(script->actions.size(), 20u);
  const HostAction& status = script->actions[13];
  EXPECT_EQ(status.kind, HostAction::Kind::Status);
  EXPECT_EQ(status.instance, 1);
  EXPECT_EQ(status.line, 16);
  EXPECT_EQ(status.position, 2);
  EXPECT_EQ(status.at, 17);
  EXPECT_EQ(script->actions[2].rate, 48000.5f);
  // 1e-40 lies below the smallest normal float, about 1.2e-38, so this holds only if the parser
  // keeps denormals and neither rounds them to zero nor refuses them as underflow.
  EXPECT_EQ(script->actions[6].sample, 1e-40f);
  // A ramp reuses sample for its from= value and puts to= in rampTo; the ramp flag is what tells
  // it from a constant input.
  const HostAction& ramp = script->actions[8];
  EXPECT_TRUE(ramp.ramp);
  EXPECT_EQ(ramp.sample, 0.0f);
  EXPECT_EQ(ramp.rampTo, -2.5f);
  // The upper bound itself is accepted; the refusals further down put one more digit after it.
  EXPECT_EQ(script->actions[9].clock, host_script::mostClock);
  EXPECT_EQ(script->actions[11].offset, 15);
  EXPECT_EQ(script->actions[17].kind, HostAction::Kind::Set);
  EXPECT_EQ(script->actions[17].sample, -0.25f);
  // This also covers the actions not looked at above, among them the nan input, which an equality
  // check on floats could never confirm because NaN differs from itself.
  EXPECT_EQ(print(*script), text);
}

// The input mixes a trailing comment, a blank line, indentation, a carriage return, a named lone
// field and process fields in reverse order.
TEST(HostScript, ReadsFieldsInAnyOrderWithCommentsAndBlankLines) {
  std::string error;
  const auto loose = parse("make  # the first\n\n  block size=64\nopen\r\nprocess count=5 start=3\n", "s.txt", error);
  ASSERT_TRUE(loose) << error;
  const auto tidy = parse(print(*loose), "s.txt", error);
  ASSERT_TRUE(tidy) << error;
  // With instance 0 alone, print leaves out the "0: " prefix that the two-instance script above
  // carries.
  EXPECT_EQ(print(*loose), "make\nblock 64\nopen\nprocess start=3 count=5\n");
  EXPECT_EQ(withoutLines(loose->actions), withoutLines(tidy->actions));
}

// The text is a std::string because one case holds a NUL, which would end a C string early; that
// case passes its length, 11, explicitly.
struct BadScript {
  std::string text;
  std::string error;  // the whole line
};

TEST(HostScript, RefusesEachBadLineWithItsNumberAndWhatIsAllowed) {
  // The number cases separate two refusals: 64x and 6.4 are no whole numbers, while -1 and a
  // twenty-digit value are whole but out of range. The process case is one sample too long, 4000 +
  // 97 = 4097 against 4096.
  const BadScript cases[] = {
      {"", "s.txt:1: no action (a script holds one a line: make, describe, rate, block, pins, input, open, status, "
           "process, close, clock, align, set)"},
      {"# only a note\n", "s.txt:1: no action (a script holds one a line: make, describe, rate, block, pins, input, "
                          "open, status, process, close, clock, align, set)"},
      {"make\nplay\n", "s.txt:2: unknown action 'play' (make, describe, rate, block, pins, input, open, status, "
                       "process, close, clock, align, set)"},
      {"make\nopen now\n", "s.txt:2: 'now' after open is no field=value"},
      {"make\nopen x=1\n", "s.txt:2: open has no field 'x' (it takes none)"},
      {"make\nblock\n", "s.txt:2: block needs size="},
      {"make\nprocess start=0\n", "s.txt:2: process needs count="},
      {"make\nprocess start=0 start=1 count=1\n", "s.txt:2: start given twice"},
      {"make\nstatus input=1 valu=0\n", "s.txt:2: status has no field 'valu' (it takes input, value, at)"},
      // Numbers: garbage after them, overflow, NaN and infinities, and each range.
      {"make\nblock 64x\n", "s.txt:2: size '64x' is not a whole number (from 1 to 65536)"},
      {"make\nblock 0\n", "s.txt:2: size '0' is out of range (a whole number from 1 to 65536)"},
      {"make\nblock 99999999999999999999\n",
       "s.txt:2: size '99999999999999999999' is out of range (a whole number from 1 to 65536)"},
      {"make\nblock -1\n", "s.txt:2: size '-1' is out of range (a whole number from 1 to 65536)"},
      {"make\nblock 6.4\n", "s.txt:2: size '6.4' is not a whole number (from 1 to 65536)"},
      {"make\nrate nan\n", "s.txt:2: rate 'nan' is not a finite number"},
      {"make\nrate inf\n", "s.txt:2: rate 'inf' is not a finite number"},
      {"make\nrate 1e400\n", "s.txt:2: rate '1e400' is not a finite number"},
      {"make\nrate 0\n", "s.txt:2: rate '0' is out of range (a sample rate from 1 to 10000000)"},
      {"make\nrate 44100Hz\n", "s.txt:2: rate '44100Hz' is not a finite number"},
      {"make\npins 65\n", "s.txt:2: pins '65' is out of range (a whole number from 0 to 64)"},
      {"make\ninput position=1 value=1e39\n",
       "s.txt:2: value '1e39' overflows a float (a finite number, nan, inf or -inf up to 3.4e38)"},
      {"make\ninput position=1 value=\n", "s.txt:2: value '' is not a finite number, nan, inf or -inf"},
      {"make\nstatus input=64 value=0\n", "s.txt:2: input '64' is out of range (a whole number from 0 to 63)"},
      {"make\nstatus input=1 value=-1\n", "s.txt:2: value '-1' is out of range (a whole number from 0 to 1000000)"},
      {"make\nopen\nprocess start=4000 count=97\n",
       "s.txt:3: process start + count is 4097 (at most the 4096 samples of every buffer)"},
      {"make\ndescribe 1025\n", "s.txt:2: index '1025' is out of range (a whole number from -1 to 1024)"},
      {"make\nclock at=-1\n", "s.txt:2: at '-1' is out of range (a whole number from 0 to " + farthestClock + ")"},
      {"make\nclock at=" + farthestClock + "1\n",
       "s.txt:2: at '" + farthestClock + "1' is out of range (a whole number from 0 to " + farthestClock + ")"},
      {"make\nclock at=1e9\n", "s.txt:2: at '1e9' is not a whole number (from 0 to " + farthestClock + ")"},
      {"make\nalign offset=16\n", "s.txt:2: offset '16' is out of range (a whole number from 0 to 15)"},
      {"make\nset position=2 value=nan\n", "s.txt:2: value 'nan' is not a finite number"},
      {"make\nset position=2 value=-inf\n", "s.txt:2: value '-inf' is not a finite number"},
      {"make\nset position=2 value=1e39\n", "s.txt:2: value '1e39' overflows a float (a finite number up to 3.4e38)"},
      {"make\nset position=2 value=1x\n", "s.txt:2: value '1x' is not a finite number"},
      {"make\nset position=64 value=1\n", "s.txt:2: position '64' is out of range (a whole number from 0 to 63)"},
      {"make\nset value=1\n", "s.txt:2: set needs position="},
      {"make\ninput position=1\n",
       "s.txt:2: input needs value=, or from= and to= (a constant, or a ramp across the buffer)"},
      {"make\ninput position=1 value=1 from=0 to=1\n",
       "s.txt:2: input needs value=, or from= and to= (a constant, or a ramp across the buffer)"},
      {"make\ninput position=1 from=0\n",
       "s.txt:2: input needs from= and to= together (a ramp from the buffer's first sample to its last)"},
      {"make\ninput position=1 from=0 to=1e39\n",
       "s.txt:2: to '1e39' overflows a float (a finite number, nan, inf or -inf up to 3.4e38)"},
      // Instances: made in turn, acted on only while they live, opened before a process call.
      {"open\n", "s.txt:1: open for instance 0, which is not made yet (make comes first)"},
      {"make\n2: make\n", "s.txt:2: make for instance 2 while the next to make is 1"},
      {"make\n1: open\n", "s.txt:2: open for instance 1, which is not made yet (make comes first)"},
      {"make\nclose\nopen\n", "s.txt:3: open for instance 0, which is closed (close comes last)"},
      {"make\n16: make\n", "s.txt:2: instance '16' is out of range (a whole number from 0 to 15)"},
      {"make\nx: open\n", "s.txt:2: instance 'x' is not a whole number (from 0 to 15)"},
      {"make\n0:\n", "s.txt:2: an instance number with no action after it (make, describe, rate, block, pins, "
                     "input, open, status, process, close, clock, align, set)"},
      {"make\nprocess start=0 count=1\n",
       "s.txt:2: process for instance 0 before its open (a host calls the routine only once Open is sent)"},
      // Lines: their length and what they hold.
      {std::string("make\nopen\0\n", 11), "s.txt:2: a NUL character (a script is text)"},
  };
  for (const BadScript& bad : cases) {
    // Declared inside the loop so that a message left by the previous case cannot satisfy this
    // one.
    std::string error;
    // Expectations rather than assertions let the remaining cases run after a failure, and the
    // script's text shows which one failed.
    EXPECT_FALSE(parse(bad.text, "s.txt", error)) << bad.text;
    EXPECT_EQ(error, bad.error) << bad.text;
  }
}

TEST(HostScript, RefusesScriptsPastItsBounds) {
  std::string error;
  // Without its 1001 leading spaces this would be a plain open, so the limit has to count the raw
  // line, indentation included.
  EXPECT_FALSE(parse("make\n" + std::string(1001, ' ') + "open\n", "s.txt", error));
  EXPECT_EQ(error, "s.txt:2: a line of more than 1000 characters");
  std::string manyLines = "make\n";
  // The make line plus mostLines empty ones is one line over the limit, which shows that blank
  // lines count. The expected message spells out 100000 and 100001, so it must change along with
  // mostLines.
  for (int k = 0; k < host_script::mostLines; ++k) manyLines += "\n";
  EXPECT_FALSE(parse(manyLines, "s.txt", error));
  EXPECT_EQ(error, "s.txt:100001: more than 100000 lines");
}

}  // namespace
