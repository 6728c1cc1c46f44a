// The design tool's live layers: the board's reply mapped onto the screen,
// the layer under a point, and the selected layer's name.
#include "plugins/FigmaScene.h"

#include "support/QStringPrint.h"
#include "platform/fake/FakeDesktop.h"
#include "support/BoardProcess.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace ax = platform::ax;
using platform::fake::ScopedFakeDesktop;

namespace {

// Builds one entry of the board's list. The name is derived from the id, "L1:1" for 1:1, so
// expected labels can be read off the id. Without a parent the key is left out altogether.
QJsonObject layer(const QString& id, double x, double y, double w, double h, int depth = 1, const QString& parent = {}) {
  QJsonObject o{{"id", id}, {"name", "L" + id}, {"type", "FRAME"}, {"x", x}, {"y", y}, {"width", w},
                {"height", h}, {"depth", depth}};
  if (!parent.isEmpty()) o.insert("parent", parent);
  return o;
}

// A viewport of 1000 × 500 canvas units at zoom 1 shown in an inner frame of
// exactly that size at (200, 100).
QJsonObject reply() {
  // Layer 1:1 sits at the viewport's origin, so it must land on the canvas's own corner. Layer 1:2
  // is just too narrow to be kept. The selected layer 9:9 is not in the list of nodes, which shows
  // where the selected name is taken from.
  return QJsonObject{{"ok", true},
                     {"fileKey", "AbC"},
                     {"fileName", "Plan"},
                     {"pageName", "Page 1"},
                     {"viewport", QJsonObject{{"x", 100}, {"y", 50}, {"width", 1000}, {"height", 500}}},
                     {"zoom", 1},
                     {"selection", QJsonArray{layer("9:9", 0, 0, 1, 1)}},
                     {"nodes", QJsonArray{layer("1:1", 100, 50, 200, 100), layer("1:2", 110, 60, 3.9, 50)}}};
}

// The inner frame has the viewport's size, which makes the scale 1 in both directions. The web
// frame is larger and is not the better match.
FigmaLayout layoutOf() {
  FigmaLayout l;
  l.webFrame = QRectF(0, 60, 1440, 840);
  l.innerFrame = QRectF(200, 100, 1000, 500);
  return l;
}

// The default key and title agree with reply(), so a test that changes one thing sees the effect
// of that change alone. "line" receives the description of the mapping when a test asks for it.
std::optional<FigmaScene> read(const QJsonObject& o, const FigmaLayout& l = layoutOf(),
                               std::optional<QString> key = QString("AbC"),
                               std::optional<QString> title = QString("Plan – Figma"),
                               std::optional<QString>* line = nullptr) {
  return FigmaScene::fromReply(QJsonDocument(o).toJson(), l, key, title, line);
}

// Works on its own copy, so each case starts from an unchanged reply. An undefined value removes
// the key, whereas null stays in the object as a null.
QJsonObject with(QJsonObject o, const QString& key, const QJsonValue& v) {
  if (v.isUndefined()) o.remove(key);
  else o.insert(key, v);
  return o;
}

TEST(FigmaSceneReply, LayersAreMappedOntoTheCanvas) {
  std::optional<QString> line;
  const auto scene = read(reply(), layoutOf(), QString("AbC"), QString("Plan – Figma"), &line);
  ASSERT_TRUE(scene);
  ASSERT_EQ(scene->nodes.size(), 1u);  // the 3.9-point-wide layer is dropped
  // A layer's distance from the viewport's origin is scaled and added to the container's corner:
  // 200 + (100 - 100) × 1 = 200 across and 100 + (50 - 50) × 1 = 100 down.
  EXPECT_EQ(scene->nodes[0].rect, QRectF(200, 100, 200, 100));
  EXPECT_EQ(scene->nodes[0].label(), "L1:1 (1:1)");
  EXPECT_EQ(scene->canvasFrame, QRectF(200, 100, 1000, 500));
  EXPECT_EQ(scene->pageName, "Page 1");
  EXPECT_EQ(scene->selectedName, "L9:9");
  EXPECT_EQ(scene->selectedId, "9:9");
  // The whole line is compared, so its format is fixed, including three decimals for zoom and
  // scale. Here the scale is 1000 / 1000 and 500 / 500.
  EXPECT_EQ(line, "figma scene: vb=(100,50,1000x500) zoom=1.000 raw=1000x500 web=0,60,1440x840 "
                  "inner=200,100,1000x500 -> container=200,100,1000x500 scale=(1.000,1.000)");
}

TEST(FigmaSceneReply, RefusedReplies) {
  // The altered layer is the only one in its list, here and in the next reply, so no good layer
  // can make up a scene in its place.
  QJsonObject fractional = reply();
  QJsonObject l = layer("1:1", 100, 50, 200, 100);
  l.insert("depth", 2.5);
  fractional.insert("nodes", QJsonArray{l});
  QJsonObject stringX = reply();
  l = layer("1:1", 100, 50, 200, 100);
  l.insert("x", "100");
  stringX.insert("nodes", QJsonArray{l});
  // Each case departs from the accepted reply in one respect. In the last one the viewport ends at
  // 50 + 500 = 550 and the layer starts at 548, so only 2 of its 10 units are visible, too few to
  // keep it.
  const std::vector<std::pair<const char*, QJsonObject>> cases = {
      {"no ok", with(reply(), "ok", QJsonValue::Undefined)},
      {"ok false", with(reply(), "ok", false)},
      {"ok as the number 1", with(reply(), "ok", 1)},
      {"stale", with(reply(), "stale", true)},
      {"no zoom", with(reply(), "zoom", QJsonValue::Undefined)},
      {"zoom 0", with(reply(), "zoom", 0)},
      {"empty viewport", with(reply(), "viewport", QJsonObject{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}})},
      {"no nodes", with(reply(), "nodes", QJsonArray())},
      {"another file", with(reply(), "fileKey", "Other")},
      {"another window", with(reply(), "fileName", "Budget")},
      {"depth 2.5", fractional},
      {"x as a string", stringX},
      {"every layer outside", with(reply(), "nodes", QJsonArray{layer("1:1", 5000, 5000, 10, 10)})},
      {"a sliver inside", with(reply(), "nodes", QJsonArray{layer("1:1", 100, 548, 100, 10)})},
  };
  for (const auto& [what, o] : cases) EXPECT_FALSE(read(o)) << what;
  // With neither a key nor a title expected, the text itself is the only ground for refusal.
  EXPECT_FALSE(FigmaScene::fromReply("not json", layoutOf(), std::nullopt, std::nullopt));
}

