// The desktop's autostart entry that starts ostrevin at login.
#include "platform/LoginItem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using platform::LoginItemStatus;
using platform::XdgAutostart;

// A file that cannot be opened reads as empty, so a missing entry fails the check on its text.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first. It returns void because a fatal gtest assertion can only be used
// in such a function, and a failure leaves this helper, not the calling test.
void write(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

}  // namespace

// Three layers are at work: quoting when a character calls for it, escaping inside the quotes, and
// the doubling of each backslash for the entry's string value.
TEST(XdgAutostart, ExecArgumentsAreQuotedAndEscapedAsEntriesReadThem) {
  struct Case {
    QString in;
    QString out;
  };
  // In the file itself, a\b becomes "a\\\\b": one backslash is escaped to two, then each is
  // doubled. A percent sign is doubled because a single one starts a field code, but it does not
  // call for quotes.
  const Case cases[] = {
      {"/usr/lib/ostrevin/ostrevin", "/usr/lib/ostrevin/ostrevin"},
      {"/home/a b/ostrevin", "\"/home/a b/ostrevin\""},
      // Inside quotes: \" \` \$ \\, each backslash then doubled by the string escape.
      {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
      {"/x/$HOME", "\"/x/\\\\$HOME\""},
      {"/x/`id`", "\"/x/\\\\`id\\\\`\""},
      {"/x/a\\b", "\"/x/a\\\\\\\\b\""},
      {"/x/100%", "/x/100%%"},
      {"/x/a;rm", "\"/x/a;rm\""},
  };
  for (const Case& c : cases) EXPECT_EQ(XdgAutostart::execArgument(c.in), c.out) << c.in.toStdString();
}

TEST(XdgAutostart, TheEntryNamesTheProgramAndRefusesALineBreak) {
  // The space in the path makes the Exec line below show that the program's name goes through the
  // same quoting.
  const auto text = XdgAutostart::entryText(QStringLiteral("/opt/my apps/ostrevin"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(text->contains("\nType=Application\n"));
  EXPECT_TRUE(text->contains("\nExec=\"/opt/my apps/ostrevin\"\n"));
  EXPECT_FALSE(XdgAutostart::switchedOff(*text));
  // A line break would end the Exec value and let the rest of the path be read as a key of its
  // own, so no text is produced at all.
  EXPECT_FALSE(XdgAutostart::entryText(QStringLiteral("/opt/x\nExec=evil")));
  EXPECT_FALSE(XdgAutostart::entryText(QString()));
}

TEST(XdgAutostart, HiddenOrSwitchedOffInTheMainGroupOnly) {
  struct Case {
    const char* entry;
    bool off;
  };
  // Either key switches the entry off, and spaces around the equals sign do not matter. In the
  // last row Hidden belongs to an action's group, so the entry itself stays on.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=x\n", false},
      {"[Desktop Entry]\nHidden=true\n", true},
      {"[Desktop Entry]\nHidden = true\n", true},
      {"[Desktop Entry]\nHidden=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(XdgAutostart::switchedOff(c.entry), c.off) << c.entry;
}

// Walks one entry through its whole life; each step relies on the file the one before it left.
TEST(XdgAutostart, RegisterWritesTheEntryAndUnregisterRemovesIt) {
  QTemporaryDir dir;
  // Neither config nor autostart exists yet, so registering has to create both.
  const QString entry = dir.filePath(QStringLiteral("config/autostart/ostrevin.desktop"));
  XdgAutostart item(entry, QStringLiteral("/usr/lib/ostrevin/ostrevin"));
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  // Removing what is not there is no failure.
  EXPECT_TRUE(item.unregisterApp());

  QString why;
  ASSERT_TRUE(item.registerApp(&why)) << why.toStdString();
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  EXPECT_TRUE(read(entry).contains("Exec=/usr/lib/ostrevin/ostrevin\n"));
  // Written in one piece: no temporary file stays beside it.
  EXPECT_EQ(QDir(QFileInfo(entry).absolutePath()).entryList(QDir::Files), QStringList{"ostrevin.desktop"});

  // Switched off in the desktop's settings: kept, but not enabled;
  // registering again makes it run.
  write(entry, read(entry) + "Hidden=true\n");
  EXPECT_EQ(item.status(), LoginItemStatus::disabled);
  // The file now ends in Hidden=true, so registering must write the entry anew; finding one
  // already there is not enough. The reason argument may be left out.
  ASSERT_TRUE(item.registerApp());
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);

  ASSERT_TRUE(item.unregisterApp());
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST(XdgAutostart, AFolderThatCannotBeMadeIsAFailureWithAReason) {
  QTemporaryDir dir;
  // A plain file takes the name the parent folder needs, so the folder cannot be created whatever
  // rights the test runs with.
  write(dir.filePath(QStringLiteral("config")), "a file, not a folder");
  XdgAutostart item(dir.filePath(QStringLiteral("config/autostart/ostrevin.desktop")), QStringLiteral("/x/ostrevin"));
  QString why;
  EXPECT_FALSE(item.registerApp(&why));
  EXPECT_FALSE(why.isEmpty());
  // A failed registration must not be reported as enabled or disabled: there is still no entry.
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST(XdgAutostart, TheEntryPathFollowsTheConfigFolder) {
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(XdgAutostart::defaultEntryPath(), "/tmp/cfg/autostart/ostrevin.desktop");
  // A relative value is no base folder.
  qputenv("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(XdgAutostart::defaultEntryPath(), QDir::homePath() + "/.config/autostart/ostrevin.desktop");
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing, so isNull restores either state as it was.
  if (old.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", old);
  }
}
