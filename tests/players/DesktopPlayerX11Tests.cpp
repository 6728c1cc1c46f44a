// "Open at" with a desktop's default video player that is none of those
// given a start option (a GTK player's case): the desktop entry of another
// program, which runs mpv with its MPRIS plug-in under another name, on the
// test desktop's session bus. The video opens at the moment and stays
// paused there.
#include "media/VideoFixture.h"
#include "platform/DesktopPlayer.h"
#include "platform/MediaBus.h"
#include "platform/linux/LinuxServices.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// The order of the conditions matters: the folder must exist before the file can be opened for
// writing. A write that stores fewer bytes than given counts as a failure.
bool writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  return QDir().mkpath(QFileInfo(path).absolutePath()) && f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// The MPRIS players on the bus that show `file`.
std::vector<platform::PlayerReading> playersShowing(const QString& file) {
  std::vector<platform::PlayerReading> out;
  QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
  // Without a session bus connection there is no interface to ask, which is treated as no players.
  if (!names) return out;
  for (const QString& name : names->registeredServiceNames().value()) {
    if (!name.startsWith("org.mpris.MediaPlayer2.")) continue;
    const std::optional<platform::PlayerReading> r = platform::MediaBus::shared().read(name);
    // The player reports a URL, so it is turned into a local path first. The comparison is of
    // plain strings, so the caller has to pass the same spelling of the path that the player was
    // given.
    if (r && r->url && QUrl(*r->url).toLocalFile() == file) out.push_back(*r);
  }
  return out;
}

// The environment the test changes, put back as it was.
struct ScopedEnv {
  // The old value is stored before the change. A null value removes the variable; an empty but
  // non-null one would set it to an empty string.
  explicit ScopedEnv(const QList<std::pair<const char*, QByteArray>>& values) {
    for (const auto& [name, value] : values) {
      kept.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
      if (value.isNull()) qunsetenv(name);
      else qputenv(name, value);
    }
  }
  // The separate set flag keeps a variable that was unset from coming back as an empty one.
  ~ScopedEnv() {
    for (const auto& k : kept) {
      if (k.set) qputenv(k.name, k.value);
      else qunsetenv(k.name);
    }
  }
  struct Kept {
    // This is the caller's pointer, not a copy, so the name must outlive the object; string
    // literals do.
    const char* name;
    QByteArray value;
    bool set;
  };
  std::vector<Kept> kept;
};

}  // namespace

TEST(DesktopPlayerX11, AnotherPlayerOpensTheVideoAtTheMomentAndPausesThere) {
  if (QStandardPaths::findExecutable("mpv").isEmpty()) GTEST_SKIP() << "mpv is not installed";
  if (QStandardPaths::findExecutable("xdg-mime").isEmpty()) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  // Declared before the environment guard, so on leaving the test the variables are restored first
  // and the folder they point into is removed afterwards.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString video = QFileInfo(home.filePath("numbers.mp4")).canonicalFilePath().isEmpty()
                            ? home.filePath("numbers.mp4")
                            : QFileInfo(home.filePath("numbers.mp4")).canonicalFilePath();
  ASSERT_TRUE(fixture::makeNumberedVideo(video, 250, 25, QSize(320, 180)));
  const QString program = home.filePath("bin/otherplayer");
  // exec replaces the shell with mpv, and "$@" hands on what the desktop entry passes. With
  // keep-open, mpv stays at the end of the video instead of quitting.
  ASSERT_TRUE(writeFile(program, "#!/bin/sh\nexec mpv --no-audio --vo=x11 --hwdec=no --osd-level=0 --no-osc "
                                 "--keep-open=yes --geometry=320x180+40+40 \"$@\"\n"));
  ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // %U stands for the URLs to open. The entry has to lie in an applications folder under
  // XDG_DATA_HOME, and its file name is what the defaults list below refers to.
  ASSERT_TRUE(writeFile(home.filePath("data/applications/otherplayer.desktop"),
                        "[Desktop Entry]\nType=Application\nName=Other player\nExec=" + program.toUtf8() +
                            " %U\nMimeType=video/mp4;\n"));
  ASSERT_TRUE(writeFile(home.filePath("config/mimeapps.list"), "[Default Applications]\nvideo/mp4=otherplayer.desktop\n"));
  // This must be in place before the player is looked up. The two null values unset the desktop's
  // name, so that handling specific to the running desktop can't choose another default.
  const ScopedEnv env({{"XDG_DATA_HOME", home.filePath("data").toUtf8()},
                       {"XDG_CONFIG_HOME", home.filePath("config").toUtf8()},
                       {"XDG_CURRENT_DESKTOP", QByteArray()},
                       {"DESKTOP_SESSION", QByteArray()}});

  const std::unique_ptr<platform::DesktopPlayer> player = platform::linux_x11::makeMprisDesktopPlayer();
  bool moved = false;
  ASSERT_TRUE(player->openAt(video, 4.2, &moved)) << "the desktop's player was not found";
  std::vector<platform::PlayerReading> shown;
  // The condition also stores the reading, so the checks below use the one that ended the wait.
  EXPECT_TRUE(testx11::waitUntil([&] { return !(shown = playersShowing(video)).empty(); }));
  EXPECT_TRUE(moved) << "the player was not moved to the moment";
  // This stops the test if it fails, because front() on an empty list is undefined.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front().status, "Paused");
  // A missing position becomes -1, far outside the tolerance, so it fails the check as a wrong one
  // would.
  EXPECT_NEAR(shown.front().position.value_or(-1), 4.2, 0.05);
  // The player is a separate process that would outlive the test, so it is told to quit, and the
  // wait below confirms it has left the shared bus.
  QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall(shown.front().name, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", "Quit"));
  EXPECT_TRUE(testx11::waitUntil([&] { return playersShowing(video).empty(); }));
}
