// The note panel on a real X11 desktop with a window manager: it opens
// beside the test application's button, loads the board program's projects,
// takes typed text and a #tag, makes a new project from its menu, and hands
// over the kesp on Return.
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include "kesp/Context.h"
#include "platform/Accessibility.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"

#include <QImage>

using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 15s;
constexpr auto kReplyLimit = 10s;
const QString kWindowTitle = QStringLiteral("Ostrevin Test Window");
const QPointF kButtonInWindow(200 + 60, 30 + 20);

std::optional<QJsonObject> request(const QString& url, const std::optional<QJsonObject>& body = std::nullopt) {
  QNetworkAccessManager net;
  QNetworkRequest r{QUrl(url)};
  r.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kReplyLimit).count()));
  QNetworkReply* reply;
  if (body) {
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    reply = net.post(r, QJsonDocument(*body).toJson(QJsonDocument::Compact));
  } else {
    reply = net.get(r);
  }
  testx11::waitUntil([&] { return reply->isFinished(); }, kReplyLimit);
  const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
  reply->deleteLater();
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

// The probe's output, kept so that lines may arrive in any order.
struct ProbeLines {
  testx11::Child& probe;
  std::vector<QByteArray> seen;
  std::size_t taken = 0;  // lines before this one were already used
  // The first unused line that begins with `prefix`, waiting for it; empty on time-out.
  QByteArray next(const QByteArray& prefix, std::chrono::milliseconds limit = kStartLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t i = taken; i < seen.size(); ++i)
        if (seen[i].startsWith(prefix)) {
          const QByteArray found = seen[i].mid(prefix.size()).trimmed();
          seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(i));
          return found;
        }
      if (std::chrono::steady_clock::now() >= deadline) return {};
      const QByteArray line = probe.readLine(500ms);
      if (!line.isEmpty()) seen.push_back(line);
    }
  }
  QString errors;
  std::string all() const {
    QFile err(errors);
    err.open(QIODevice::ReadOnly);
    std::string out = err.readAll().right(2000).toStdString() + " | ";
    for (const QByteArray& l : seen) out += l.toStdString() + " | ";
    return out;
  }
};

bool xdotool(const QStringList& args) { return testx11::runTool(QStringLiteral("xdotool"), args); }

