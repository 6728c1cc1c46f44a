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

#include "platform/Windows.h"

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
                       session->environment() + QStringList{"QT_QPA_PLATFORM=xcb", "KESP_BOARD_PORT=" + port,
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