TEST(FigmaSceneReply, AcceptedVariants) {
  // A file key that is missing or empty cannot contradict the expected one, and a blank file name
  // cannot contradict the window title. The name is compared without surrounding spaces and
  // without regard to letter case, so "  PLAN " fits "Plan – Figma".
  const std::vector<std::pair<const char*, QJsonObject>> cases = {
      {"stale false", with(reply(), "stale", false)},
      {"empty file key", with(reply(), "fileKey", "")},
      {"no file key", with(reply(), "fileKey", QJsonValue::Undefined)},
      {"title in other letter case", with(reply(), "fileName", "  PLAN ")},
      {"blank file name", with(reply(), "fileName", "   ")},
      {"null selection", with(reply(), "selection", QJsonValue::Null)},
      {"unknown keys", with(reply(), "whatever", QJsonObject{{"x", "y"}})},
  };
  for (const auto& [what, o] : cases) EXPECT_TRUE(read(o)) << what;
  // No expected key or title: both checks pass.
  EXPECT_TRUE(read(with(reply(), "fileKey", "Other"), layoutOf(), std::nullopt, std::nullopt));
}

TEST(FigmaSceneReply, ContainerBySizeThenByShape) {
  // Two candidates as far from the expected 1000 × 500: the earlier (inner) wins.
  FigmaLayout l;
  // Against a width of 1000 the inner frame is 10 too wide and the extra one 10 too narrow, while
  // the web frame is 400 off. The tie is settled by order, inner before extra.
  l.webFrame = QRectF(0, 0, 1400, 900);
  l.innerFrame = QRectF(10, 10, 1010, 500);
  l.extraFrames = {QRectF(20, 20, 990, 500)};
  std::optional<QString> line;
  ASSERT_TRUE(read(reply(), l, std::nullopt, std::nullopt, &line));
  EXPECT_TRUE(line->contains("container=10,10,1010x500")) << line->toStdString();

  // 24 points off still counts as the size's choice.
  l.innerFrame.reset();
  // The first frame is 24 points too wide, the second 1000. The second has exactly the right
  // shape, but size is asked first and the first frame is still within the limit.
  l.extraFrames = {QRectF(0, 0, 1024, 500), QRectF(0, 0, 2000, 1000)};
  ASSERT_TRUE(read(reply(), l, std::nullopt, std::nullopt, &line));
  EXPECT_TRUE(line->contains("container=0,0,1024x500")) << line->toStdString();
  // 24.01 points off: the shape decides (2000 × 1000 has the viewport's 2:1).
  l.extraFrames = {QRectF(0, 0, 1024.01, 500), QRectF(0, 0, 2000, 1000)};
  // With no frame close enough in size, the proportions are compared: 2000 / 1000 is 2, like the
  // viewport's 1000 / 500, while 1024.01 / 500 is about 2.05 and the web frame's 1400 / 900 about
  // 1.56.
  ASSERT_TRUE(read(reply(), l, std::nullopt, std::nullopt, &line));
  EXPECT_TRUE(line->contains("container=0,0,2000x1000")) << line->toStdString();
  EXPECT_TRUE(line->contains("inner=nil"));
  // The chosen frame is twice the viewport in both directions: 2000 / 1000 and 1000 / 500.
  EXPECT_TRUE(line->contains("scale=(2.000,2.000)"));
}

