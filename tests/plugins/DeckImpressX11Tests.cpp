// A slide deck in LibreOffice Impress on the test desktop: a deck written by
// the test, made into an .odp by the office suite's own converter, opened in
// Impress and read through the accessibility bus; a kesp tapped over a text
// box names the deck, the slide, its texts and the pointed text, and the
// slide's notes page gives its speaker notes; an Impress that speaks German
// is read the same way. A running slide show, moved on to another slide and
// tapped with the overlay up, names the slide it shows.
#include "kesp/Context.h"
#include "capture/Note.h"
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Defaults.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"
#include "plugins/DeckReaders.h"
#include "plugins/Plugins.h"
#include "support/OverlayKesp.h"
#include "support/SnapSupport.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <deque>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The office suite starts slowly, more so beside other tests.
constexpr auto kConvertLimit = 90s;
constexpr auto kImpressLimit = 90s;

const char kFlatDeck[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="First">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Roadmap Alpha</text:p></draw:text-box></draw:frame>
   <draw:frame svg:x="2cm" svg:y="7cm" svg:width="20cm" svg:height="5cm"><draw:text-box><text:p>Ship the login page</text:p></draw:text-box></draw:frame>
   <presentation:notes>
    <draw:frame presentation:class="notes" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="10cm"><draw:text-box><text:p>Say hello first</text:p></draw:text-box></draw:frame>
   </presentation:notes>
  </draw:page>
  <draw:page draw:name="Second">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Budget Beta</text:p></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
)";

// The slide show's window of the Impress `pid`: the window that covers the
// whole display and names no file.
std::optional<platform::WindowInfo> impressShowWindow(std::int32_t pid) {
  const std::vector<platform::DisplayInfo> displays = platform::Windows::shared().displays();
  if (displays.empty()) return std::nullopt;
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.ownerPid != pid || !w.bounds || w.title.contains(QStringLiteral("deck.odp"))) continue;
    if (*w.bounds == displays.front().frame) return w;
  }
  return std::nullopt;
}

// One Impress for the whole test program: it takes long to start. It is
// stopped when the program's tests end.
struct Impress {
  QTemporaryDir dir;
  QString deck;
  std::unique_ptr<testx11::Child> child;
  std::optional<platform::RunningApp> app;
  std::optional<platform::WindowInfo> window;
  QString error;
};

Impress*& impressSlot() {
  static Impress* slot = nullptr;
  return slot;
}

struct ImpressStopper : ::testing::Environment {
  void TearDown() override {
    delete impressSlot();
    impressSlot() = nullptr;
  }
};
const ::testing::Environment* const kImpressStopper = ::testing::AddGlobalTestEnvironment(new ImpressStopper);

