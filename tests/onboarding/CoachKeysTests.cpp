// The key words and keycap rows of the guide, from the person's tap key and
// shortcuts.
#include "onboarding/CoachKeys.h"

#include <gtest/gtest.h>

using namespace CoachKeys;

namespace {

Setting tapOff(std::optional<QStringList> kesp, std::optional<QString> label) {
  Setting s;
  s.tapSetting = QStringLiteral("off");
  s.kesp = std::move(kesp);
  s.kespLabel = std::move(label);
  s.record = QStringList{QStringLiteral("\u2303"), QStringLiteral("R")};
  s.recordLabel = QStringLiteral("\u2303R");
  s.drawSymbol = QStringLiteral("\u2303");
  s.recordKeyName = QStringLiteral("R");
  return s;
}

Setting tapOn(const QString& setting, const QString& label) {
  Setting s = tapOff(std::nullopt, std::nullopt);
  s.tapSetting = setting;
  s.tapLabel = label;
  return s;
}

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
  const Case cases[] = {
      {"Control", tapOn("control", "tap \u2303"), "Tap \u2303", "tap \u2303", {"[\u2303]", "tap and let go"}},
      {"left Alt", tapOn("left", "tap left \u2325"), "Tap left \u2325", "tap left \u2325", {"[left \u2325]", "tap and let go"}},
      {"either Alt", tapOn("tap", "tap \u2325"), "Tap \u2325", "tap \u2325", {"[\u2325]", "tap and let go"}},
      {"tap key off, the kesp shortcut", tapOff(QStringList{"\u2325", "F9"}, QStringLiteral("\u2325F9")), "Press \u2325F9",
       "press \u2325F9", {"[\u2325]", "[F9]", "anywhere"}},
      {"tap key off and no shortcut", tapOff(std::nullopt, std::nullopt), "Choose New kesp", "choose New kesp",
       {"[\u2325]", "[F9]", "anywhere"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tap(c.s), c.tap);
    EXPECT_EQ(tapLower(c.s), c.tapLower);
    EXPECT_EQ(texts(keyRow(c.s)), c.row);
  }
}

TEST(CoachKeys, RowsForDrawingAndRecordingFollowTheDrawModifierAndTheRecordShortcut) {
  Setting s = tapOn("control", "tap \u2303");
  EXPECT_EQ(texts(pointingDrawKeyRow(s)), (QStringList{"[\u2303]", "hold + move to draw or drag & talk"}));
  EXPECT_EQ(texts(recordKeyRow(s)), (QStringList{"[\u2303]", "draw / drag", "\u00B7", "[\u2303]", "[R]", "finish"}));
  EXPECT_EQ(texts(tryRecordKeyRow(s)), (QStringList{"[\u2303]", "[R]", "or tap \u2303 \u2192 \u2303 draw"}));
  s.drawSymbol.clear();
  EXPECT_EQ(texts(pointingDrawKeyRow(s)), (QStringList{"[R]", "record & talk"}));
  EXPECT_EQ(texts(recordKeyRow(s)), (QStringList{"[\u2303]", "[R]", "finish"}));
  s.record.reset();
  s.unifiedHoldDraw = true;
  EXPECT_EQ(texts(tryRecordKeyRow(s)), (QStringList{"[\u2303]", "hold + move to draw & talk"}));

  const Row row = keyRow(tapOn("control", "tap \u2303"));
  EXPECT_EQ(row.items[0].width, 24) << "a short key still gets a 24-point cap";
  EXPECT_EQ(row.items[1].x, 24 + 9);
  EXPECT_EQ(row.width, row.items[1].x + row.items[1].width);
  EXPECT_EQ(keys(tapOff(std::nullopt, std::nullopt)).finish, "Press \u2303R");
}