// Builds a scene without a reply, so the choice of a layer is tested apart from parsing and
// mapping. The 500 × 500 canvas limits which points can hit anything.
FigmaScene sceneOf(std::vector<FigmaScene::Node> nodes) {
  FigmaScene s;
  s.canvasFrame = QRectF(0, 0, 500, 500);
  s.nodes = std::move(nodes);
  return s;
}

TEST(FigmaSceneAt, DeeperAmongSimilarSizesElseSmaller) {
  // The areas decide which rule applies. Nearly has 96 × 100 = 9600 against Big's 10000, close
  // enough for the deeper one to win. Small has 50 × 50 = 2500, so it wins by size although its
  // depth is the lowest.
  const FigmaScene::Node big{"1", "Big", "FRAME", "", QRectF(0, 0, 100, 100), 1};
  const FigmaScene::Node nearly{"2", "Nearly", "FRAME", "", QRectF(0, 0, 96, 100), 2};
  const FigmaScene::Node small{"3", "Small", "FRAME", "", QRectF(0, 0, 50, 50), 0};
  EXPECT_EQ(sceneOf({big, nearly}).at({10, 10})->id, "2");
  // Each pair is tried in both orders, since the result must not depend on which layer is met
  // first.
  EXPECT_EQ(sceneOf({nearly, big}).at({10, 10})->id, "2");
  EXPECT_EQ(sceneOf({big, small}).at({10, 10})->id, "3");
  EXPECT_EQ(sceneOf({small, big}).at({10, 10})->id, "3");
  // This point is outside Small, which ends at 50, so only Big is left.
  EXPECT_EQ(sceneOf({big, small}).at({70, 70})->id, "1");
  // Equal sizes and depths keep the earlier layer.
  const FigmaScene::Node twin{"4", "Twin", "FRAME", "", QRectF(0, 0, 100, 100), 1};
  EXPECT_EQ(sceneOf({big, twin}).at({10, 10})->id, "1");
  // The canvas's right and bottom edges are outside it.
  FigmaScene edge = sceneOf({FigmaScene::Node{"5", "All", "FRAME", "", QRectF(0, 0, 600, 600), 0}});
  EXPECT_FALSE(edge.at({500, 10}));
  EXPECT_FALSE(edge.at({10, 500}));
  EXPECT_TRUE(edge.at({499.5, 499.5}));
  // Inside the canvas but on no layer, which gives nothing either.
  EXPECT_FALSE(sceneOf({big}).at({200, 200}));
}

TEST(FigmaSceneAt, Labels) {
  // The outer brackets are needed because the macro would split its arguments at the commas inside
  // the braces.
  EXPECT_EQ((FigmaScene::Node{"12:34", "Button", "", "Card", {}, 0}.label()), "Button in Card (12:34)");
  EXPECT_EQ((FigmaScene::Node{"12:34", "Button", "", "", {}, 0}.label()), "Button (12:34)");
  // A parent with the layer's own name is left out, just like an empty one.
  EXPECT_EQ((FigmaScene::Node{"12:34", "Button", "", "Button", {}, 0}.label()), "Button (12:34)");
}