// The program's texts in the language of `locale` (empty: as the system has
// them). With `show` the deck opens as a running slide show.
Impress* impress(const QString& locale = {}, bool show = false) {
  if (impressSlot()) return impressSlot();
  impressSlot() = [&locale, show] {
    auto* i = new Impress;
    QString error;
    testx11::Session* session = testx11::Session::shared(true, &error);
    if (!session) {
      i->error = QStringLiteral("no test desktop: ") + error;
      return i;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty()) {
      i->error = QStringLiteral("LibreOffice is not installed");
      return i;
    }
    const QString profile = QUrl::fromLocalFile(i->dir.filePath(QStringLiteral("profile"))).toString();
    QFile flat(i->dir.filePath(QStringLiteral("deck.fodp")));
    if (!flat.open(QIODevice::WriteOnly) || flat.write(kFlatDeck) < 0) return i;
    flat.close();
    QProcess convert;
    convert.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    convert.start(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=") + profile, "--headless",
                                              "--convert-to", "odp", "--outdir", i->dir.path(), flat.fileName()});
    if (!convert.waitForFinished(static_cast<int>(std::chrono::milliseconds(kConvertLimit).count()))) {
      convert.kill();
      convert.waitForFinished();
      i->error = QStringLiteral("the converter did not finish");
      return i;
    }
    i->deck = i->dir.filePath(QStringLiteral("deck.odp"));
    if (!QFile::exists(i->deck)) {
      i->error = QStringLiteral("the converter made no deck");
      return i;
    }
    i->child = std::make_unique<testx11::Child>(
        QStringLiteral("soffice"),
        QStringList{QStringLiteral("-env:UserInstallation=") + profile, show ? "--show" : "--impress", "--nologo",
                    "--norestore", "--nodefault", i->deck},
        session->environment() + QStringList{"SAL_USE_VCLPLUGIN=gtk3", "NO_AT_BRIDGE=0", "GTK_MODULES=gail:atk-bridge"} +
            (locale.isEmpty() ? QStringList() : QStringList{"LC_ALL=" + locale}));
    // Ready once its window is listed and its editing view is on the bus.
    testx11::waitUntil(
        [&] {
          for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
            if (!w.title.contains(QStringLiteral("deck.odp")) || !w.ownerPid) continue;
            i->app = platform::Apps::shared().application(*w.ownerPid);
            i->window = w;
          }
          if (!i->app) return false;
          if (show) return static_cast<bool>(impressShowWindow(i->app->pid));
          const std::optional<DeckInfo> d = impressDeck(platform::ax::applicationElement(i->app->pid));
          return d && d->canvas && !d->texts.isEmpty();
        },
        kImpressLimit);
    if (!i->app) i->error = QStringLiteral("Impress showed no window");
    return i;
  }();
  return impressSlot();
}