TEST(NotePanelX11, OpensBesideTheButtonTakesTextAndTagAndHandsOverOnReturn) {
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  if (!session) GTEST_SKIP() << "no test desktop: " << error.toStdString();
  const QString boardProgram = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board");
  if (!QFile::exists(boardProgram)) GTEST_SKIP() << "the board program is not built";

  QTemporaryDir data, projectDir, config;
  testx11::Child board(boardProgram, {"serve", "--no-open", "--port", "0"}, {"KESP_HOME=" + data.path()});
  const QByteArray listening = board.readLine(kStartLimit);
  const QByteArray prefix = "ostrevin-board listening on ";
  ASSERT_TRUE(listening.startsWith(prefix)) << listening.toStdString();
  const QString base = QString::fromLatin1(listening.mid(prefix.size())).trimmed();
  const QString port = base.section(':', -1);
  const auto added = request(base + "/__notes/projects/add", QJsonObject{{"path", projectDir.path()}, {"name", "Alpha"}});
  ASSERT_TRUE(added && added->value("id").isString());
  const QString alpha = added->value("id").toString();

  testx11::TestApp testApp(*session);
  ASSERT_TRUE(testApp.ready());
  QPointF button;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
          if (w.title == kWindowTitle && w.bounds) {
            button = w.bounds->topLeft() + kButtonInWindow;
            return true;
          }
        return false;
      },
      kStartLimit));

  testx11::Child probe(QStringLiteral(OSTREVIN_NOTEPANEL_PROBE),
                       {QStringLiteral("%1,%2").arg(button.x()).arg(button.y()), "Test App · Ostrevin Test Window",
                        projectDir.path()},
                       session->environment() + QStringList{"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                                            "QT_ACCESSIBILITY=1", "KESP_BOARD_PORT=" + port,
                                                            "KESP_HOME=" + data.path(),
                                                            "XDG_CONFIG_HOME=" + config.path()},
                       config.filePath("probe.err"));
  ASSERT_TRUE(probe.started());
  ProbeLines lines{probe, {}, 0, config.filePath("probe.err")};
  // The board's guess for a capture with no address or folder is its only project.
  EXPECT_EQ(lines.next("project="), alpha.toUtf8()) << lines.all();
  const QList<QByteArray> geometry = lines.next("ready ").split(' ');
  ASSERT_EQ(geometry.size(), 4) << lines.all();
  EXPECT_NEAR(geometry[0].toInt(), button.x() + 18, 2) << "18 right of the button";
  EXPECT_NEAR(geometry[1].toInt(), button.y() + 18, 40) << "just below the button";
  EXPECT_EQ(geometry[2].toInt(), 620);
  EXPECT_EQ(geometry[3].toInt(), 224);
  // No compositing manager runs here: the panel's rounded corners show what
  // lies beneath (the test window), not black squares.
  EXPECT_TRUE(testx11::waitUntil([&] {
    const QImage corner =
        platform::Screenshots::shared().shootRect(QRectF(geometry[0].toInt(), geometry[1].toInt(), 3, 3)).image;
    return !corner.isNull() && corner.pixelColor(1, 1).lightness() > 100;
  })) << "a black corner";

  // Assistive software finds the panel's controls by their names.
  const QPointF saveCentre(geometry[0].toInt() + 542 + 32, geometry[1].toInt() + 184 + 13);
  QString saveLabel;
  EXPECT_TRUE(testx11::waitUntil(
      [&] {
        const AXElement app = platform::ax::applicationElement(static_cast<std::int32_t>(probe.pid()));
        const AXElement at = app ? platform::ax::elementAtPosition(app, saveCentre) : AXElement();
        saveLabel = at ? axLabel(at) : QString();
        return saveLabel.startsWith("AXButton 'Save");
      },
      kStartLimit))
      << saveLabel.toStdString();

  // A new project from the project menu: named in its field, made by the board.
  probe.write("new-project\n");
  ASSERT_TRUE(xdotool({"sleep", "0.3", "type", "--delay", "20", "Field Notes"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  const QByteArray made = lines.next("project=");
  EXPECT_FALSE(made.isEmpty());
  EXPECT_NE(made, alpha.toUtf8());
  const auto listed = request(base + "/__notes/projects");
  ASSERT_TRUE(listed);
  bool found = false;
  for (const auto& p : listed->value("projects").toArray())
    if (p.toObject().value("id").toString().toUtf8() == made) found = p.toObject().value("name").toString() == "Field Notes";
  EXPECT_TRUE(found) << QJsonDocument(*listed).toJson().toStdString();

  // The text takes the keys; a typed #bug chooses the tag; Return hands over.
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "The button is #bug green"}));
  probe.write("tag\n");
  EXPECT_EQ(lines.next("tag "), QByteArray("bug"));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  const QByteArray saved = lines.next("saved ");
  ASSERT_FALSE(saved.isEmpty());
  const QJsonObject input = QJsonDocument::fromJson(saved).object();
  EXPECT_EQ(input["text"].toString(), "The button is #bug green");
  EXPECT_EQ(input["tag"].toString(), "bug");
  EXPECT_EQ(input["project"].toString().toUtf8(), made);
  EXPECT_EQ(input["status"].toString(), "todo");
  EXPECT_TRUE(input["shot"].toBool());
}

}  // namespace

