// Reports about ostrevin: the version line, the masked log tail, the
// feedback project's retries, and the report area that shows it all.
#include "boardhost/Report.h"
#include "notepanel/ReportArea.h"
#include "platform/Defaults.h"
#include "platform/fake/ManualScheduler.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QApplication>

#include <atomic>
#include <cstdlib>

namespace {

// The version line takes NAME and VERSION_ID from text like this, not PRETTY_NAME: the cases below
// expect "Debian GNU/Linux 12", without the "(bookworm)" that PRETTY_NAME carries.
const QString kDebian = QStringLiteral(
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");

TEST(ReportVersionLine, LinuxFormFromItsParts) {
  struct Case {
    const char* name;
    QString version, osRelease, kernel, session, desktop, expected;
  };
  // An empty field stands for a part that could not be found, and its words and punctuation must
  // go with it: without a kernel there are no round brackets, without a session there is no
  // trailing comma. A desktop list is joined with slashes, so "ubuntu:GNOME" becomes
  // "ubuntu/GNOME".
  const Case cases[] = {
      {"everything known", "0.1.0", kDebian, "6.1.0-18-amd64", "x11", "GNOME",
       "ostrevin 0.1.0, Debian GNU/Linux 12 (Linux 6.1.0-18-amd64), X11 GNOME"},
      {"no version: a dev build", "", kDebian, "6.1.0", "", "", "ostrevin dev build, Debian GNU/Linux 12 (Linux 6.1.0)"},
      {"no os-release", "0.2", "", "6.1.0", "wayland", "", "ostrevin 0.2, Linux (Linux 6.1.0), Wayland"},
      {"a rolling distribution without a version", "0.2", "NAME=Arch Linux\nID=arch\n", "6.6.1-arch1", "x11",
       "XFCE", "ostrevin 0.2, Arch Linux (Linux 6.6.1-arch1), X11 XFCE"},
      {"single quotes and a desktop list", "1.0", "NAME='Ubuntu'\nVERSION_ID='24.04'\n", "", "x11", "ubuntu:GNOME",
       "ostrevin 1.0, Ubuntu 24.04, X11 ubuntu/GNOME"},
      {"control characters in the file never reach the line", "1.0", "NAME=\"Evil\x1b[2J\"\n", "", "", "",
       "ostrevin 1.0, Evil[2J"},
  };
  for (const Case& c : cases) {
    // The cases share one expectation line, so the trace is what tells a failure in one row from a
    // failure in another.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KespReport::versionLineFrom(c.version, c.osRelease, c.kernel, c.session, c.desktop), c.expected);
  }
  // This call reads the machine it runs on, so just the start of the line can be fixed. It also
  // ties the test to the build's version: raising the version means changing this text.
  EXPECT_TRUE(KespReport::versionLine().startsWith("ostrevin 0.1.0, "));
}

// The home folder is passed in, so the result does not depend on who runs the test. Rows that must
// come out unchanged matter as much as the masked ones, since a pattern that is too wide would eat
// useful log text.
TEST(ReportLogTail, SecretsAddressesAndTheHomeFolderAreMasked) {
  const QString home = QStringLiteral("/home/ada");
  // The name before a secret stays and its value goes, up to the next delimiter: "&next=board" and
  // the closing JSON quote survive. The home folder must match as a whole folder name, so a longer
  // name that begins with the same letters is left alone.
  const std::pair<QString, QString> cases[] = {
      {"opened kesp://auth?token=abc.DEF-123&next=board", "opened kesp://auth?token=[masked]&next=board"},
      {"join vesk://join?invite=Zx81Q", "join vesk://join?invite=[masked]"},
      {"reply {\"token\":\"s3cr3t\",\"ok\":true}", "reply {\"token\":\"[masked]\",\"ok\":true}"},
      {"Authorization: Bearer eyJhbGciOi.J9", "Authorization: Bearer [masked]"},
      {"signed in as ada.lovelace+dev@example.co.uk", "signed in as [e-mail]"},
      {"serving /home/ada/project on port 7790", "serving ~/project on port 7790"},
      {"other folder /home/adam stays", "other folder /home/adam stays"},
      {"password = hunter2", "password = [masked]"},
      {"board exited with code 1 after 2 restarts", "board exited with code 1 after 2 restarts"},
  };
  for (const auto& [line, masked] : cases) EXPECT_EQ(KespReport::maskLogLine(line, home), masked) << line.toStdString();
}

TEST(ReportLogTail, LastLinesOfTheLogsEndWithoutBlankOrCutLines) {
  QTemporaryDir dir;
  const QString path = dir.filePath("board.log");
  EXPECT_TRUE(KespReport::logTailOf(path, 200, "/home/ada").isEmpty()) << "a missing log gives no lines";

  // ASSERT_TRUE needs a function that returns void, which this lambda does. When it fails it
  // leaves the lambda alone, and the test goes on.
  auto write = [&](const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  write("first\n\n\nsecond /home/ada/x\nthird\n");
  // The tail is masked as well as cut: the home folder in the second line comes back as "~".
  // Asking for more lines than there are, as the next check does, gives what exists without the
  // blank ones.
  EXPECT_EQ(KespReport::logTailOf(path, 2, "/home/ada"), QStringList({"second ~/x", "third"}));
  EXPECT_EQ(KespReport::logTailOf(path, 200, "/home/ada"), QStringList({"first", "second ~/x", "third"}));

  // Exactly the bytes read: the first line stays; one byte more and it may be cut, so it goes.
  QByteArray exact = "head\n" + QByteArray(KespReport::kLogTailBytes - 10, 'x') + "\ntail\n";
  // The parts add up to 5 + (kLogTailBytes - 10) + 6 = kLogTailBytes + 1 bytes. The resize
  // therefore drops the final newline and leaves a file of exactly kLogTailBytes that ends in
  // "tail".
  exact.resize(KespReport::kLogTailBytes);
  write(exact);
  EXPECT_EQ(KespReport::logTailOf(path, 1000, {}).front(), "head");
  // The last kLogTailBytes of this file start at "head", which looks like a whole line but is the
  // rest of "hhead". The reader cannot tell the two apart, so it has to drop the first line
  // whenever the file is longer than what it reads.
  write("h" + exact);
  EXPECT_NE(KespReport::logTailOf(path, 1000, {}).front().left(4), "head");
}

TEST(ReportFeedback, EnsureRetriesUntilTheBoardAnswersAndLogsOnce) {
  QTemporaryDir dir;
  const QString log = dir.filePath("board.log");
  ::setenv("KESP_LOG_FILE", log.toLocal8Bit().constData(), 1);
  Defaults defaults(dir.filePath("defaults.json"));
  // The standard defaults are a plain pointer to this local object, so it is set back to null
  // below before the first ASSERT that could end the test early.
  Defaults::setStandard(&defaults);
  std::atomic<int> asked{0};
  testsupport::LoopbackServer board([&](const testsupport::SeenRequest&) {
    // The first two requests get 503 and the third gets the real answer, which makes three
    // requests the exact number to expect.
    if (++asked < 3) return testsupport::CannedReply{503, "application/json", R"({"error":"starting"})"};
    return testsupport::CannedReply{200, "application/json", R"({"shared":false})"};
  });
  ::setenv("KESP_BOARD_PORT", std::to_string(board.port()).c_str(), 1);
  // Time moves on this clock when the test advances it, so the retry delays pass without real
  // waiting.
  platform::fake::ScopedManualScheduler clock;
  int calls = 0;
  std::optional<QJsonObject> reply;
  KespReport::ensure(10, [&](const Result<QJsonObject>& r) {
    ++calls;
    if (r.ok()) reply = r.value();
  });
  // Replies come back through the main queue, which this clock drains.
  for (int round = 0; round < 5 && !reply; ++round) {
    // A round ends with the reply or with a pending timer, the sign that an attempt failed and a
    // retry is planned. Advancing before that timer exists would move the clock past nothing and
    // leave the retry waiting.
    testsupport::spinUntil([&] {
      clock.scheduler.drain();
      return reply.has_value() || clock.scheduler.pendingTimers() > 0;
    });
    clock.scheduler.advance(KespReport::kEnsureRetryDelay);
  }
  ::unsetenv("KESP_BOARD_PORT");
  Defaults::setStandard(nullptr);
  ASSERT_TRUE(reply);
  EXPECT_EQ(asked.load(), 3);
  // The two failed attempts must stay inside ensure: the callback hears the final outcome once.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(KespReport::feedbackLogLine(*reply), "ostrevin feedback: on this computer only (not signed in)");
  QFile written(log);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray lines = written.readAll();
  // One newline after three requests shows that the outcome is logged and the attempts are not.
  EXPECT_EQ(lines.count('\n'), 1);
  EXPECT_TRUE(lines.contains("] ostrevin feedback: on this computer only (not signed in)\n")) << lines.toStdString();
  ::unsetenv("KESP_LOG_FILE");
  EXPECT_EQ(KespReport::feedbackLogLine(QJsonObject{{"shared", true}, {"role", "owner"}}),
            "ostrevin feedback: shared (owner)");
}

TEST(ReportOwnNotes, OnKespNeedsASignInAndTheFeedbackProject) {
  const std::vector<Project> withFeedback = {Project{"web", "Web"}, Project{KespReport::kFeedbackProject, "Feedback"}};
  // Both conditions are needed: the feedback project without a sign-in fails here, and a sign-in
  // without that project fails two lines down.
  EXPECT_FALSE(KespReport::onKesp(withFeedback, false));
  EXPECT_TRUE(KespReport::onKesp(withFeedback, true));
  EXPECT_FALSE(KespReport::onKesp({Project{"web", "Web"}}, true));

  QTemporaryDir dir;
  Defaults defaults(dir.filePath("defaults.json"));
  Defaults::setStandard(&defaults);
  KespReport::rememberOwnNotes("web");
  EXPECT_EQ(defaults.value(KespReport::kOwnNotesKey).toString(), "web");
  // Choosing the feedback project removes the key instead of storing its id, so an absent value
  // means the feedback project and a stored one means some other project.
  KespReport::rememberOwnNotes(KespReport::kFeedbackProject);
  EXPECT_TRUE(defaults.value(KespReport::kOwnNotesKey).isUndefined());
  Defaults::setStandard(nullptr);
}

// ---- The report area ----

void click(QWidget& w, QPoint at) {
  const QPointF local(at), global(w.mapToGlobal(at));
  // The press reports the left button as held, while the release reports no button, because by
  // then it is already up.
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(&w, &press);
  QApplication::sendEvent(&w, &release);
}

KespReport::Info infoWith(int lines) {
  KespReport::Info info{"ostrevin 0.1.0, Debian GNU/Linux 12 (Linux 6.1.0), X11 openbox", {}};
  for (int i = 0; i < lines; ++i) info.log << QStringLiteral("line %1 ").arg(i) + QString(i == 5 ? 300 : 10, 'w');
  return info;
}

TEST(ReportArea, HeaderSaysWhatIsSentAndTheLogTailWithIt) {
  EXPECT_EQ(ReportArea::summaryOf(infoWith(0)), "ostrevin 0.1.0, Debian GNU/Linux 12 (Linux 6.1.0), X11 openbox");
  EXPECT_TRUE(ReportArea::summaryOf(infoWith(200)).endsWith(", and the last 200 lines of ostrevin's log"));
  // An empty log is said in words in the text, while the summary simply leaves the log out.
  EXPECT_EQ(ReportArea::textOf(infoWith(0)), infoWith(0).version + "\n(ostrevin's log is empty)");
  const QString text = ReportArea::textOf(infoWith(3));
  EXPECT_TRUE(text.startsWith(infoWith(3).version + "\nline 0 ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(KespReport::kMaskedNote));
}

TEST(ReportArea, AClickOpensTheWholeTextAtItsEndAndASecondClosesIt) {
  ReportArea area(infoWith(200), 592);
  int toggles = 0;
  area.onToggle = [&] { ++toggles; };
  area.show();
  EXPECT_EQ(area.size(), QSize(592, ReportArea::kHeaderHeight));
  // The text widget exists while the area is open and not before; closing takes it away again, as
  // the last check shows.
  EXPECT_EQ(area.body(), nullptr);
  EXPECT_EQ(area.axTitle(), "Sent with this report");

  // The second click lands on the same point, so the header must stay under it while the area is
  // open.
  click(area, QPoint(40, 14));
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(area.open());
  EXPECT_EQ(area.height(), ReportArea::kOpenHeight);
  QPlainTextEdit* body = area.body();
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->isReadOnly());
  EXPECT_EQ(body->lineWrapMode(), QPlainTextEdit::NoWrap);  // long lines scroll sideways
  EXPECT_EQ(body->toPlainText(), ReportArea::textOf(area.info));
  EXPECT_EQ(body->verticalScrollBar()->value(), body->verticalScrollBar()->maximum()) << "the newest line shows";
  // Without this the check before it would prove nothing: with no room to scroll, value and
  // maximum would both be 0.
  EXPECT_GT(body->verticalScrollBar()->maximum(), 0);

  click(area, QPoint(40, 14));
  EXPECT_EQ(toggles, 2);
  EXPECT_EQ(area.height(), ReportArea::kHeaderHeight);
  EXPECT_EQ(area.body(), nullptr);
}

}  // namespace
