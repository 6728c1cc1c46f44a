// Slide decks in a browser: Firefox on the private test desktop shows local
// pages built the way the two web slide editors build theirs (the ids,
// classes and roles the readers look for; no network). The snapshot's address
// look-up finds the page, the deck look-up reads the deck through the
// browser's own accessibility tree, and a kesp tapped over a text on the
// slide names it.
#include "support/Firefox.h"
#include "support/LoopbackServer.h"
#include "support/X11Session.h"

#include "kesp/Context.h"
#include "capture/Note.h"
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Defaults.h"
#include "platform/Windows.h"
#include "plugins/DeckReaders.h"
#include "plugins/Plugins.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace std::chrono_literals;
namespace ax = platform::ax;

namespace {

// A browser's first start builds its profile and its page's tree; on a
// machine loaded with other builds and tests that has taken over 90 s.
constexpr auto kDeckPageLimit = 240s;
// Reading the deck from a page whose tree is still being built.
constexpr auto kDeckReadLimit = 120s;
// What is checked here is the page's structure, not how fast a busy browser
// answers: the reference look-up gives each message more time than a
// snapshot does.
constexpr auto kDeckMessageLimit = 2s;

// Where the pages are served from: the web office suite's presentation
// marker and the web slide editor's presentation address, on loopback.
const char kOfficePath[] = "/:p:/g/personal/roadmap.pptx";
const char kSlidesPath[] = "/docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUvWxYz/edit";

std::string deckPageText(const char* name) {
  QFile f(QStringLiteral(OSTREVIN_SOURCE_DIR "/tests/fixtures/decks/") + QString::fromLatin1(name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

testsupport::CannedReply deckPage(const testsupport::SeenRequest& r) {
  if (r.path == kOfficePath) return {200, "text/html", deckPageText("office.html")};
  if (r.path == kSlidesPath) return {200, "text/html", deckPageText("slides.html")};
  return {404, "text/plain", "not here"};
}

// Firefox showing one deck page, read the way the snapshot reads it.
class DeckInFirefox : public testing::Test {
 protected:
  void SetUp() override {
    QString error;
    session = testx11::Session::shared(true, &error);
    ASSERT_TRUE(session) << error.toStdString();
    ASSERT_TRUE(profile.isValid());
    Defaults::setStandard(&store);
    Plugin::registerDefaults();
  }
  void TearDown() override { Defaults::setStandard(nullptr); }

  // Opens `address` and waits for the window whose title begins with
  // `title` and for a deck with a canvas, texts and notes read from its page.
  void open(const QString& address, const QString& title) {
    firefox = testx11::startFirefox(*session, profile.filePath(QStringLiteral("profile")), address);
    ASSERT_TRUE(firefox) << "Firefox did not start";
    ASSERT_TRUE(testx11::waitUntil(
        [&] {
          for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
            if (w.ownerPid && w.onScreen && w.layer == platform::layer::kNormal && w.title.startsWith(title))
              window = w;
          return window.has_value();
        },
        kDeckPageLimit))
        << "Firefox showed no window with the deck";
    app = platform::Apps::shared().application(*window->ownerPid);
    ASSERT_TRUE(app);
    ASSERT_TRUE(isBrowser(app->bundleId)) << app->bundleId.toStdString();
    // The page's tree may still be building: the page counts as read once
    // its slide and its notes are, and stay where they are.
    ASSERT_TRUE(testx11::waitUntil(
        [&] {
          const AXElement axApp = ax::applicationElement(app->pid);
          if (!axApp) return false;
          ax::Accessibility::shared().setMessagingTimeout(axApp, kDeckMessageLimit);
          page = browserURL(app->bundleId, axApp, window->bounds);
          if (!page) return false;
          const std::optional<DeckInfo> before = deck;
          deck = deckLookup(app->bundleId, axApp, window->title, page);
          if (!deck || !deck->canvas || deck->texts.isEmpty() || !deck->notes) return false;
          // The window may still be placed or the page laid out: the same
          // slide read twice in the same place.
          return before && before->canvas == deck->canvas && before->boxes == deck->boxes &&
                 before->words == deck->words;
        },
        kDeckReadLimit))
        << "the deck was not read from the page";
  }

  // The body of a kesp tapped at `point`, with its context kept. The
  // snapshot takes its screenshot; its deck is the one the look-up read (a
  // snapshot's own look-up reads the same way, within time limits per message
  // that a busy test machine overruns).
  QJsonObject tapAt(QPointF point) {
    auto snap = Snap::make(*app, window->id);
    bool shot = false;
    snap->capture([&] { shot = true; });
    if (!testx11::waitUntil([&] { return shot; }, 30s)) return {};
    snap->deck = std::make_shared<DeckInfo>(*deck);
    Picked pick;
    pick.kind = Picked::Kind::point;
    pick.point = point;
    NoteInput input;
    input.text = QStringLiteral("Wrong wording");
    input.context = true;
    input.shot = false;
    return noteBody(*snap, pick, input, std::nullopt);
  }

  // A point on the screen given relative to the deck's canvas.
  QPointF onCanvas(QPointF rel) const {
    const QRectF c = *deck->canvas;
    return {c.left() + rel.x() * c.width(), c.top() + rel.y() * c.height()};
  }

  testx11::Session* session = nullptr;
  testsupport::LoopbackServer server{deckPage};
  QTemporaryDir profile;
  QTemporaryDir home;
  Defaults store{home.filePath(QStringLiteral("defaults.json"))};
  std::unique_ptr<testx11::Child> firefox;
  std::optional<platform::WindowInfo> window;
  std::optional<platform::RunningApp> app;
  std::optional<QString> page;
  std::optional<DeckInfo> deck;
};

TEST_F(DeckInFirefox, AWebOfficeSlideGivesItsNumberShapesNotesAndThePointedShape) {
  ASSERT_NO_FATAL_FAILURE(open(server.base() + kOfficePath, QStringLiteral("Roadmap - PowerPoint")));
  EXPECT_EQ(deck->source, "PowerPoint Online");
  EXPECT_EQ(deck->via, "accessibility");
  EXPECT_EQ(deck->url, server.base() + kOfficePath);
  EXPECT_EQ(deck->name, "Roadmap");
  EXPECT_EQ(deck->slide, 1);
  EXPECT_EQ(deck->slides, 2);
  // The slide as the page draws it, 640 × 360.
  EXPECT_NEAR(deck->canvas->width(), 640, 1);
  EXPECT_NEAR(deck->canvas->height(), 360, 1);
  // One box per shape; the empty placeholder's prompt is no text.
  ASSERT_EQ(deck->boxes.size(), 2u);
  EXPECT_EQ(deck->texts, (QStringList{"Quarterly roadmap", "Ship the board window\nFix the crash on save"}));
  EXPECT_EQ(deck->title, "Quarterly roadmap");
  EXPECT_EQ(deck->notes, "Mention the release date");
  EXPECT_EQ(deck->at(), "Roadmap slide 1 of 2");

  // The body shape sits 140 to 194 points down the 360 of the slide.
  const QJsonObject body = tapAt(onCanvas({0.3, 0.45}));
  EXPECT_EQ(body["area"].toString(), "Roadmap slide 1 of 2");
  const QJsonObject d = body["context"].toObject()["deck"].toObject();
  EXPECT_EQ(d["source"].toString(), "PowerPoint Online");
  EXPECT_EQ(d["slide"].toInt(), 1);
  EXPECT_EQ(d["texts"].toArray().size(), 2);
  EXPECT_EQ(d["shape"].toObject()["text"].toString(), "Ship the board window\nFix the crash on save");
  EXPECT_EQ(d["shape"].toObject()["how"].toString(), "the slide's words under the pointer");
}

TEST_F(DeckInFirefox, AWebSlideEditorGivesTheSelectedThumbnailsSlideWordsAndNotes) {
  ASSERT_NO_FATAL_FAILURE(
      open(server.base() + kSlidesPath + "#slide=id.p2", QStringLiteral("Launch plan - Google Slides")));
  EXPECT_EQ(deck->source, "Google Slides");
  EXPECT_EQ(deck->presentationId, "1AbCdEfGhIjKlMnOpQrStUvWxYz");
  EXPECT_EQ(deck->slideId, "p2");
  EXPECT_EQ(deck->name, "Launch plan");
  // The second thumbnail is the selected one, each after its number.
  EXPECT_EQ(deck->slide, 2);
  EXPECT_EQ(deck->slides, 2);
  ASSERT_EQ(deck->thumbs.size(), 2u);
  EXPECT_EQ(deck->thumbs[0].n, 1);
  EXPECT_FALSE(deck->thumbs[0].words.empty());
  EXPECT_EQ(deck->texts, (QStringList{"Open questions", "Who signs the release"}));
  EXPECT_EQ(deck->title, "Open questions");
  EXPECT_EQ(deck->notes, "Ask the legal team first");
  EXPECT_NEAR(deck->canvas->width(), 640, 1);
  EXPECT_EQ(deck->at(), "Launch plan slide 2 of 2");

  // The thumbnail's words stand for the slide's: its second line sits 160
  // points down the 360 of the slide, left.
  const QJsonObject body = tapAt(onCanvas({0.2, 0.48}));
  const QJsonObject d = body["context"].toObject()["deck"].toObject();
  EXPECT_EQ(d["presentationId"].toString(), "1AbCdEfGhIjKlMnOpQrStUvWxYz");
  EXPECT_EQ(d["slide"].toInt(), 2);
  EXPECT_EQ(d["shape"].toObject()["text"].toString(), "Who signs the release");
  EXPECT_EQ(d["shape"].toObject()["how"].toString(), "the slide's words under the pointer");
}

}  // namespace