namespace {

// The board program with one project "Alpha" in `projectDir`.
struct Board {
  explicit Board(const QString& data, const QString& projectDir)
      : child(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"), {"serve", "--no-open", "--port", "0"},
              {"KESP_HOME=" + data}) {
    const QByteArray listening = child.readLine(kStartLimit);
    const QByteArray prefix = "ostrevin-board listening on ";
    if (!listening.startsWith(prefix)) return;
    base = QString::fromLatin1(listening.mid(prefix.size())).trimmed();
    const auto added = request(base + "/__notes/projects/add", QJsonObject{{"path", projectDir}, {"name", "Alpha"}});
    if (added) id = added->value("id").toString();
  }
  QString port() const { return base.section(':', -1); }
  testx11::Child child;
  QString base;
  QString id;
};

TEST(NotePanelX11, ShowsThePickedButtonAndHandsOverPriorityBacklogAndAttachTarget) {
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  if (!session) GTEST_SKIP() << "no test desktop: " << error.toStdString();
  if (!QFile::exists(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board")))
    GTEST_SKIP() << "the board program is not built";
  QTemporaryDir data, projectDir, config;
  Board board(data.path(), projectDir.path());
  ASSERT_FALSE(board.id.isEmpty());
  for (const char* text : {"First kesp", "Second kesp"})
    ASSERT_TRUE(request(board.base + "/__notes/p/" + board.id, QJsonObject{{"text", text}}));

  testx11::TestApp testApp(*session);
  ASSERT_TRUE(testApp.ready());
  // The button as Accessibility names it.
  const qint64 pid = testApp.pid();
  AXElement button;
  QPointF windowOrigin;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
          if (w.title == kWindowTitle && w.bounds) windowOrigin = w.bounds->topLeft();
        if (windowOrigin.isNull()) return false;
        const AXElement app = platform::ax::applicationElement(static_cast<std::int32_t>(pid));
        button = app ? platform::ax::elementAtPosition(app, windowOrigin + kButtonInWindow) : AXElement();
        return button && axLabel(button).contains("Press Me");
      },
      kStartLimit));
  const QString element = axLabel(button);
  const std::optional<QRectF> frame = axFrame(button);
  ASSERT_TRUE(frame);
  const QString pickArg = QStringLiteral("%1|%2,%3,%4,%5")
                              .arg(element)
                              .arg(frame->x())
                              .arg(frame->y())
                              .arg(frame->width())
                              .arg(frame->height());
  const QStringList env = session->environment() + QStringList{"QT_QPA_PLATFORM=xcb", "KESP_BOARD_PORT=" + board.port(),
                                                              "KESP_HOME=" + data.path(),
                                                              "XDG_CONFIG_HOME=" + config.path()};
  const QString at = QStringLiteral("%1,%2").arg(frame->center().x()).arg(frame->center().y());
  {
    testx11::Child probe(QStringLiteral(OSTREVIN_NOTEPANEL_PROBE),
                         {at, "Test App", projectDir.path(), pickArg}, env, config.filePath("probe.err"));
    ProbeLines lines{probe, {}, 0, config.filePath("probe.err")};
    ASSERT_EQ(lines.next("project="), board.id.toUtf8()) << lines.all();
    ASSERT_FALSE(lines.next("ready ").isEmpty()) << lines.all();

    // The row: folded at first; "show" unfolds it with the marked picture.
    probe.write("fold\n");
    const QList<QByteArray> fold = lines.next("fold ").split(' ');
    ASSERT_GE(fold.size(), 3) << lines.all();
    EXPECT_EQ(fold.mid(2).join(' '), "Pointed at button 'Press Me'");
    ASSERT_TRUE(xdotool({"mousemove", fold[0], fold[1], "click", "1"}));
    const QString thumbPath = config.filePath("thumb.png");
    ASSERT_TRUE(testx11::waitUntil(
        [&] {
          probe.write(("thumb " + thumbPath + "\n").toUtf8());
          return lines.next("thumb ", 2s).startsWith("saved");
        },
        kStartLimit))
        << lines.all();
    const QImage thumb(thumbPath);
    ASSERT_FALSE(thumb.isNull());
    int marked = 0;
    for (int y = 0; y < thumb.height(); ++y)
      for (int x = 0; x < thumb.width(); ++x) {
        const QColor c = thumb.pixelColor(x, y);
        if (c.blue() > 120 && c.blue() > c.red() + 50 && c.blue() > c.green() + 30) ++marked;
      }
    EXPECT_GT(marked, 20) << "the pick's outline in the picture";

    // Priority from its menu by digit, Backlog by its key; Return hands both over.
    probe.write("prio-menu\n");
    ASSERT_TRUE(xdotool({"sleep", "0.5", "key", "2"}));
    ASSERT_TRUE(xdotool({"sleep", "0.3", "key", "ctrl+b"}));
    probe.write("state\n");
    EXPECT_EQ(lines.next("state "), QByteArray("priority=2 status=backlog save=Save attach=0")) << lines.all();
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "Too green"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    const QJsonObject input = QJsonDocument::fromJson(lines.next("saved ")).object();
    EXPECT_EQ(input["text"].toString(), "Too green");
    EXPECT_EQ(input["priority"].toInt(), 2);
    EXPECT_EQ(input["status"].toString(), "backlog");
    EXPECT_FALSE(input.contains("attachTo"));
  }
  {
    // Attaching to the newest kesp of the project from the attach menu.
    testx11::Child probe(QStringLiteral(OSTREVIN_NOTEPANEL_PROBE), {at, "Test App", projectDir.path()}, env,
                         config.filePath("probe.err"));
    ProbeLines lines{probe, {}, 0, config.filePath("probe.err")};
    ASSERT_EQ(lines.next("project="), board.id.toUtf8()) << lines.all();
    ASSERT_FALSE(lines.next("ready ").isEmpty());
    probe.write("attach-menu\n");
    ASSERT_TRUE(xdotool({"sleep", "1", "key", "Down", "sleep", "0.2", "key", "Return"}));
    probe.write("state\n");
    EXPECT_EQ(lines.next("state "), QByteArray("priority=0 status=todo save=Attach attach=2")) << lines.all();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    const QJsonObject input = QJsonDocument::fromJson(lines.next("saved ")).object();
    EXPECT_EQ(input["attachTo"].toInt(), 2);
    EXPECT_EQ(input["text"].toString(), "");
    EXPECT_EQ(input["project"].toString(), board.id);
  }
}

}  // namespace

