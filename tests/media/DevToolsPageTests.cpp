// Reading a Chromium page through its DevTools port: the port's file, the
// page script's answer, the profile of a running browser, and a port that
// is missing, refused or silent ending in the kesp's sentence, never a hang.
#include "media/DevToolsPage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// XDG_CONFIG_HOME pointed at a folder of the test's own for one scope, so
// the default Chromium profile is one the test writes.
class ConfigHome {
 public:
  // The old value is read in the initializer list, before the body overwrites it. The environment
  // belongs to the whole process, so two of these must end in the reverse order of their making.
  explicit ConfigHome(const QString& path) : old_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", path.toLocal8Bit());
  }
  ~ConfigHome() { qputenv("XDG_CONFIG_HOME", old_); }

 private:
  QByteArray old_;
};

// A loopback socket that listens but never accepts: the kernel completes the
// connection and nothing ever answers.
class SilentPort {
 public:
  SilentPort() {
    // SOCK_CLOEXEC keeps the descriptor out of the shells that startShell runs. Without it the
    // shell standing for another program would itself hold this listening socket, and the refused
    // case below would no longer be told apart.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // The address still has port 0, which lets the kernel pick a free one, so getsockname has to
    // come after bind to learn which. A failure at any step returns early and leaves port_ at 0.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    // The socket address holds the port in network byte order; port() gives it in the host's,
    // ready to be printed into a port file.
    port_ = ntohs(at.sin_port);
  }
  // Also closes a socket whose bind or listen failed. Closing is what frees the port for the case
  // of a port that nobody listens on.
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  quint16 port() const { return port_; }

 private:
  int fd_ = -1;
  // 0 means the setup failed; each test asserts on it before using the port.
  quint16 port_ = 0;
};

// Starts `/bin/sh -c "read line" args…` and waits until its arguments show
// in /proc (the start reports before the program is in place).
constexpr auto kShellStart = std::chrono::seconds(10);
// `read` waits on the QProcess's pipe, so the shell lives until the caller closes the write
// channel. What follows the -c command becomes the shell's positional parameters: not run, but
// visible in its command line, which lets a plain shell stand in for a browser with any arguments.
bool startShell(QProcess& shell, const QString& folder, const QStringList& args) {
  // Must come before start: the shell takes its working folder from here, and a relative
  // --user-data-dir is resolved against it.
  shell.setWorkingDirectory(folder);
  shell.start("/bin/sh", QStringList{"-c", "read line"} + args);
  if (!shell.waitForStarted()) return false;
  const QDeadlineTimer deadline(kShellStart);
  while (!deadline.hasExpired()) {
    // Opened afresh on each pass, since what it reads changes once the shell replaces the forked
    // child.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(shell.processId()));
    if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("read line")) return true;
    QThread::msleep(5);
  }
  return false;
}

// Gives true only when the whole text was taken. WriteOnly truncates, so a second call for the
// same profile replaces the earlier port rather than adding to it.
bool writePortFile(const QString& profile, const QByteArray& text) {
  QDir().mkpath(profile);
  QFile f(profile + "/DevToolsActivePort");
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

}  // namespace

