// The design-tool plug-in's installer: its registration in the design tool's
// settings file (a fixture folder stands in for the desktop application's),
// the live-layer count, and the installation's course.
#include "plugins/FigmaPluginInstaller.h"

#include "support/QStringPrint.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

namespace installer = FigmaPluginInstaller;

// A fresh temporary folder for each test, holding the three locations the installer is given.
// Passing these places into the calls keeps a test away from the real desktop application's
// settings. Only the bundle is created up front. The stable folder and the settings file stay
// absent until a test or the installer writes them, and several tests rely on that.
class FigmaInstaller : public testing::Test {
 protected:
  FigmaInstaller() {
    places.bundledDir = dir.filePath("bundle/plugins/figma");
    places.stableDir = dir.filePath("data/ostrevin/figma-plugin");
    places.settingsFile = dir.filePath("config/Figma/settings.json");
    QDir().mkpath(places.bundledDir);
    // Each bundled file holds its own name as content, so a later read can tell that the right
    // file was copied: code.js must contain "code.js".
    for (const char* name : installer::kPluginFiles) write(QDir(places.bundledDir).filePath(name), name);
    // A log path already set in the environment is kept. Otherwise the log goes into the temporary
    // folder.
    if (!qEnvironmentVariableIsSet("KESP_LOG_FILE")) qputenv("KESP_LOG_FILE", dir.filePath("board.log").toUtf8());
  }
  // Creates the missing parent folders first, because QFile does not. ASSERT_TRUE needs a function
  // returning void, which is why this helper returns nothing; a failure leaves the helper but not
  // the calling test. The file is flushed and closed when f goes out of scope, so the installer
  // can read it right after the call.
  static void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. A file
  // that is missing or does not hold an object gives an empty object, so the checks that follow
  // fail instead of crashing.
  QJsonObject settings() const {
    QFile f(places.settingsFile);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  // Reads the file again on every call, so a list taken before a registration has to be fetched
  // anew afterwards.
  QJsonArray entries() const { return settings().value("localFileExtensions").toArray(); }
  QString stable(const char* file) const { return QDir(places.stableDir).filePath(file); }

  QTemporaryDir dir;
  installer::Places places;
};

TEST_F(FigmaInstaller, NoSettingsFileGetsOneWithTheThreeEntries) {
  // An empty optional means success; a failure carries its message.
  ASSERT_EQ(installer::registerInFigmaSettings(places.stableDir, places), std::nullopt);
  const QJsonObject root = settings();
  EXPECT_EQ(root.keys(), QStringList{"localFileExtensions"});
  const QJsonArray list = entries();
  ASSERT_EQ(list.size(), 3);
  const QJsonObject manifest = list[0].toObject();
  EXPECT_EQ(manifest.value("id").toInt(), 1);
  EXPECT_EQ(manifest.value("manifestPath").toString(), stable("manifest.json"));
  EXPECT_EQ(manifest.value("lastKnownName").toString(), "ostrevin");
  EXPECT_EQ(manifest.value("lastKnownPluginId").toString(), "ostrevin-figma-bridge");
  // Compared as a JSON value because toBool() would also give false for a missing key. The key has
  // to be present and hold false.
  EXPECT_EQ(manifest.value("cachedContainsWidget"), QJsonValue(false));
  // The three entries refer to one another by id: the manifest (1) names its code (2) and its ui
  // (3), and both of those name manifest 1 in return. Ids that are renumbered must change on both
  // sides.
  EXPECT_EQ(manifest.value("fileMetadata").toObject(),
            (QJsonObject{{"type", "manifest"}, {"codeFileId", 2}, {"uiFileIds", QJsonArray{3}}}));
  // Whole objects are compared here, so an additional key in the entry would fail the test too.
  EXPECT_EQ(list[1].toObject(), (QJsonObject{{"id", 2},
                                             {"manifestPath", stable("code.js")},
                                             {"fileMetadata", QJsonObject{{"type", "code"}, {"manifestFileId", 1}}}}));
  EXPECT_EQ(list[2].toObject(), (QJsonObject{{"id", 3},
                                             {"manifestPath", stable("ui.html")},
                                             {"fileMetadata", QJsonObject{{"type", "ui"}, {"manifestFileId", 1}}}}));
  // Slashes are written as they are.
  QFile f(places.settingsFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A JSON parser reads an escaped slash and a plain one alike, so only the raw bytes can show the
  // difference.
  EXPECT_FALSE(f.readAll().contains("\\/"));
}

TEST_F(FigmaInstaller, OtherSettingsStayAndAReinstallReplacesItsOwnEntries) {
  // The ids run 5, 7, 6 so that the highest is not the last. New ids start after the highest: 7 +
  // 1 = 8, then 9 and 10. Counting from the last entry would give 7, which is taken.
  const QJsonArray others{
      QJsonObject{{"id", 5}, {"manifestPath", "/home/me/other/manifest.json"}, {"lastKnownPluginId", "other"}},
      QJsonObject{{"id", 7}, {"manifestPath", "/home/me/other/code.js"}},
      // Another plug-in kept in a folder called plugins/figma stays.
      QJsonObject{{"id", 6}, {"manifestPath", "/home/me/work/plugins/figma/manifest.json"}, {"lastKnownName", "Mine"}},
  };
  write(places.settingsFile, QJsonDocument(QJsonObject{{"theme", "dark"}, {"localFileExtensions", others}}).toJson());
  ASSERT_EQ(installer::registerInFigmaSettings(places.stableDir, places), std::nullopt);
  QJsonArray list = entries();
  ASSERT_EQ(list.size(), 6);
  EXPECT_EQ(settings().value("theme").toString(), "dark");
  // The foreign entries keep their content and their order, and the new ones follow them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i].toObject(), others[i].toObject());
  EXPECT_EQ(list[3].toObject().value("id").toInt(), 8);
  EXPECT_EQ(list[5].toObject().value("id").toInt(), 10);

  // An entry of this plug-in in the stable folder whose ids are not linked to
  // the earlier manifest, and an old copy inside an application bundle.
  QJsonObject root = settings();
  list.append(QJsonObject{{"id", 40}, {"manifestPath", stable("extra.js")}});
  list.append(QJsonObject{{"id", 41},
                          {"manifestPath", "/opt/ostrevin/resources/plugins/figma/manifest.json"},
                          {"lastKnownPluginId", "ostrevin-figma-bridge"}});
  root.insert("localFileExtensions", list);
  // The file now holds eight entries: three foreign, three from the first registration and the two
  // added above. The next run must drop the last five and add three, which gives six again.
  write(places.settingsFile, QJsonDocument(root).toJson());
  ASSERT_EQ(installer::registerInFigmaSettings(places.stableDir, places), std::nullopt);
  list = entries();
  ASSERT_EQ(list.size(), 6);
  // The entries with ids 40 and 41 are removed before the highest id is taken; otherwise the new
  // manifest would get 42.
  EXPECT_EQ(list[3].toObject().value("id").toInt(), 8);  // recounted from the others
  EXPECT_EQ(list[3].toObject().value("manifestPath").toString(), stable("manifest.json"));
}

TEST_F(FigmaInstaller, UnreadableSettingsFailAndStayAsTheyWere) {
  // The first text is not JSON at all. The second is valid JSON whose root is an array, so there
  // is no object to add the list to. Both must be refused, not replaced by a fresh file.
  for (const QByteArray& bad : {QByteArray("{not json"), QByteArray("[1, 2]")}) {
    write(places.settingsFile, bad);
    const auto error = installer::registerInFigmaSettings(places.stableDir, places);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isEmpty());
    QFile f(places.settingsFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A byte comparison shows that the refused file was not even written out again in another
    // layout.
    EXPECT_EQ(f.readAll(), bad);
  }
}

TEST_F(FigmaInstaller, RegisteredOnlyWithTheManifestInTheStableFolder) {
  EXPECT_FALSE(installer::isFigmaDesktopInstalled(places));
  // Registering creates the missing settings file, and with it the sign by which the desktop
  // application counts as installed.
  ASSERT_EQ(installer::registerInFigmaSettings(places.stableDir, places), std::nullopt);
  EXPECT_TRUE(installer::isFigmaDesktopInstalled(places));
  EXPECT_FALSE(installer::isRegisteredToStablePath(places));  // no manifest.json there yet
  // Registering writes the entries but copies no files, so the manifest has to be put there by
  // hand before the second condition holds.
  write(stable("manifest.json"), "{}");
  EXPECT_TRUE(installer::isRegisteredToStablePath(places));
  // The reverse case: the manifest exists in this other folder, but the settings still point to
  // the first one. An existing file without a matching entry is not enough.
  installer::Places elsewhere = places;
  elsewhere.stableDir = dir.filePath("elsewhere");
  write(QDir(elsewhere.stableDir).filePath("manifest.json"), "{}");
  EXPECT_FALSE(installer::isRegisteredToStablePath(elsewhere));
}

TEST_F(FigmaInstaller, LiveLayerCountReadsOnlyFreshReports) {
  // The array is built in a lambda called on the spot, so that it can be const.
  const QJsonArray twelve = [] {
    QJsonArray a;
    for (int i = 0; i < 12; ++i) a.append(QJsonObject{{"id", QString::number(i)}});
    return a;
  }();
  const auto count = [](const QJsonObject& o) { return installer::liveLayerCountOf(QJsonDocument(o).toJson()); };
  EXPECT_EQ(count({{"ok", true}, {"nodes", twelve}}), 12);
  EXPECT_EQ(count({{"ok", true}, {"stale", false}, {"nodes", twelve}}), 12);
  // A report counts with "stale" absent or false, as in the two lines above, but not with true.
  EXPECT_EQ(count({{"ok", true}, {"stale", true}, {"nodes", twelve}}), std::nullopt);
  EXPECT_EQ(count({{"nodes", twelve}}), std::nullopt);
  // "ok" must be the boolean true; the number 1 is not taken for it.
  EXPECT_EQ(count({{"ok", 1}, {"nodes", twelve}}), std::nullopt);
  // A report without a list gives no count at all, which is different from a count of 0.
  EXPECT_EQ(count({{"ok", true}}), std::nullopt);
  EXPECT_EQ(installer::liveLayerCountOf("[]"), std::nullopt);
  // No board at the address: nothing, within its bound.
  qputenv("KESP_BOARD_PORT", "1");
  EXPECT_EQ(installer::liveLayerCount(), std::nullopt);
  // The variable belongs to the whole process, so it is removed for the tests that follow.
  qunsetenv("KESP_BOARD_PORT");
}

TEST_F(FigmaInstaller, InstallationCopiesRegistersAndSaysHowToStart) {
  // "end" stays empty until the finishing callback has run, which is how the wait below knows the
  // installation is over.
  struct Run {
    QStringList steps;
    std::optional<std::pair<bool, QString>> end;
  };
  const auto install = [](const installer::Places& p) {
    // The callbacks share ownership of the record, so one that arrives after the wait has given up
    // still writes to living memory.
    auto run = std::make_shared<Run>();
    installer::installAndLaunch([run](const QString& s) { run->steps << s; },
                                [run](bool ok, const QString& m) { run->end = std::pair{ok, m}; }, p);
    EXPECT_TRUE(testsupport::spinUntil([&] { return run->end.has_value(); }));
    return *run;
  };

  installer::Places noBundle = places;
  noBundle.bundledDir = dir.filePath("missing");
  // The settings file is missing here as well, yet the message is about the bundle: that check
  // comes first.
  EXPECT_EQ(install(noBundle).end, std::pair(false, installer::kNoBundledFiles));
  EXPECT_EQ(install(places).end, std::pair(false, installer::kNoFigmaDesktop));  // no settings file

  // The settings file's existence is all that changed since the refused attempt above.
  write(places.settingsFile, "{\"theme\":\"dark\"}");
  const Run done = install(places);
  EXPECT_EQ(done.steps, QStringList{installer::kRegistering});
  EXPECT_EQ(done.end, std::pair(true, installer::kInstalledRunFromMenu));
  QFile code(stable("code.js"));
  ASSERT_TRUE(code.open(QIODevice::ReadOnly));
  // The content written by the fixture shows that the file came from the bundle.
  EXPECT_EQ(code.readAll(), "code.js");
  EXPECT_TRUE(installer::isRegisteredToStablePath(places));
  EXPECT_EQ(settings().value("theme").toString(), "dark");

  write(places.settingsFile, "{broken");
  const Run failed = install(places);
  ASSERT_TRUE(failed.end);
  EXPECT_FALSE(failed.end->first);
  // Only the beginning is fixed, which leaves room for a reason after it. The text is printed on
  // failure because the reason varies.
  EXPECT_TRUE(failed.end->second.startsWith(installer::kCouldNotUpdate)) << failed.end->second.toStdString();
}

}  // namespace