namespace {

// A finished talk in the panel on a real desktop: the strip opens under the
// pointer, and after each click on its "show" or "hide" the note's text
// keeps the keyboard; a moment's words take typed keys, a close-up opens the
// frame viewer above the panel with the keyboard, arrows step through the
// frames, Escape closes the viewer without touching the kesp, and Return
// hands the talk over with the edit.
TEST(NotePanelX11, AFinishedTalkShowsItsStripAndFramesAndGoesWithTheKesp) {
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  if (!session) GTEST_SKIP() << "no test desktop: " << error.toStdString();
  if (!QFile::exists(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board")))
    GTEST_SKIP() << "the board program is not built";
  QTemporaryDir data, projectDir, config;
  Board board(data.path(), projectDir.path());
  ASSERT_FALSE(board.id.isEmpty());
  const QStringList env = session->environment() + QStringList{"QT_QPA_PLATFORM=xcb", "KESP_BOARD_PORT=" + board.port(),
                                                              "KESP_HOME=" + data.path(),
                                                              "XDG_CONFIG_HOME=" + config.path()};
  testx11::Child probe(QStringLiteral(OSTREVIN_NOTEPANEL_PROBE), {"120,80", "Test App", projectDir.path()}, env,
                       config.filePath("probe.err"));
  ProbeLines lines{probe, {}, 0, config.filePath("probe.err")};
  ASSERT_EQ(lines.next("project="), board.id.toUtf8()) << lines.all();
  ASSERT_FALSE(lines.next("ready ").isEmpty()) << lines.all();

  probe.write("talk\n");
  const QList<QByteArray> head = lines.next("talk ").split(' ');
  ASSERT_EQ(head.size(), 2) << lines.all();
  // The moments' "show", "hide" and "show" again: after each click, which
  // is on no text field, a key typed lands in the note's text.
  QByteArray note, typed;
  for (const char* click : {"show", "hide", "show"}) {
    SCOPED_TRACE(click);
    ASSERT_TRUE(xdotool({"mousemove", head[0], head[1], "click", "1"}));
    typed += 'k';
    ASSERT_TRUE(xdotool({"type", "k"}));
    EXPECT_TRUE(testx11::waitUntil(
        [&] {
          probe.write("note\n");
          return (note = lines.next("note ", 2s)) == typed;
        },
        kStartLimit))
        << "the note holds '" << note.toStdString() << "'";
  }
  QList<QByteArray> words;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        probe.write("words 0\n");
        words = lines.next("words ", 2s).split(' ');
        return words.size() == 2;
      },
      kStartLimit))
      << lines.all();