// The first element of the application's window, breadth first, that
// `match` accepts.
AXElement impressFind(const AXElement& axApp, const std::function<bool(const AXElement&)>& match) {
  std::deque<AXElement> queue{pageWindow(axApp)};
  for (int visited = 0; !queue.empty() && visited < 6000; ++visited) {
    const AXElement e = queue.front();
    queue.pop_front();
    if (match(e)) return e;
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return {};
}

// The item `item` of the menu `menu`.
AXElement impressMenuItem(const AXElement& axApp, const QString& menu, const QString& item) {
  return impressFind(axApp, [&](const AXElement& e) {
    return axString(e, platform::ax::kRole) == QStringLiteral("AXMenuItem") &&
           axString(e, platform::ax::kTitle) == item && axString(axParent(e), platform::ax::kTitle) == menu;
  });
}

// Whether the window shows a text equal to `text` (its status bar's).
bool impressShows(const Impress& i, const QString& text) {
  return static_cast<bool>(impressFind(platform::ax::applicationElement(i.app->pid), [&](const AXElement& e) {
    return axString(e, platform::ax::kValue) == text;
  }));
}

// A snapshot of `app` finished as a tap finishes it, once its look-up read
// the deck as `read` wants it. Each question the look-up asks the office
// suite is bounded, and on a crowded machine one may run out of time and
// leave a part of the deck out: the person then taps again, and so does the
// test. The last snapshot taken, whatever it read.
std::shared_ptr<Snap> deckSnap(const platform::RunningApp& app, std::optional<platform::WindowId> window,
                               bool deviceShot, const std::function<bool(const DeckInfo&)>& read) {
  std::shared_ptr<Snap> snap;
  testx11::waitUntil(
      [&] {
        snap = Snap::make(app, window);
        return testx11::finishSnap(snap, deviceShot, 30s) && snap->deck && read(*snap->deck);
      },
      kImpressLimit);
  return snap;
}

// The texts that tell a language's Impress: its status bar's slide text, and
// the menu item that shows a slide's notes page.
struct ImpressLanguage {
  QString locale;
  QString statusText;
  QString viewMenu;
  QString notesItem;
};

class DeckImpress : public testing::Test {
 protected:
  void start(const ImpressLanguage& language, bool show = false) {
    Impress* i = impress(language.locale, show);
    if (!i->error.isEmpty()) GTEST_SKIP() << i->error.toStdString();
    ASSERT_TRUE(i->app && i->window);
    Defaults::setStandard(&store);
    Plugin::registerDefaults();
  }
  void TearDown() override { Defaults::setStandard(nullptr); }
  // The look-up, a kesp tapped over a text box, and the notes page.
  void readTheDeck(const ImpressLanguage& language);
  QTemporaryDir home;
  Defaults store{home.filePath(QStringLiteral("defaults.json"))};
};

// (One test per language: CTest runs each test in a program of its own, and
// Impress is slow to start.)
TEST_F(DeckImpress, TheLookUpReadsTheDeckAndAKespTappedOverATextBoxNamesItsText) {
  const ImpressLanguage english{{}, QStringLiteral("Slide 1 of 2"), QStringLiteral("View"), QStringLiteral("Notes")};
  ASSERT_NO_FATAL_FAILURE(start(english));
  if (IsSkipped()) return;
  readTheDeck(english);
}

TEST_F(DeckImpress, AGermanImpressIsReadTheSameWay) {
  const ImpressLanguage german{QStringLiteral("de_DE.UTF-8"), QStringLiteral("Folie 1 von 2"), QStringLiteral("Ansicht"),
                               QStringLiteral("Notizen")};
  ASSERT_NO_FATAL_FAILURE(start(german));
  if (IsSkipped()) return;
  // Without the German texts installed the program speaks English.
  if (!impressShows(*impress(), german.statusText)) GTEST_SKIP() << "LibreOffice's German texts are not installed";
  readTheDeck(german);
}

// A running slide show: the kesp's window is the show's, whether it comes
// from under the pointer or the application in front, and the application
// keeps its own name (the show's window alone names no desktop entry).
TEST_F(DeckImpress, ARunningSlideShowIsTheKespsWindowAndImpressItsApplication) {
  ASSERT_NO_FATAL_FAILURE(start({}, true));
  if (IsSkipped()) return;
  Impress& i = *impress();
  const std::optional<platform::WindowInfo> show = impressShowWindow(i.app->pid);
  ASSERT_TRUE(show);
  const QPointF middle = show->bounds->center();
  std::optional<platform::WindowInfo> under;
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.onScreen && w.bounds && w.bounds->contains(middle)) {
      under = w;
      break;
    }
  }
  ASSERT_TRUE(under);
  EXPECT_EQ(under->id, show->id) << "the show lies in front";
  const std::optional<platform::RunningApp> app = platform::Apps::shared().application(*under->ownerPid);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "LibreOffice Impress");
  // The window manager gives the show its focus a moment after it maps.
  std::optional<platform::RunningApp> front;
  testx11::waitUntil([&] {
    front = platform::Apps::shared().frontmost();
    return front && front->name == "LibreOffice Impress";
  });
  ASSERT_TRUE(front);
  EXPECT_EQ(front->name, "LibreOffice Impress");

  struct Way {
    const char* name;
    std::optional<platform::WindowId> window;
  };
  for (const Way& way : {Way{"the window under the pointer", under->id}, Way{"the application in front", std::nullopt}}) {
    SCOPED_TRACE(way.name);
    auto snap = deckSnap(*app, way.window, false, [](const DeckInfo& d) { return d.canvas && !d.texts.isEmpty(); });
    EXPECT_EQ(snap->appName, "LibreOffice Impress");
    EXPECT_EQ(snap->windowID, show->id);
    EXPECT_EQ(snap->frame, *show->bounds);
    EXPECT_EQ(snap->imageFrame, *show->bounds);
    ASSERT_TRUE(snap->deck);
    EXPECT_EQ(snap->deck->slide, 1);
    // The show draws the slide over its whole window: that is the slide's
    // place, whatever places the show gives its shapes.
    ASSERT_TRUE(snap->deck->canvas);
    EXPECT_TRUE(show->bounds->adjusted(-1, -1, 1, 1).contains(*snap->deck->canvas)) << snap->deck->canvas->x();
    EXPECT_GT(snap->deck->canvas->width(), show->bounds->width() - 3);
    EXPECT_GT(snap->deck->canvas->height(), show->bounds->height() - 3);
    EXPECT_EQ(snap->deck->texts, (QStringList{"Roadmap Alpha", "Ship the login page"}));
    EXPECT_EQ(snap->deck->title, "Roadmap Alpha");
  }
}