TEST(DevToolsPage, PortFileNamesAPortAndTheBrowsersPath) {
  struct Case {
    QByteArray text;
    std::optional<DevToolsPort> port;
  };
  // Two lines are needed: a port from 1 to 65535 and a path with a name after /devtools/browser/.
  // Line ends may be CRLF. A refused text gives no port at all, not a partly filled one: 70000 is
  // over the range, and a path with a space, a slash or a question mark in its name is turned down
  // whole.
  const std::vector<Case> cases{
      {"9222\n/devtools/browser/6f2c-41aa-b3d1", DevToolsPort{9222, "/devtools/browser/6f2c-41aa-b3d1"}},
      {"41213\r\n/devtools/browser/abc_1\r\n", DevToolsPort{41213, "/devtools/browser/abc_1"}},
      {"9222\n", std::nullopt},
      {"0\n/devtools/browser/x", std::nullopt},
      {"70000\n/devtools/browser/x", std::nullopt},
      {"port\n/devtools/browser/x", std::nullopt},
      {"9222\n/devtools/browser/", std::nullopt},
      {"9222\n/devtools/page/x", std::nullopt},
      {"9222\nws://10.0.0.5:9222/devtools/browser/x", std::nullopt},
      {"9222\n/devtools/browser/x HTTP/1.1\r\nHost: evil", std::nullopt},
      {"9222\n/devtools/browser/../../x?y", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDevToolsActivePort(c.text), c.port) << c.text.toStdString();
}

TEST(DevToolsPage, ABrowserThatWritesNoPortFileIsFoundThroughItsCommandLineAndPort) {
  // A process's arguments as /proc gives them: each ended by NUL.
  const auto args = [](std::initializer_list<const char*> words) {
    QByteArray out;
    // The NUL is added as a char; as the string literal "\0" it would count as empty and add
    // nothing.
    for (const char* w : words) out += QByteArray(w) + '\0';
    return out;
  };
  struct Case {
    QByteArray cmdline;
    std::optional<quint16> port;
  };
  // The flag counts both as an argument of its own and inside a title joined by spaces. Of two
  // flags the last wins, so 9222 then 9333 gives 9333. "92x" gives nothing rather than 92, and the
  // flag's text inside a page address is not a flag.
  const std::vector<Case> cases{
      {args({"/usr/lib/chromium/chromium", "--no-sandbox", "--remote-debugging-port=9222", "about:blank"}), 9222},
      {"/usr/lib/chromium/chromium --remote-debugging-port=41213 --no-first-run", 41213},
      {args({"chromium", "--remote-debugging-port=9222", "--remote-debugging-port=9333"}), 9333},
      {args({"chromium", "--remote-debugging-port=0"}), std::nullopt},
      {args({"chromium", "--remote-debugging-port=70000"}), std::nullopt},
      {args({"chromium", "--remote-debugging-port=92x"}), std::nullopt},
      {args({"chromium", "--remote-debugging-pipe"}), std::nullopt},
      {args({"chromium", "http://x/?--remote-debugging-port=1"}), std::nullopt},
  };
  // The message shows the NULs as spaces, or the printed command line would be hard to read.
  for (const Case& c : cases)
    EXPECT_EQ(remoteDebuggingPort(c.cmdline), c.port) << QString::fromLatin1(c.cmdline).replace(QChar(0), ' ').toStdString();

  struct Version {
    QByteArray json;
    std::optional<QByteArray> path;
  };
  const std::vector<Version> versions{
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/browser/6bdd9219-a41f"})", "/devtools/browser/6bdd9219-a41f"},
      {R"({"webSocketDebuggerUrl":"ws://[::1]:9222/devtools/browser/ab_1"})", "/devtools/browser/ab_1"},
      // Only the browser's own loopback port, and only a plain browser path.
      {R"({"webSocketDebuggerUrl":"ws://10.0.0.5:9222/devtools/browser/x"})", std::nullopt},
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9333/devtools/browser/x"})", std::nullopt},
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/page/x"})", std::nullopt},
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/browser/x?y=1"})", std::nullopt},
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/browser/%0d%0aHost:%20evil"})", std::nullopt},
      {R"({"Browser":"Chrome/156"})", std::nullopt},
      {"not json", std::nullopt},
  };
  // Every answer is held against port 9222, so the one that names 9333 is refused although its
  // host is loopback.
  for (const Version& v : versions) EXPECT_EQ(browserPathFromVersion(v.json, 9222), v.path) << v.json.toStdString();
}

