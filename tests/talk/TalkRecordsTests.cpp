#include "talk/TalkRecordsFile.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(TalkRecords, ChangeWeightFollowsItsKind) {
  const std::vector<std::pair<QString, int>> table = {
      {"dialog", 3}, {"sheet", 3}, {"popover", 3}, {"window", 2}, {"app", 2},
      {"page", 1},   {"title", 1}, {"focus", 0},   {"Dialog", 0}, {"", 0},
  };
  for (const auto& [kind, weight] : table) {
    TalkChange c;
    c.kind = kind;
    EXPECT_EQ(c.weight(), weight) << kind.toStdString();
  }
}

namespace {

TalkRecordSet sampleRecords() {
  TalkRecordSet r;
  r.heard = {{0.25, 0.5, "Hello,"}, {0.6, 0.61, "wörld"}};
  r.strokes = {{1.0 / 3, 2.5, {{1.5, 2.25}, {-3, 1e6}}}, {4, 4, {}}};
  TalkPick element;
  element.t = 3.125;
  element.rect = QRectF(10, 20, 40, 40);
  element.label = QStringLiteral("Save");
  element.point = QPointF(30, 40);
  element.path = QStringLiteral("AXWindow > AXButton Save");
  element.dom = QStringLiteral("");
  element.count = 2;
  element.lastT = 3.5;
  element.casual = true;
  TalkPick region;
  region.kind = TalkPick::Kind::region;
  region.rect = QRectF(0, 0, 100, 50);
  region.items = {"one", "two"};
  region.itemRects = {QRectF(1, 1, 10, 10), QRectF(1, 20, 10, 10)};
  r.picks = {element, region};
  r.appUse = {{2, 3.75, "Terminal"}};
  TalkChange c;
  c.t = 5;
  c.kind = QStringLiteral("dialog");
  c.what = QStringLiteral("Save dialog");
  c.rect = QRectF(5, 6, 7, 8);
  r.changes = {c, TalkChange{6, "title", "New title", std::nullopt, -1}};
  return r;
}

}  // namespace

TEST(TalkRecords, RecordsFileRoundTripsEveryField) {
  QTemporaryDir dir;
  const TalkRecordSet records = sampleRecords();
  ScreenGreys greys;
  greys.times = {0, 0.1, 0.1, 2.5};
  for (int i = 0; i < 4; ++i) greys.px.push_back(QByteArray(ScreenGreys::kBytes, char(i * 60)));
  QString error;
  ASSERT_TRUE(writeTalkRecords(dir.path(), records, &greys, &error)) << error.toStdString();

  const auto back = readTalkRecords(dir.path(), &error);
  ASSERT_TRUE(back) << error.toStdString();
  EXPECT_EQ(*back, records);
  const auto greysBack = readTalkGreys(dir.path(), &error);
  ASSERT_TRUE(greysBack) << error.toStdString();
  EXPECT_EQ(*greysBack, greys);

  // No samples at all is a valid, empty record.
  EXPECT_EQ(greysFromBytes(greysToBytes(ScreenGreys{})), ScreenGreys{});
}

TEST(TalkRecords, DamagedRecordsAreRefusedWithAReason) {
  struct Case {
    QJsonObject object;
    QString field;
  };
  QJsonObject pick = toJson(sampleRecords().picks[0]);
  QJsonObject badKind = pick;
  badKind["kind"] = "blob";
  QJsonObject noRect = pick;
  noRect.remove("rect");
  QJsonObject badPoint = toJson(sampleRecords().strokes[0]);
  badPoint["points"] = QJsonArray{QJsonObject{{"x", 1}}};
  const std::vector<std::pair<QJsonObject, QString>> picks = {{badKind, "kind"}, {noRect, "rect"}};
  for (const auto& [object, field] : picks) {
    QString error;
    EXPECT_FALSE(talkPickFromJson(object, &error));
    EXPECT_TRUE(error.contains(field)) << error.toStdString();
  }
  QString error;
  EXPECT_FALSE(talkStrokeFromJson(badPoint, &error));
  EXPECT_TRUE(error.contains("points"));
  EXPECT_FALSE(talkWordFromJson(QJsonObject{{"t", 1}, {"end", 2}}, &error));
  EXPECT_TRUE(error.contains("text"));
  EXPECT_FALSE(talkChangeFromJson(QJsonObject{{"t", "soon"}, {"kind", "page"}, {"what", "x"}, {"end", -1}}, &error));

  QTemporaryDir dir;
  EXPECT_FALSE(readTalkRecords(dir.path(), &error));
  EXPECT_FALSE(readTalkGreys(dir.path(), &error));
}

TEST(TalkRecords, DamagedGreysAreRefused) {
  ScreenGreys greys;
  greys.times = {0, 1};
  greys.px = {QByteArray(ScreenGreys::kBytes, 'a'), QByteArray(ScreenGreys::kBytes, 'b')};
  const QByteArray good = greysToBytes(greys);
  ASSERT_TRUE(greysFromBytes(good));

  QByteArray shortened = good;
  shortened.chop(1);
  QByteArray wrongMagic = good;
  wrongMagic[0] = 'X';
  QByteArray backwards = greysToBytes(ScreenGreys{{1, 0}, greys.px});
  QByteArray hugeCount = good;
  hugeCount[8] = char(0xff);
  hugeCount[9] = char(0xff);
  hugeCount[10] = char(0xff);
  for (const QByteArray& bytes : {shortened, wrongMagic, backwards, hugeCount, QByteArray()}) {
    QString error;
    EXPECT_FALSE(greysFromBytes(bytes, &error));
    EXPECT_FALSE(error.isEmpty());
  }
}
