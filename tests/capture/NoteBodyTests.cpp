// The kesp body built from a fixture snapshot, compared field by field.
#include "support/QStringPrint.h"
#include "kesp/Context.h"
#include "capture/Note.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeDesktop.h"
#include "plugins/Plugins.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QPainter>
#include <QThreadPool>

#include <functional>

using platform::fake::ScopedFakeDesktop;

namespace {

constexpr std::int32_t kBodyPid = 321;
constexpr int kBodyBound = 60000;  // ms; a body takes well under a second
// The window sits away from the origin, so a position relative to it differs from the screen
// position. Screen x 150.5 becomes 50.5, which is written as 51.
const QRectF kWindow(100, 100, 400, 300);

// An absent key gives an empty string, which fails the prefix test and returns a null image. A
// missing picture therefore shows up as isNull() or as a size mismatch, not as a crash.
QImage decode(const QJsonValue& url) {
  const QString s = url.toString();
  const QString prefix = "data:image/jpeg;base64,";
  if (!s.startsWith(prefix)) return {};
  return QImage::fromData(QByteArray::fromBase64(s.mid(prefix.size()).toLatin1()), "JPEG");
}

QString json(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Each test gets a fresh fixture, so it may change snap freely. The usual path is to adjust snap,
// fill a Picked (what was pointed at) and a NoteInput (what was typed and switched on), call
// noteBody, and compare the JSON that comes back.
class NoteBody : public testing::Test {
 protected:
  NoteBody() {
    // The plug-ins as a fresh install has them, in a store of the test's own.
    Defaults::setStandard(&store);
    // Runs after setStandard, so the registered defaults belong to the test's store and not to
    // whatever store was standard before.
    Plugin::registerDefaults();
    fake.desktop.addApp(app);
    platform::WindowInfo w;
    w.id = 8;
    w.ownerPid = kBodyPid;
    w.layer = 0;
    w.bounds = kWindow;
    w.title = "Cart - Shop";
    fake.desktop.addWindow(w);
    // The app and its window must be on the fake desktop before this call. The tests later expect
    // the window's title, "Cart - Shop", as the note's area.
    snap = Snap::make(app);
    // A Retina-like screenshot of the window: 2 pixels per point.
    QImage shot(800, 600, QImage::Format_RGB32);
    // Light grey has a green value of 200, which lets a test tell bare background from a red mark
    // by the green channel alone.
    shot.fill(QColor(200, 200, 200));
    snap->image = shot;
    // The picture's frame equals the window's bounds, so the shot counts as a window shot and the
    // context gets no "shot" label. 800 pixels over 400 points gives the scale of 2.
    snap->imageFrame = kWindow;
    snap->url = "https://shop.test/cart";
    // With no working directory the context has no "cwd" key, so tests that leave this alone can
    // expect bundleId on its own.
    snap->cwd = std::nullopt;
  }
  // The body without its pictures, which are checked on their own.
  // The body without its pictures and its save id (a new one each time).
  QJsonObject plain(QJsonObject body) {
    // The body was passed by value, so the caller's object keeps its pictures and can still decode
    // them after the comparison.
    body.remove("image");
    body.remove("imageFull");
    body.remove("saveId");
    return body;
  }
  // The destructor's body runs before the members are destroyed, so the standard defaults let go
  // of store while it still exists.
  ~NoteBody() override { Defaults::setStandard(nullptr); }
  // Declared ahead of store, whose path is built from it. Members are destroyed in reverse order,
  // so the directory also outlives the store.
  QTemporaryDir storeDir;
  Defaults store{storeDir.filePath("defaults.json")};
  ScopedFakeDesktop fake;
  // The name "Shop" comes back as "screen" and the third value as the context's "bundleId", so
  // changing either one here changes the expected bodies below.
  platform::RunningApp app{kBodyPid, "Shop", "org.chromium.Chromium", true, {}};
  std::shared_ptr<Snap> snap;
};

TEST_F(NoteBody, AMinimalNoteHasExactlyItsFourKeysAndItsSaveId) {
  NoteInput input;
  input.text = "Total is wrong";
  input.shot = false;
  input.context = false;
  input.priority = 0;
  input.status = "todo";
  Picked pick;
  pick.kind = Picked::Kind::window;
  const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
  const QJsonObject expected{
      {"text", "Total is wrong"}, {"screen", "Shop"}, {"area", "Cart - Shop"}, {"url", "https://shop.test/cart"}};
  EXPECT_TRUE(body["saveId"].isString());
  EXPECT_EQ(plain(body), expected) << json(body).toStdString();

  // The two fall back differently: a missing url still writes its key, as an empty string, while
  // an empty title makes the area the app's name.
  snap->url.reset();
  snap->title.clear();
  const QJsonObject noPage = noteBody(*snap, pick, input, std::nullopt);
  EXPECT_EQ(noPage["url"], QJsonValue(""));
  EXPECT_EQ(noPage["area"], QJsonValue("Shop"));
}

TEST_F(NoteBody, APointPickWithEverythingOn) {
  snap->cwd = "/home/me/shop";
  NoteInput input;
  input.text = "Button overlaps";
  input.tag = "layout";
  input.priority = 2;
  input.status = "backlog";
  input.attachTo = 41;
  input.pasted = {"data:image/jpeg;base64,AAAA"};
  Picked pick;
  pick.kind = Picked::Kind::point;
  // Less the window's origin this is (50.5, 20.4), rounded to (51, 20). The point also carries the
  // size of its reference frame as vw and vh, here 400 by 300.
  pick.point = QPointF(150.5, 120.4);
  // Position and size are rounded each on its own: x 40, y 10, and a width of 60.5 that becomes
  // 61.
  pick.rect = QRectF(140, 110, 60.5, 20);
  pick.element = "AXButton 'Pay'";
  pick.items = QStringList{"AXButton 'Pay'", "AXStaticText 'Total'"};
  // These rectangles have no key in the body, which lists the items by name only. They matter to
  // the marked picture, where each item is outlined.
  pick.itemRects = {QRectF(140, 110, 60, 20), QRectF(140, 140, 80, 12)};
  pick.dom = "#pay.primary \"Pay\" in .cart";
  pick.boxes = {QRectF(300, 300, 50, 40)};
  // Two strokes go in but one comes out, because a stroke of a single point is skipped. The first
  // spans x 110 to 160 and y 110 to 130, so its box is (10, 10, 50, 20) relative to the window.
  pick.ink = {{{110, 110}, {130, 130}, {160, 120}}, {{200, 200}}};

  const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
  const QJsonObject expected{
      {"text", "Button overlaps"},
      {"screen", "Shop"},
      {"area", "Cart - Shop"},
      {"url", "https://shop.test/cart"},
      {"tag", "layout"},
      {"priority", 2},
      {"status", "backlog"},
      {"attachTo", 41},
      {"point", QJsonObject{{"x", 51}, {"y", 20}, {"vw", 400}, {"vh", 300}}},
      {"rect", QJsonObject{{"x", 40}, {"y", 10}, {"w", 61}, {"h", 20}}},
      {"boxes", QJsonArray{QJsonObject{{"x", 200}, {"y", 200}, {"w", 50}, {"h", 40}}}},
      {"element", "AXButton 'Pay'"},
      {"items", QJsonArray{"AXButton 'Pay'", "AXStaticText 'Total'"}},
      {"context",
       QJsonObject{{"bundleId", "org.chromium.Chromium"},
                   {"cwd", "/home/me/shop"},
                   {"component", "#pay.primary \"Pay\" in .cart"},
                   {"ink", QJsonArray{QJsonObject{{"points", 3},
                                                  {"box", QJsonObject{{"x", 10}, {"y", 10}, {"w", 50}, {"h", 20}}}}}}}},
      {"pasted", QJsonArray{"data:image/jpeg;base64,AAAA"}},
  };
  EXPECT_EQ(plain(body), expected) << json(plain(body)).toStdString();

  // The marked picture at its own size (under 2000 pixels), the plain one at 1440 at most.
  const QImage image = decode(body["image"]);
  const QImage full = decode(body["imageFull"]);
  ASSERT_FALSE(image.isNull());
  ASSERT_FALSE(full.isNull());
  EXPECT_EQ(image.size(), QSize(800, 600));
  EXPECT_EQ(full.size(), QSize(800, 600));
  // The point is 50.5 and 20.4 points into the window, so at 2 pixels a point the ring's centre is
  // near (101, 41), and its radius of 48 puts the line at x 149. The colour bounds are wide
  // because JPEG is lossy.
  const QColor ring = image.pixelColor(101 + 48, 41);  // right of the 96-pixel ring around (101, 41)
  EXPECT_GT(ring.red(), 180);
  EXPECT_LT(ring.green(), 120);
  // The same pixel in the plain picture still has the background's green, within JPEG error, which
  // shows that the marks are drawn on one picture only.
  EXPECT_NEAR(full.pixelColor(101 + 48, 41).green(), 200, 8);
}

// Both calls use the same pick with dom still set, so the switch is read when the body is built,
// not when the element is picked. It starts on, as the fixture registered the defaults.
TEST_F(NoteBody, TheWebPagesSwitchDecidesWhetherTheElementsIdsAndClassesGo) {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = QPointF(150, 120);
  pick.dom = "#pay.primary \"Pay\" in .cart";
  NoteInput input;
  input.text = "Pay";
  EXPECT_EQ(noteBody(*snap, pick, input, std::nullopt)["context"].toObject()["component"], QJsonValue(*pick.dom));
  Plugin(Plugin::web).set(false);
  EXPECT_FALSE(noteBody(*snap, pick, input, std::nullopt)["context"].toObject().contains("component"));
}

TEST_F(NoteBody, WhichPickKeysEachKindWrites) {
  struct Case {
    const char* name;
    Picked::Kind kind;
    std::vector<QRectF> boxes;
    QStringList keys;  // of point, rect and boxes
  };
  // A window pick writes neither point nor rect. A region's single box is left out of "boxes", but
  // two boxes are both written, and a point or window pick writes even one.
  const std::vector<Case> cases = {
      {"window pick: no point, no rect", Picked::Kind::window, {}, {}},
      {"window pick with a box", Picked::Kind::window, {QRectF(110, 110, 5, 5)}, {"boxes"}},
      {"region pick with its one box", Picked::Kind::region, {QRectF(110, 110, 5, 5)}, {"point", "rect"}},
      {"region pick with two boxes", Picked::Kind::region, {QRectF(110, 110, 5, 5), QRectF(120, 120, 5, 5)},
       {"boxes", "point", "rect"}},
      {"point pick with one box", Picked::Kind::point, {QRectF(110, 110, 5, 5)}, {"boxes", "point", "rect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picked pick;
    pick.kind = c.kind;
    // Point and rect are set for every kind, so a key that is absent is absent because of the
    // kind. The boxes differ from this rect, so a region's lone box is dropped by count, not
    // because the two match.
    pick.point = QPointF(120, 120);
    pick.rect = QRectF(110, 110, 20, 20);
    pick.boxes = c.boxes;
    NoteInput input;
    input.shot = false;
    input.context = false;
    const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
    QStringList keys;
    // The lists are compared in order, so the keys must be tried in the same alphabetical order
    // that the table uses.
    for (const char* k : {"boxes", "point", "rect"})
      if (body.contains(k)) keys << k;
    EXPECT_EQ(keys, c.keys);
  }
}

// Values outside what the body accepts are dropped without an error. Priorities 0, 5 and -1 and
// the status "done" write no key, while 2 and "backlog" are written in the point pick test.
TEST_F(NoteBody, PrioritiesStatusesAndEmptyExtrasAreLeftOut) {
  for (const int priority : {0, 5, -1}) {
    NoteInput input;
    input.priority = priority;
    input.status = "done";
    input.shot = false;
    const QJsonObject body = noteBody(*snap, Picked{}, input, std::nullopt);
    EXPECT_FALSE(body.contains("priority")) << priority;
    EXPECT_FALSE(body.contains("status"));
    EXPECT_FALSE(body.contains("tag"));
    EXPECT_FALSE(body.contains("attachTo"));
    EXPECT_FALSE(body.contains("pasted"));
    EXPECT_FALSE(body.contains("items"));
    // A default Picked describes itself as the whole window, so "element" has a value even though
    // nothing was picked.
    EXPECT_EQ(body["element"], QJsonValue("whole window"));
    EXPECT_EQ(body["context"], QJsonValue(QJsonObject{{"bundleId", "org.chromium.Chromium"}}));
  }
}

// Each kesp carries a save id of its own, which its draft keeps: the board
// answers a save sent again with the kesp the first one made.
TEST_F(NoteBody, EachKespHasASaveIdOfItsOwn) {
  const QJsonObject first = noteBody(*snap, Picked{}, NoteInput{}, std::nullopt);
  const QJsonObject second = noteBody(*snap, Picked{}, NoteInput{}, std::nullopt);
  ASSERT_TRUE(first["saveId"].isString());
  // 32 characters is the length of a 128-bit id written as hex digits, so this is a lower bound
  // that also admits a form with separators.
  EXPECT_GE(first["saveId"].toString().size(), 32);
  EXPECT_NE(first["saveId"], second["saveId"]);
}

// The note panel hands its pasted pictures over as they are: they are
// encoded here, where the body is written, off the main thread.
TEST_F(NoteBody, PastedPicturesAreEncodedWithTheBodyAndDroppedOnesStayEmpty) {
  NoteInput input;
  input.shot = false;
  QImage wide(3000, 100, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  // The null picture keeps its slot as an empty string, so the blue one stays at index 1 and later
  // pictures do not move up.
  input.pastedPictures = {QImage(), wide};
  const QJsonArray pasted = noteBody(*snap, Picked{}, input, std::nullopt)["pasted"].toArray();
  ASSERT_EQ(pasted.size(), 2);
  EXPECT_EQ(pasted[0].toString(), "") << "a picture whose marker was taken out";
  const QString url = pasted[1].toString();
  ASSERT_TRUE(url.startsWith("data:image/jpeg;base64,"));
  QImage decoded;
  // 23 is the length of the prefix checked just above; what follows it is the base64 data.
  ASSERT_TRUE(decoded.loadFromData(QByteArray::fromBase64(url.mid(23).toLatin1()), "JPEG"));
  EXPECT_EQ(decoded.width(), kPastedPicture.maxWidth);

  // pastedPictures is still set at this point, so this also shows which list wins: when pasted
  // holds URLs, the pictures are not encoded at all.
  input.pasted = {"data:image/jpeg;base64,AAAA"};
  EXPECT_EQ(noteBody(*snap, Picked{}, input, std::nullopt)["pasted"], QJsonArray{"data:image/jpeg;base64,AAAA"})
      << "URLs already made are sent as they are";
}

// With the context off, a report brings its own object with app, bundleId, via, report and log.
TEST_F(NoteBody, AReportAddsItsOwnContextEvenWithTheContextOff) {
  NoteInput input;
  input.shot = false;
  input.context = false;
  input.report = KespReportInfo{"ostrevin 0.1.0 (Linux)", {"line one", "line two"}};
  EXPECT_EQ(noteBody(*snap, Picked{}, input, std::nullopt)["context"],
            QJsonValue(QJsonObject{{"app", "Shop"},
                                   {"bundleId", "org.chromium.Chromium"},
                                   {"via", "vesk"},
                                   {"report", "ostrevin 0.1.0 (Linux)"},
                                   {"log", QJsonArray{"line one", "line two"}}}));

  input.context = true;
  // With the context on, the report adds only its own line to the usual context: app and via are
  // absent, and an empty log writes no "log" key.
  input.report->log.clear();
  const QJsonObject context = noteBody(*snap, Picked{}, input, std::nullopt)["context"].toObject();
  EXPECT_EQ(context, (QJsonObject{{"bundleId", "org.chromium.Chromium"}, {"report", "ostrevin 0.1.0 (Linux)"}}));
}

TEST_F(NoteBody, ADisplayShotInsteadOfTheWindowIsSaidAndPositionsFollowTheDisplay) {
  QImage display(1440, 900, QImage::Format_RGB32);
  display.fill(Qt::white);
  snap->image = display;
  // This frame differs from the window's, which is what causes the label. It also moves the
  // origin: (150, 120) stays as it is here, but becomes (50, 20) once the picture is gone.
  snap->imageFrame = QRectF(0, 0, 1440, 900);
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = QPointF(150, 120);
  // A default NoteInput has pictures and context switched on, so nothing needs setting to get the
  // keys checked below.
  NoteInput input;
  const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
  EXPECT_EQ(body["context"].toObject()["shot"], QJsonValue("whole display (window not found)"));
  EXPECT_EQ(body["point"], QJsonValue(QJsonObject{{"x", 150}, {"y", 120}, {"vw", 1440}, {"vh", 900}}));

  // Without a picture, positions are relative to the window and no picture key is written.
  snap->image.reset();
  const QJsonObject none = noteBody(*snap, pick, input, std::nullopt);
  EXPECT_EQ(none["point"], QJsonValue(QJsonObject{{"x", 50}, {"y", 20}, {"vw", 400}, {"vh", 300}}));
  EXPECT_FALSE(none.contains("image"));
  EXPECT_FALSE(none.contains("imageFull"));
  EXPECT_FALSE(none["context"].toObject().contains("shot"));
}

// The plain picture is the whole screen the window was on.
TEST_F(NoteBody, ThePlainPictureIsTheWholeScreen) {
  QImage window(400, 300, QImage::Format_RGB32);
  window.fill(Qt::blue);
  QImage screen(1280, 800, QImage::Format_RGB32);
  screen.fill(Qt::darkGreen);
  snap->image = window;
  snap->imageFrame = QRectF(100, 100, 400, 300);
  snap->fullImage = screen;
  snap->fullFrame = QRectF(0, 0, 1280, 800);
  // "image" comes from snap->image and "imageFull" from snap->fullImage. Both are narrower than
  // their width limits, so the sizes come back unchanged.
  const QJsonObject body = noteBody(*snap, Picked{}, NoteInput{}, std::nullopt);
  EXPECT_EQ(decode(body["image"]).size(), QSize(400, 300));
  const QImage full = decode(body["imageFull"]);
  EXPECT_EQ(full.size(), QSize(1280, 800));
  // Blue tells the two apart: it is 255 in the window's picture and 0 in the screen's dark green.
  EXPECT_LT(full.pixelColor(10, 10).blue(), 60);
}

TEST_F(NoteBody, LargeScreenshotsAreScaledForEachPicture) {
  QImage big(3000, 1800, QImage::Format_RGB32);
  big.fill(Qt::gray);
  snap->image = big;
  snap->imageFrame = QRectF(0, 0, 1500, 900);
  NoteInput input;
  const QJsonObject body = noteBody(*snap, Picked{}, input, std::nullopt);
  // The height follows the width: 3000 to 2000 is two thirds, so 1800 becomes 1200. For the plain
  // picture 1440 / 3000 is 0.48, so 1800 becomes 864.
  EXPECT_EQ(decode(body["image"]).size(), QSize(2000, 1200));
  EXPECT_EQ(decode(body["imageFull"]).size(), QSize(1440, 864));
}

// The save builds the body on the shared pool, and the body's pictures are
// made on that pool too: with every thread of the pool taken by the save
// itself, the body is still finished, with both pictures and the strokes.
TEST_F(NoteBody, ABodyBuiltOnAFullSharedPoolStillGetsBothPictures) {
  QImage big(2560, 1440, QImage::Format_RGB32);
  big.fill(Qt::gray);
  snap->image = big;
  snap->imageFrame = QRectF(0, 0, 1280, 720);
  Picked pick;
  pick.kind = Picked::Kind::region;
  // 2000 pixels over 1280 points is 1.5625 pixels a point, so the corner (600, 500) lands at
  // (937.5, 781.25), the pixel (938, 781) sampled below. The other two samples lie on the first
  // and second legs of the stroke.
  pick.ink = {{{100, 100}, {600, 500}, {1200, 150}}};
  NoteInput input;

  QThreadPool& pool = *QThreadPool::globalInstance();
  const int threads = pool.maxThreadCount();
  // With one thread, the task started below takes up the whole pool. If noteBody only queued its
  // pictures there and waited, none could start, so the body has to be able to make them on its
  // own thread.
  pool.setMaxThreadCount(1);
  QJsonObject body;
  pool.start([&] { body = noteBody(*snap, pick, input, std::nullopt); });
  const bool finished = pool.waitForDone(kBodyBound);
  // Restored before the assertion, because a failed ASSERT leaves the test at once and the global
  // pool would keep its single thread for later tests.
  pool.setMaxThreadCount(threads);
  ASSERT_TRUE(finished) << "the body waited on the pool it runs on";
  const QImage marked = decode(body["image"]);
  EXPECT_EQ(marked.size(), QSize(2000, 1125));
  EXPECT_EQ(decode(body["imageFull"]).size(), QSize(1440, 810));
  // The stroke crosses several of the picture's tiles; each painted its part.
  for (const QPoint p : {QPoint(234, 219), QPoint(938, 781), QPoint(1828, 262)})
    EXPECT_LT(marked.pixelColor(p).red(), 110) << p.x() << "," << p.y();
}

// The pictures made while the note is written go into the body only when
// the save's picture, frame and marks are those they were made from; any
// other save makes its own, and the body's pictures are those it would have
// had without them.
TEST_F(NoteBody, PicturesMadeAheadServeOnlyTheSnapshotAndMarksTheyWereMadeFrom) {
  Picked opened;
  opened.kind = Picked::Kind::point;
  opened.point = QPointF(200, 200);
  opened.rect = QRectF(150, 180, 100, 40);
  // Each change is applied after the pictures were made ahead, and usesAhead says whether they
  // still fit. Even drawing on the same QImage counts as another picture.
  const struct {
    const char* name;
    std::function<void(Snap&, Picked&)> change;
    bool usesAhead;
  } cases[] = {
      {"the same picture and marks", [](Snap&, Picked&) {}, true},
      {"the element moved", [](Snap&, Picked& p) { p.rect = QRectF(300, 250, 100, 40); }, false},
      {"a stroke added", [](Snap&, Picked& p) { p.ink = {{{120, 120}, {400, 350}}}; }, false},
      {"a box added", [](Snap&, Picked& p) { p.boxes = {QRectF(350, 300, 80, 60)}; }, false},
      {"the picture drawn on", [](Snap& s, Picked&) { QPainter(&*s.image).fillRect(0, 0, 800, 300, Qt::darkBlue); }, false},
      {"another picture", [](Snap& s, Picked&) { s.image->fill(Qt::darkGreen); }, false},
      {"the display's picture taken", [](Snap& s, Picked&) {
         QImage display(1600, 1000, QImage::Format_RGB32);
         display.fill(Qt::darkRed);
         s.fullImage = display;
       }, false},
      {"another frame", [](Snap& s, Picked&) { s.imageFrame = QRectF(120, 100, 400, 300); }, false},
  };
  const QImage opening = *snap->image;
  const NoteInput input;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A deep copy gives each case its own pixels. The frame and the screen picture are set back
    // too, as some cases change them and the snapshot is shared by the whole loop.
    snap->image = opening.copy();
    snap->imageFrame = kWindow;
    snap->fullImage.reset();
    // This shares pixels with snap->image only until one of them is written to. A case that draws
    // on the snapshot detaches it, and madeFrom keeps the picture as it was.
    const QImage madeFrom = *snap->image;
    auto ahead = std::make_shared<const ShotsAhead>(madeFrom, kWindow, opened, madeFrom);
    // The local pointer keeps the pictures alive after the snapshot lets go of them, so the last
    // check can still ask whether they were taken.
    snap->shotsAhead = ahead;
    Picked pick = opened;
    c.change(*snap, pick);
    const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
    // Without pictures made ahead, the second body must make its own, which gives the reference
    // the first one has to equal.
    snap->shotsAhead.reset();
    const QJsonObject own = noteBody(*snap, pick, input, std::nullopt);
    // Guards the comparisons below: two bodies that both lacked the picture would otherwise count
    // as equal. Comparing inside EXPECT_TRUE keeps whole base64 pictures out of a failure message.
    ASSERT_TRUE(own["image"].isString());
    EXPECT_TRUE(body["image"] == own["image"]);
    EXPECT_TRUE(body["imageFull"] == own["imageFull"]);
    // Pictures the body took are handed over once; others stay unused.
    EXPECT_EQ(ahead->take(madeFrom, kWindow, opened, madeFrom).has_value(), !c.usesAhead);
  }
}

// The stroke is skipped but the "ink" key stays, as an empty list, because the pick did hold ink.
// A pick with no strokes at all writes no such key.
TEST_F(NoteBody, AOnePointStrokeLeavesAnEmptyInkList) {
  Picked pick;
  pick.kind = Picked::Kind::region;
  pick.ink = {{{120, 120}}};
  NoteInput input;
  input.shot = false;
  EXPECT_EQ(noteBody(*snap, pick, input, std::nullopt)["context"].toObject()["ink"], QJsonValue(QJsonArray{}));
}

TEST_F(NoteBody, TheReplayClipTravelsWithinItsLimit) {
  NoteInput input;
  input.shot = false;
  // The length is given because the data starts with zero bytes, where a plain C string would end.
  // The literal is split so that the "f" of "ftyp" is not read as another hex digit of \x18.
  ReplayClip clip{QByteArray("\x00\x00\x00\x18" "ftypmp42", 12), 10.0, std::nullopt};
  const QJsonObject body = noteBody(*snap, Picked{}, input, clip);
  EXPECT_EQ(body["clip"], QJsonValue("data:video/mp4;base64," + QString::fromLatin1(clip.data.toBase64())));
  EXPECT_FALSE(body.contains("clipSheet"));

  // One byte past the limit. The rest of the body is still built; only the "clip" key goes
  // missing.
  clip.data = QByteArray(kClipLimit + 1, '\0');
  EXPECT_FALSE(noteBody(*snap, Picked{}, input, clip).contains("clip"));
  EXPECT_FALSE(noteBody(*snap, Picked{}, input, std::nullopt).contains("clip"));
}

}  // namespace

TEST_F(NoteBody, AWindowShotOnWholePixelsOfAFractionalFrameIsNoDisplayShot) {
  struct Case {
    QRectF frame;      // the window's frame
    QRectF captured;   // what the screenshot shows
    bool displayShot;  // labelled "whole display"
  } const cases[] = {
      {QRectF(100.4, 99.6, 400.2, 300.3), QRectF(100, 100, 400, 300), false},
      {QRectF(100, 100, 400, 300), QRectF(100, 100, 400, 300), false},
      {QRectF(100, 100, 400, 300), QRectF(0, 0, 1440, 900), true},
      {QRectF(100, 100, 400, 300), QRectF(100, 100, 402, 300), true},
  };
  for (const Case& c : cases) {
    // The picture stays the same 800 by 600 throughout, so only the two frames decide. Differences
    // of up to 0.4 point, as when a frame is snapped to whole pixels, are accepted, but a width 2
    // points off is labelled as a display shot.
    snap->frame = c.frame;
    snap->imageFrame = c.captured;
    const QJsonObject context = noteBody(*snap, Picked{}, NoteInput{}, std::nullopt)["context"].toObject();
    EXPECT_EQ(context.contains("shot"), c.displayShot) << c.frame.width() << " " << c.captured.width();
  }
}
