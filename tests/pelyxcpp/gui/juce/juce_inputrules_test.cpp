/*
 * Checks the pure functions that turn the toolkit's input into the listener's terms, with no
 * window or toolkit running. Buttons, rows, wheel steps and keys go one way only, while modifier
 * bits go both ways and must survive the round trip. The tests are tables of cases, and a failure
 * prints the input of its row.
 */
#include "pelyxcpp/gui/juce/juce_inputrules.h"

#include <gtest/gtest.h>

namespace {

TEST(JuceInputRules, ButtonIsTheFirstOfLeftMiddleRightThatTheEventCarries) {
  struct Case {
    bool left, middle, right;
    int button;
  };
  // Left wins over middle and middle over right, so all three together give 1; no button gives 0.
  const Case cases[] = {
      {true, false, true, 1},   {false, true, true, 2},  {false, false, true, 3},
      {false, false, false, 0}, {true, true, true, 1},   {true, false, false, 1},
      {false, true, false, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListenerButton(c.left, c.middle, c.right), c.button)
        << c.left << " " << c.middle << " " << c.right;
}

TEST(JuceInputRules, YCountsFromTheBottomEdge) {
  // The result is height minus row: the top row 0 gives 741 and the last row 740 gives 1, so no
  // row inside the canvas gives 0.
  EXPECT_EQ(ListenerY(741, 0), 741);
  EXPECT_EQ(ListenerY(741, 740), 1);
  EXPECT_EQ(ListenerY(741, 370), 371);
}

TEST(JuceInputRules, WheelGivesTheIncrementsSignAndDropsTinyOnes) {
  struct Case {
    double increment;
    int delta;
  };
  // 0.001 is the smallest size that counts, itself included; 0.0005 is dropped. Size is lost
  // beyond that: both -0.2 and -4 give -1.
  const Case cases[] = {{0.0005, 0},  {-0.0005, 0}, {0, 0},       {-0.2, -1}, {0.3, 1},
                        {0.001, 1},   {-0.001, -1}, {50.0 / 256, 1}, {-4, -1}};
  for (const Case& c : cases) EXPECT_EQ(ListenerWheelDelta(c.increment), c.delta) << c.increment;
}

TEST(JuceInputRules, KeyIsLowerCasedUnlessShiftIsHeld) {
  struct Case {
    int code;
    bool shift;
    int key;
  };
  // 0x10000051: the toolkit's code of the left arrow, a key without a character.
  const Case cases[] = {{65, false, 97},         {65, true, 65},          {97, false, 97},
                        {'1', false, '1'},       {13, false, 13},         {0x10000051, false, 0x10000051},
                        {0x10000051, true, 0x10000051}};
  for (const Case& c : cases) EXPECT_EQ(ListenerKey(c.code, c.shift), c.key) << c.code << " " << c.shift;
}

TEST(JuceInputRules, ModifierBitsTakeCtrlAndCommandAsOne) {
  struct Case {
    ToolkitModifiers held;
    int bits;
  };
  // Shift is 1, alt 2, and ctrl or command 4. Holding both ctrl and command still gives 4, so the
  // bit is set, not added twice.
  const Case cases[] = {
      {{false, false, false, false}, 0}, {{false, false, true, false}, 4},
      {{false, false, false, true}, 4},  {{false, false, true, true}, 4},
      {{true, false, true, false}, 5},   {{true, false, false, true}, 5},
      {{true, true, true, false}, 7},    {{true, false, false, false}, 1},
      {{false, true, false, false}, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ModifierBits(c.held), c.bits)
        << c.held.shift << c.held.alt << c.held.ctrl << c.held.command;
}

TEST(JuceInputRules, ShortcutBitFourHoldsBothCtrlAndCommand) {
  struct Case {
    int bits;
    bool shift, alt, control;
  };
  const Case cases[] = {{0, false, false, false}, {1, true, false, false}, {2, false, true, false},
                        {4, false, false, true},  {5, true, false, true},  {7, true, true, true}};
  for (const Case& c : cases) {
    const ToolkitModifiers keys = ShortcutModifiers(c.bits);
    EXPECT_EQ(keys.shift, c.shift) << c.bits;
    EXPECT_EQ(keys.alt, c.alt) << c.bits;
    EXPECT_EQ(keys.ctrl, c.control) << c.bits;
    EXPECT_EQ(keys.command, c.control) << c.bits;
    // Bit 4 becomes two held keys and must come back as one bit: 5 gives shift, ctrl and command,
    // then 5 again.
    EXPECT_EQ(ModifierBits(keys), c.bits) << "both ways";
  }
}

}  // namespace
