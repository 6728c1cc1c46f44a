// A program run from its build tree makes itself the desktop's handler of
// kesp: and vesk: addresses: a user-level entry, and the schemes' defaults
// where the desktop has none; an install's entry and a person's own
// defaults stay as they are.
#include "platform/SchemeHandler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SchemeHandler, TheDefaultsListGainsOnlyTheSchemesWithoutAHandler) {
  struct Case {
    const char* what;
    QByteArray before, after;
  };
  const Case cases[] = {
      {"no list", "", "[Default Applications]\nx-scheme-handler/kesp=ostrevin.desktop\nx-scheme-handler/vesk=ostrevin.desktop\n"},
      {"another group only", "[Added Associations]\ntext/plain=gedit.desktop\n",
       "[Added Associations]\ntext/plain=gedit.desktop\n\n[Default Applications]\n"
       "x-scheme-handler/kesp=ostrevin.desktop\nx-scheme-handler/vesk=ostrevin.desktop\n"},
      {"the person's own handler stays", "[Default Applications]\nx-scheme-handler/kesp=mine.desktop\n\n[Other]\na=b\n",
       "[Default Applications]\nx-scheme-handler/kesp=mine.desktop\nx-scheme-handler/vesk=ostrevin.desktop\n\n[Other]\na=b\n"},
      {"both there", "[Default Applications]\nx-scheme-handler/vesk=a.desktop\nx-scheme-handler/kesp=b.desktop\n",
       "[Default Applications]\nx-scheme-handler/vesk=a.desktop\nx-scheme-handler/kesp=b.desktop\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::withSchemeDefaults(c.before), c.after) << c.what;
}

TEST(SchemeHandler, RegisteringWritesTheEntryOnceAndLeavesAnInstallsEntry) {
  QTemporaryDir dir;
  const platform::SchemeHandlerPaths paths{dir.filePath("data/applications/ostrevin.desktop"),
                                           dir.filePath("config/mimeapps.list")};
  QString why;
  ASSERT_TRUE(platform::registerSchemeHandler(paths, "/home/ann/src/ostrevin build/lib/ostrevin/ostrevin", &why))
      << why.toStdString();
  const QString entry = QString::fromUtf8(readAll(paths.entry));
  EXPECT_TRUE(entry.contains("\nExec=\"/home/ann/src/ostrevin build/lib/ostrevin/ostrevin\" %u\n")) << entry.toStdString();
  EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/kesp;x-scheme-handler/vesk;\n"));
  EXPECT_TRUE(readAll(paths.mimeapps).contains("x-scheme-handler/kesp=ostrevin.desktop"));
  // Another program's entry (an install, another tree) is not taken over.
  ASSERT_TRUE(platform::registerSchemeHandler(paths, "/elsewhere/ostrevin", &why));
  EXPECT_EQ(QString::fromUtf8(readAll(paths.entry)), entry);
  // A path that cannot stand in an entry is refused, and says why.
  EXPECT_FALSE(platform::registerSchemeHandler(paths, "/bad\npath", &why));
  EXPECT_FALSE(why.isEmpty());
}

}  // namespace