// The layer selected in the design tool's layers list.
class FigmaSelected : public testing::Test {
 protected:
  // The outline is the window's direct child, which the depth count in the second test relies on.
  FigmaSelected() {
    fake.desktop.addApp({kPid, "Browser", "firefox", true, {}});
    app = fake.desktop.appElement(kPid);
    list = fake.desktop.addElement(fake.desktop.addElement(app, ax::kWindowRole, "Plan"), "AXOutline");
  }
  // The attributes are taken by value and moved on, so a test can write them in place.
  AXElement row(const AXElement& parent, std::map<QString, ax::Value> attributes, const QString& role = "AXRow") {
    return fake.desktop.addElement(parent, role, {}, {}, std::move(attributes));
  }
  static constexpr std::int32_t kPid = 301;
  ScopedFakeDesktop fake;
  AXElement app;
  AXElement list;
};

TEST_F(FigmaSelected, SelectedRowsGiveTheirText) {
  // Has a title but no selected state, so it must be passed over although it is met first.
  row(list, {{ax::kTitle, QString("Not selected")}});
  // A selected row with an empty title gives nothing itself: its children are searched.
  const AXElement empty = row(list, {{ax::kSelected, true}, {ax::kTitle, QString("")}, {ax::kDescription, QString("Hidden")}});
  // A selected element of another role is never taken, but its children are searched.
  const AXElement group = row(empty, {{ax::kSelected, true}, {ax::kTitle, QString("Group")}}, ax::kGroupRole);
  // With 120 characters the title is refused, and the search goes on to the next row instead of
  // stopping.
  row(group, {{ax::kSelected, true}, {ax::kTitle, QString(120, 'x')}});  // too long
  // The other attribute marks this row as selected, and its description serves as the text because
  // it has no title at all. The row above with an empty title did not fall back on its description
  // "Hidden".
  row(group, {{"AXARIASelected", true}, {ax::kDescription, QString("Button")}}, "AXTreeItem");
  EXPECT_EQ(figmaSelectedLayerName(app, 1.0), "Button");
  // The same tree gives no name when the second argument is 0.
  EXPECT_EQ(figmaSelectedLayerName(app, 0), std::nullopt);
}

TEST_F(FigmaSelected, RowsTooDeepAreNeverReached) {
  AXElement parent = list;
  // The list is 1 below the window; the row lands 40 below it.
  for (int depth = 2; depth < 40; ++depth) parent = fake.desktop.addElement(parent, ax::kGroupRole);
  row(parent, {{ax::kSelected, true}, {ax::kTitle, QString("Deep")}});
  EXPECT_EQ(figmaSelectedLayerName(app, 1.0), std::nullopt);
}

// The whole road: the plug-in posts to the real board, the look-up reads it back.
TEST(FigmaSceneFetch, ReadsTheBoardsLatestReport) {
  QTemporaryDir dir;
  // A real board process with its own data folder, so no report from another run can be read.
  testsupport::BoardProcess board(dir.filePath("data"));
  ASSERT_TRUE(board.started()) << board.log().toStdString();
  // Has to be set before the first fetch, because the look-up takes the board's port from the
  // environment.
  qputenv("KESP_BOARD_PORT", QByteArray::number(board.port()));
  qputenv("KESP_LOG_FILE", dir.filePath("board.log").toUtf8());

  FigmaLayout small = layoutOf();
  // Prepared for the width check further down; everything else equals the layout that succeeds.
  small.webFrame = QRectF(0, 0, 40, 400);
  EXPECT_FALSE(FigmaScene::fetch(layoutOf(), QString("AbC"), QString("Plan")));  // no report yet

  QJsonObject post = reply();
  // The plug-in's post carries no "ok", yet a reply without it is refused. The successful fetch
  // below thus shows that it is present when the report is read back.
  post.remove("ok");
  ASSERT_EQ(board.post("/vesk/figma-scene", post).status, 200);
  const auto scene = FigmaScene::fetch(layoutOf(), QString("AbC"), QString("Plan"));
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->nodes.size(), 1u);
  EXPECT_EQ(scene->fileKey, "AbC");
  // A usable report is stored by now, so this refusal is due to the narrow web frame and not to
  // missing data.
  EXPECT_FALSE(FigmaScene::fetch(small, QString("AbC"), QString("Plan")));  // 40 points: no request
  EXPECT_FALSE(FigmaScene::fetch(layoutOf(), QString("Other"), QString("Plan")));

  board.kill();
  // The key and title fit and the fetch worked a moment ago. With the board gone nothing is
  // returned, so no earlier scene is handed out.
  EXPECT_FALSE(FigmaScene::fetch(layoutOf(), QString("AbC"), QString("Plan")));
  // Both variables apply to the whole process and would point later tests at a dead port and a
  // deleted folder.
  qunsetenv("KESP_BOARD_PORT");
  qunsetenv("KESP_LOG_FILE");
}

}  // namespace