  // The words of the first moment, corrected in place.
  ASSERT_TRUE(xdotool({"mousemove", words[0], words[1], "click", "1", "sleep", "0.2", "key", "ctrl+End"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", " at all"}));

  // The second moment's close-up opens the viewer on its first frame (the third).
  probe.write("close-up 1\n");
  const QList<QByteArray> closeUp = lines.next("close-up ").split(' ');
  ASSERT_EQ(closeUp.size(), 2) << lines.all();
  ASSERT_TRUE(xdotool({"mousemove", closeUp[0], closeUp[1], "click", "1"}));
  // The keys reach the probe through the X server, its questions through its
  // input: an answer may come before the last key is handled.
  QByteArray viewer;
  const auto viewerShows = [&](const char* state) {
    return testx11::waitUntil(
        [&] {
          probe.write("viewer\n");
          return (viewer = lines.next("viewer ", 2s)) == state;
        },
        kStartLimit);
  };
  ASSERT_TRUE(viewerShows("open=1 i=2 active=1 panel-active=0")) << lines.all();
  ASSERT_TRUE(xdotool({"key", "Right", "sleep", "0.2", "key", "Right"}));
  EXPECT_TRUE(viewerShows("open=1 i=0 active=1 panel-active=0")) << "on from the last is the first: " << viewer.toStdString();

  // Escape closes the viewer alone; the panel is key again and keeps the kesp.
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(viewerShows("open=0 i=-1 active=0 panel-active=1")) << lines.all();
  ASSERT_TRUE(xdotool({"key", "Return"}));
  const QJsonObject input = QJsonDocument::fromJson(lines.next("saved ")).object();
  EXPECT_EQ(input["moments"].toInt(), 3) << lines.all();
  EXPECT_EQ(input["keep"].toInt(), 4);
  EXPECT_EQ(input["edited"].toString(), "this button does nothing at all");
  EXPECT_EQ(input["project"].toString(), board.id);
}

}  // namespace

// No compositing manager runs here: the note panel and the bar a save brings
// up are cut to their rounded cards, so that outside each corner the screen
// beneath shows (a light grey desktop), not black.
TEST(NotePanelX11, RoundedWindowsShowTheScreenBeneathTheirCorners) {
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  if (!session) GTEST_SKIP() << "no test desktop: " << error.toStdString();
  ASSERT_TRUE(testx11::runTool(QStringLiteral("xsetroot"), {"-solid", "#c0c0c0"}));
  QTemporaryDir config;
  testx11::Child probe(QStringLiteral(OSTREVIN_NOTEPANEL_PROBE), {QStringLiteral("300,250"), "Corners"},
                       session->environment() + QStringList{"QT_QPA_PLATFORM=xcb", "KESP_BOARD_PORT=9",
                                                            "XDG_CONFIG_HOME=" + config.path()},
                       config.filePath("probe.err"));
  ASSERT_TRUE(probe.started());
  ProbeLines lines{probe, {}, 0, config.filePath("probe.err")};
  const auto rectOf = [](const QByteArray& line) {
    const QList<QByteArray> g = line.split(' ');
    return g.size() == 4 ? QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()) : QRect();
  };
  // Each corner pixel of the window shows the desktop, and nothing near a
  // corner is dark: neither a square corner nor the half-clear pixels of the
  // card's rounded edge show black. The top edge's middle shows the card.
  const auto cornersShowTheDesktop = [](const QRect& w) {
    const QImage shot = platform::Screenshots::shared().shootRect(QRectF(w)).image;
    if (shot.isNull()) return false;
    constexpr int kNear = 8;
    for (const QPoint c : {QPoint(0, 0), QPoint(shot.width() - kNear, 0), QPoint(0, shot.height() - kNear),
                           QPoint(shot.width() - kNear, shot.height() - kNear)}) {
      for (int y = 0; y < kNear; ++y)
        for (int x = 0; x < kNear; ++x)
          if (shot.pixelColor(c + QPoint(x, y)).lightness() < 150) return false;
    }
    for (const QPoint c : {QPoint(0, 0), QPoint(shot.width() - 1, 0), QPoint(0, shot.height() - 1),
                           QPoint(shot.width() - 1, shot.height() - 1)})
      if (shot.pixelColor(c) != QColor(0xc0, 0xc0, 0xc0)) return false;
    return shot.pixelColor(shot.width() / 2, 2) != QColor(0xc0, 0xc0, 0xc0);
  };
  const QRect panel = rectOf(lines.next("ready "));
  ASSERT_FALSE(panel.isEmpty()) << lines.all();
  EXPECT_TRUE(testx11::waitUntil([&] { return cornersShowTheDesktop(panel); })) << "the note panel's corners";
  probe.write("save-bar\n");
  const QRect bar = rectOf(lines.next("save-bar "));
  ASSERT_FALSE(bar.isEmpty()) << lines.all();
  EXPECT_TRUE(testx11::waitUntil([&] { return cornersShowTheDesktop(bar); })) << "the save bar's corners";
  probe.write("quit\n");
}
