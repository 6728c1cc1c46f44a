// The key words and keycap rows of the guide, from the person's tap key and
// shortcuts.
#include "onboarding/CoachKeys.h"

#include <gtest/gtest.h>

using namespace CoachKeys;

namespace {

// The common base of the settings here: tap key off, Ctrl+R to record, Ctrl to draw. An empty
// optional means the person has no such shortcut.
Setting tapOff(std::optional<QStringList> kesp, std::optional<QString> label) {
  Setting s;
  s.tapSetting = QStringLiteral("off");
  s.kesp = std::move(kesp);
  s.kespLabel = std::move(label);
  s.record = QStringList{QStringLiteral("Ctrl"), QStringLiteral("R")};
  s.recordLabel = QStringLiteral("Ctrl+R");
  s.drawSymbol = QStringLiteral("Ctrl");
  s.recordKeyName = QStringLiteral("R");
  return s;
}

// Starts from a setting with no kesp shortcut, so the words under test can come only from the tap
// key.
Setting tapOn(const QString& setting, const QString& label) {
  Setting s = tapOff(std::nullopt, std::nullopt);
  s.tapSetting = setting;
  s.tapLabel = label;
  return s;
}

// Keycaps are put in brackets, so that one list comparison checks the wording, the order and which
// items are drawn as caps.
QStringList texts(const Row& r) {
  QStringList out;
  for (const RowItem& i : r.items) out << (i.keycap ? QStringLiteral("[") + i.text + QStringLiteral("]") : i.text);
  return out;
}

}  // namespace

TEST(CoachKeys, TheWordsAndKeycapsFollowTheTapKeyOrTheShortcut) {
  struct Case {
    const char* name;
    Setting s;
    QString tap;
    QString tapLower;
    QStringList row;
  };
  // Keys are named as the settings name them: words, never Mac glyphs.
  const Case cases[] = {
      {"Control", tapOn("control", "tap Ctrl"), "Tap Ctrl", "tap Ctrl", {"[Ctrl]", "tap and let go"}},
      {"left Alt", tapOn("left", "tap left Alt"), "Tap left Alt", "tap left Alt", {"[left Alt]", "tap and let go"}},
      {"right Alt", tapOn("right", "tap right Alt"), "Tap right Alt", "tap right Alt", {"[right Alt]", "tap and let go"}},
      {"either Alt", tapOn("tap", "tap Alt"), "Tap Alt", "tap Alt", {"[Alt]", "tap and let go"}},
      {"tap key off, the kesp shortcut", tapOff(QStringList{"Ctrl", "Alt", "K"}, QStringLiteral("Ctrl+Alt+K")),
       "Press Ctrl+Alt+K", "press Ctrl+Alt+K", {"[Ctrl]", "[Alt]", "[K]", "anywhere"}},
      {"tap key off and no shortcut", tapOff(std::nullopt, std::nullopt), "Choose New kesp", "choose New kesp",
       {"[Super]", "[F9]", "anywhere"}},
  };
  // All three results come from the same setting. In the last case, with neither tap key nor
  // shortcut, the words name the command to choose while the row still shows Super and F9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tap(c.s), c.tap);
    EXPECT_EQ(tapLower(c.s), c.tapLower);
    EXPECT_EQ(texts(keyRow(c.s)), c.row);
  }
}

TEST(CoachKeys, RowsForDrawingAndRecordingFollowTheDrawModifierAndTheRecordShortcut) {
  Setting s = tapOn("control", "tap Ctrl");
  EXPECT_EQ(texts(pointingDrawKeyRow(s)), (QStringList{"[Ctrl]", "hold + move to draw or drag & talk"}));
  EXPECT_EQ(texts(recordKeyRow(s)), (QStringList{"[Ctrl]", "draw / drag", "\u00B7", "[Ctrl]", "[R]", "finish"}));
  EXPECT_EQ(texts(tryRecordKeyRow(s)), (QStringList{"[Ctrl]", "[R]", "or tap Ctrl \u2192 Ctrl draw"}));
  // Without a draw modifier the drawing parts drop out: while pointing only R is shown, and the
  // finishing row keeps just the full shortcut.
  s.drawSymbol.clear();
  EXPECT_EQ(texts(pointingDrawKeyRow(s)), (QStringList{"[R]", "record & talk"}));
  EXPECT_EQ(texts(recordKeyRow(s)), (QStringList{"[Ctrl]", "[R]", "finish"}));
  const Row row = pointingDrawKeyRow(s);
  EXPECT_EQ(row.items[0].width, 24) << "a short key still gets a 24-point cap";
  // The text starts 8 points after the 24-point cap, at 32, and the row is exactly as wide as the
  // end of its last item.
  EXPECT_EQ(row.items[1].x, 24 + 8);
  EXPECT_EQ(row.width, row.items[1].x + row.items[1].width);
  // drawSymbol is still empty here, so the row must find its Ctrl cap without it once holding to
  // draw is on and the record shortcut is gone.
  s.record.reset();
  s.unifiedHoldDraw = true;
  EXPECT_EQ(texts(tryRecordKeyRow(s)), (QStringList{"[Ctrl]", "hold + move to draw & talk"}));
  // The finishing words come from the record shortcut, even with the tap key off.
  EXPECT_EQ(keys(tapOff(std::nullopt, std::nullopt)).finish, "Press Ctrl+R");
}