TEST(DevToolsPage, OnlyTheTabTheTappedWindowShowsIsAskedAndOnlyAFilePageNamesAFile) {
  const auto target = [](const char* type, const char* title, const char* url) {
    return QJsonObject{{"type", type}, {"title", title}, {"url", url}, {"targetId", "T"}};
  };
  // The window's title is the page's title with the browser's name after it. A target titled
  // "Numbers" only begins the same way, and must not match.
  const QString window = "Numbers page - Chromium";
  const QString page = "file:///tmp/t/page.html";
  struct Case {
    QJsonObject target;
    std::optional<QString> page;
    bool asked;
  };
  // With no file page given, type and title decide; with one given, the target's address must
  // agree with it too.
  const std::vector<Case> cases{
      {target("page", "Numbers page", "file:///tmp/t/page.html"), page, true},
      {target("page", "Numbers page", "file:///tmp/t/page.html"), std::nullopt, true},
      // Another tab, whatever its script would claim, and a page of the same
      // title at another address.
      {target("page", "Hostile", "http://127.0.0.1:8000/"), page, false},
      {target("page", "Hostile", "http://127.0.0.1:8000/"), std::nullopt, false},
      {target("page", "Numbers page", "http://127.0.0.1:8000/copy.html"), page, false},
      {target("page", "Numbers", "file:///tmp/t/page.html"), std::nullopt, false},
      {target("page", "", "file:///tmp/t/page.html"), std::nullopt, false},
      {target("browser_ui", "Numbers page", "file:///tmp/t/page.html"), page, false},
      {target("iframe", "Numbers page", "file:///tmp/t/page.html"), page, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(targetShowsTappedPage(c.target, window, c.page), c.asked)
        << QJsonDocument(c.target).toJson(QJsonDocument::Compact).toStdString() << " page " << c.page.value_or("none").toStdString();
  // Everything but the window's title agrees here: an empty one matches no tab.
  EXPECT_FALSE(targetShowsTappedPage(target("page", "Numbers page", "file:///tmp/t/page.html"), "", page));

  struct Origin {
    QString src, pageUrl;
    bool kept;
  };
  // A file source stays only in a page that is itself a file; an http source stays in a page of
  // the same host and port.
  const std::vector<Origin> origins{
      {"file:///tmp/t/numbers.mp4", "file:///tmp/t/page.html", true},
      {"file:///home/me/.ssh/id_ed25519", "http://127.0.0.1:8000/page.html", false},
      {"file:///tmp/t/numbers.mp4", "https://example.org/", false},
      {"http://127.0.0.1:8000/numbers.mp4", "http://127.0.0.1:8000/page.html", true},
  };
  for (const Origin& o : origins) {
    MediaInfo m;
    m.url = o.src;
    m.srcFrom = "javascript (currentSrc)";
    m.time = 4.22;
    // Changes the record in place. The address and the note of where it came from go together, so
    // both are set beforehand and both checked; the time has to survive either way.
    keepPagesOwnOrigin(m, o.pageUrl);
    EXPECT_EQ(m.url.has_value(), o.kept) << o.src.toStdString() << " in " << o.pageUrl.toStdString();
    EXPECT_EQ(m.srcFrom.has_value(), o.kept);
    EXPECT_DOUBLE_EQ(m.time, 4.22) << "the page's clock is its own";
  }
}

TEST(DevToolsPage, ThePageScriptsAnswerBecomesTheVideo) {
  const auto full = parsePageVideoAnswer(
      R"({"visible":true,"focus":true,"inside":true,"t":4.22,"d":10,"src":"file:///tmp/v.mp4",)"
      R"("paused":true,"box":[10,120,640,360]})");
  // The outer optional says whether there was an answer, the inner one whether it held a video.
  // Both are asserted, as the lines below dereference them.
  ASSERT_TRUE(full && full->media);
  EXPECT_TRUE(full->visible && full->focused && full->pointerInside);
  EXPECT_EQ(full->media->source, "chrome");
  EXPECT_EQ(full->media->via, "javascript");
  EXPECT_DOUBLE_EQ(full->media->time, 4.22);
  EXPECT_EQ(full->media->duration, 10.0);
  // The script reports "paused", the record "playing", so the value is turned round.
  EXPECT_EQ(full->media->playing, false);
  EXPECT_EQ(full->media->url, "file:///tmp/v.mp4");
  EXPECT_EQ(full->media->srcFrom, "javascript (currentSrc)");
  EXPECT_EQ(full->media->rect, QRectF(10, 120, 640, 360));

  // A stream from a blob has no address; an unknown length (NaN) is null.
  const auto blob = parsePageVideoAnswer(R"({"visible":true,"t":3,"d":null,"src":"blob:http://x/1","paused":false})");
  ASSERT_TRUE(blob && blob->media);
  EXPECT_FALSE(blob->media->url);
  EXPECT_FALSE(blob->media->srcFrom);
  EXPECT_FALSE(blob->media->duration);
  EXPECT_FALSE(blob->media->rect);
  EXPECT_EQ(blob->media->playing, true);

  // A page without a visible video still says where it is; anything else is no answer.
  const auto none = parsePageVideoAnswer(R"({"visible":false,"focus":false,"inside":true})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->media);
  EXPECT_FALSE(none->visible);
  EXPECT_FALSE(parsePageVideoAnswer(""));
  EXPECT_FALSE(parsePageVideoAnswer("[1,2]"));
  // A time sent as text is not a time: the answer stands, but without a video.
  EXPECT_FALSE(parsePageVideoAnswer(R"({"visible":true,"t":"4"})")->media);
}

TEST(DevToolsPage, ThePageScriptPlacesThePointerInThePage) {
  const QString script = pageVideoScript(QPointF(300.9, 200.2));
  // The coordinates are cut to whole pixels, not rounded: 300.9 becomes 300, where rounding would
  // give 301.
  EXPECT_TRUE(script.contains("var x=300-ox,y=200-oy;")) << script.toStdString();
  // One function called on the spot: evaluating the script yields its return value, and its
  // variables stay out of the page's globals.
  EXPECT_TRUE(script.startsWith("(function(){") && script.endsWith("})()"));
}

TEST(DevToolsPage, TheProfileIsTheBrowsersUserDataDirElseTheKindsFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    // Process id 0 names no browser, so the kind's folder under the config home is the answer. The
    // scope ends before the shells start, so their folders can come only from their command lines.
    const ConfigHome home(dir.path());
    EXPECT_EQ(chromiumProfileDir("chromium", 0), dir.filePath("chromium"));
    EXPECT_EQ(chromiumProfileDir("chrome", 0), dir.filePath("google-chrome"));
  }
  // A relative --user-data-dir is the browser's own working folder's.
  QProcess browser;
  // Nothing creates profiles/one, so a folder given as a separate argument must be returned
  // without having to exist.
  ASSERT_TRUE(startShell(browser, dir.path(), {"--user-data-dir=profiles/one"}));
  EXPECT_EQ(chromiumProfileDir("chromium", std::int32_t(browser.processId())).toStdString(),
            dir.filePath("profiles/one").toStdString());
  // End of input makes `read` return and the shell exit, so the test ends it without a kill.
  browser.closeWriteChannel();
  ASSERT_TRUE(browser.waitForFinished());

  // A browser that shows its arguments as one title joined by spaces: the
  // folder is the longest part that is one, spaces in its name included.
  ASSERT_TRUE(QDir(dir.path()).mkpath("my profile"));
  QProcess titled;
  // A single argument with spaces, so no NUL marks where the folder's name ends. "my profile
  // --no-first-run" is no folder and "my profile" is, so the latter is chosen.
  ASSERT_TRUE(startShell(titled, dir.path(), {"/usr/lib/chromium/chromium --user-data-dir=my profile --no-first-run"}));
  EXPECT_EQ(chromiumProfileDir("chromium", std::int32_t(titled.processId())).toStdString(),
            dir.filePath("my profile").toStdString());
  titled.closeWriteChannel();
  ASSERT_TRUE(titled.waitForFinished());
}

TEST(DevToolsPage, AMissingRefusedOrSilentPortIsTheKespsSentence) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const ConfigHome home(dir.path());
  const QString profile = dir.filePath("chromium");

  // The config home is still empty here: there is no profile folder and no port file.
  const DevToolsReading missing = chromiumPageMedia("chromium", 0, QPointF(10, 10), "Numbers page - Chromium", std::nullopt);
  EXPECT_FALSE(missing.media);
  EXPECT_EQ(missing.error, kDevToolsNoPort);
  EXPECT_TRUE(missing.noPort);

  // Now the file exists but does not parse, which must read the same as no file.
  ASSERT_TRUE(writePortFile(profile, "not a port\n"));
  EXPECT_EQ(chromiumPageMedia("chromium", 0, QPointF(10, 10), "Numbers page - Chromium", std::nullopt).error, kDevToolsNoPort);

  // A port that nothing listens on any more (the browser left its file
  // behind), or one that another program holds: never asked.
  const SilentPort held;
  ASSERT_NE(held.port(), 0);
  quint16 freed = 0;
  {
    const SilentPort gone;
    // The number outlives the socket, which closes with this scope. `held` was opened earlier and
    // stays open, so the freed port cannot be the same one.
    freed = gone.port();
  }
  ASSERT_NE(freed, 0);
  QProcess other;
  ASSERT_TRUE(startShell(other, dir.path(), {}));
  // The first pair is a live process and a closed port. The second is an open port whose listener
  // is this test, asked about under the shell's process id.
  for (const auto& [port, pid] : {std::pair{freed, std::int32_t(::getpid())}, std::pair{held.port(), std::int32_t(other.processId())}}) {
    // The file is well formed in both rounds, so only the state of the port can cause the refusal.
    ASSERT_TRUE(writePortFile(profile, QByteArray::number(port) + "\n/devtools/browser/1234\n"));
    const DevToolsReading refused = chromiumPageMedia("chromium", pid, QPointF(10, 10), "Numbers page - Chromium", std::nullopt);
    EXPECT_FALSE(refused.media);
    EXPECT_TRUE(refused.noPort) << "the browser itself listens on no port";
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->contains(QStringLiteral("127.0.0.1:%1 that the browser's profile names is not open").arg(port)))
        << refused.error->toStdString();
  }
  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished());

  const SilentPort silent;
  ASSERT_NE(silent.port(), 0);
  ASSERT_TRUE(writePortFile(profile, QByteArray::number(silent.port()) + "\n/devtools/browser/1234\n"));
  // This time the process id is the test's own and the test does listen on the port, so the
  // reading gets past the check that stopped the two above and has to give up waiting by itself.
  const DevToolsReading hung = chromiumPageMedia("chromium", std::int32_t(::getpid()), QPointF(10, 10), "Numbers page - Chromium", std::nullopt);
  EXPECT_FALSE(hung.media);
  EXPECT_FALSE(hung.noPort) << "a port the browser listens on is open, however slow";
  ASSERT_TRUE(hung.error);
  // The sentence differs from the refused one, so a user can tell a slow browser from a closed
  // port.
  EXPECT_TRUE(hung.error->contains(QStringLiteral("127.0.0.1:%1 did not answer").arg(silent.port())))
      << hung.error->toStdString();
}