// A running slide show moved on to its second slide, tapped with the
// overlay up as a person taps: the kesp names the slide the show shows, its
// words, and the text box pointed at where the show draws it.
TEST_F(DeckImpress, ASlideShowMovedOnIsReadFromTheShowItselfThroughTheOverlay) {
  ASSERT_NO_FATAL_FAILURE(start({}, true));
  if (IsSkipped()) return;
  Impress& i = *impress();
  const std::optional<platform::WindowInfo> show = impressShowWindow(i.app->pid);
  ASSERT_TRUE(show);
  const QRectF bounds = *show->bounds;
  ASSERT_TRUE(testx11::waitUntil([&] {
    const std::optional<platform::RunningApp> front = platform::Apps::shared().frontmost();
    return front && front->pid == i.app->pid;
  }));
  const auto shown = [&] { return platform::Screenshots::shared().shootRect(bounds).image; };
  // The show has drawn its first slide once its picture stays the same: the
  // slide in the middle, and black where it leaves the screen (the slide's
  // shape differs from the screen's).
  const auto settled = [&](const std::function<bool(const QImage&)>& wanted) {
    QImage last;
    const bool done = testx11::waitUntil(
        [&] {
          const QImage now = shown();
          const bool still = !now.isNull() && now == last && wanted(now);
          last = now;
          return still;
        },
        30s);
    return done ? last : QImage();
  };
  const QImage first = settled([&](const QImage& now) { 
    return now.pixelColor(now.rect().center()) != QColor(Qt::black) && now.pixelColor(2, 2) == QColor(Qt::black);
  });
  ASSERT_FALSE(first.isNull()) << "the show drew no slide";
  ASSERT_TRUE(testx11::runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Right")}));
  ASSERT_FALSE(settled([&](const QImage& now) { return now != first; }).isNull()) << "the show did not move on";

  // The tap: on the slide's title, the first blue box down the slide's left part.
  const QImage moved = shown();
  std::optional<QPointF> title;
  for (int y = 0; y < moved.height() && !title; ++y) {
    const QColor c = moved.pixelColor(moved.width() / 4, y);
    if (c.blue() > c.red() + 40) title = bounds.topLeft() + QPointF(moved.width() / 4.0, y + 20);
  }
  ASSERT_TRUE(title) << "no text box on the slide";
  QTemporaryDir folder;
  QString error;
  const std::optional<testx11::OverlayKesp> kesp =
      testx11::kespThroughOverlay(*testx11::Session::shared(true, &error), *title, folder.path(), &error);
  ASSERT_TRUE(kesp) << error.toStdString();
  EXPECT_EQ(kesp->deck["slide"].toInt(), 2);
  EXPECT_EQ(kesp->deck["slides"].toInt(), 2);
  EXPECT_EQ(kesp->deck["file"].toString(), QFileInfo(i.deck).absoluteFilePath());
  EXPECT_EQ(kesp->deck["title"].toString(), "Budget Beta");
  EXPECT_EQ(kesp->deck["texts"].toArray(), QJsonArray{"Budget Beta"});
  EXPECT_EQ(kesp->deck["shape"].toObject()["text"].toString(), "Budget Beta");
  // The outline lies where the person pointed, not where a shape of the
  // slide the show began with was.
  const QJsonArray outline = kesp->pick["rect"].toArray();
  ASSERT_EQ(outline.size(), 4);
  EXPECT_TRUE(QRectF(outline[0].toDouble(), outline[1].toDouble(), outline[2].toDouble(), outline[3].toDouble())
                  .contains(*title))
      << kesp->pick["element"].toString().toStdString();
}

void DeckImpress::readTheDeck(const ImpressLanguage& language) {
  Impress& i = *impress();
  EXPECT_TRUE(impressShows(i, language.statusText));
  const AXElement axApp = platform::ax::applicationElement(i.app->pid);
  const std::optional<DeckInfo> d = deckLookup(i.app->bundleId, axApp, i.window->title, std::nullopt);
  ASSERT_TRUE(d) << "bundle id " << i.app->bundleId.toStdString();
  EXPECT_EQ(d->source, "LibreOffice");
  EXPECT_EQ(d->via, "accessibility");
  EXPECT_EQ(d->file, QFileInfo(i.deck).absoluteFilePath());
  EXPECT_EQ(d->name, "deck.odp");
  EXPECT_EQ(d->slide, 1);
  EXPECT_EQ(d->slides, 2);
  EXPECT_EQ(d->texts, (QStringList{"Roadmap Alpha", "Ship the login page"}));
  EXPECT_EQ(d->title, "Roadmap Alpha");
  ASSERT_TRUE(d->canvas);
  EXPECT_EQ(d->at(), "deck.odp slide 1 of 2");

  // A kesp tapped over a text box.
  auto snap = deckSnap(*i.app, i.window->id, true, [](const DeckInfo& d) { return d.canvas && d.boxes.size() == 2; });
  ASSERT_TRUE(snap->deck) << "the decks plug-in is on";
  ASSERT_TRUE(snap->deck->canvas);
  ASSERT_EQ(snap->deck->boxes.size(), 2u);

  // The tap: the middle of the second text box on the screen.
  const QRectF canvas = *snap->deck->canvas;
  const QRectF box = snap->deck->boxes[1].rect;
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = QPointF(canvas.left() + box.center().x() * canvas.width(), canvas.top() + box.center().y() * canvas.height());
  NoteInput input;
  input.text = QStringLiteral("Wrong wording");
  input.context = true;
  input.shot = false;
  const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
  EXPECT_EQ(body["area"].toString(), "deck.odp slide 1 of 2");
  const QJsonObject deck = body["context"].toObject()["deck"].toObject();
  EXPECT_EQ(deck["slide"].toInt(), 1);
  EXPECT_EQ(deck["slides"].toInt(), 2);
  EXPECT_EQ(deck["texts"].toArray().size(), 2);
  EXPECT_EQ(deck["shape"].toObject()["text"].toString(), "Ship the login page");
  EXPECT_EQ(deck["shape"].toObject()["how"].toString(), "the slide's words under the pointer");
  EXPECT_EQ(body["context"].toObject()["windowTitle"].toString(), i.window->title);

  // The same slide's notes page, chosen in the View menu, gives its speaker notes.
  const AXElement notesView = impressMenuItem(axApp, language.viewMenu, language.notesItem);
  ASSERT_TRUE(notesView) << "no Notes item in the View menu";
  ASSERT_TRUE(platform::ax::Accessibility::shared().performAction(notesView, platform::ax::kPressAction));
  std::optional<DeckInfo> notes;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        notes = deckLookup(i.app->bundleId, axApp, i.window->title, std::nullopt);
        return notes && notes->notes;
      },
      30s))
      << "no speaker notes were read";
  EXPECT_EQ(notes->notes, "Say hello first");
  EXPECT_EQ(notes->slide, 1);
  EXPECT_EQ(notes->slides, 2);
  // The slide shows there as a picture: no texts, nothing to point at.
  EXPECT_TRUE(notes->texts.isEmpty());
  EXPECT_FALSE(notes->canvas);
  EXPECT_EQ(notes->dict()["notes"].toString(), "Say hello first");
}

}  // namespace
