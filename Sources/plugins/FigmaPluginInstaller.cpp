/*
 * Copies a bundled Figma plug-in into a stable folder and registers that copy in the design tool's
 * settings file as a development plug-in. installAndLaunch does the whole job on the work pool and
 * reports on the main queue: it checks that the source and the settings file exist, copies the
 * files, and then lets registerInFigmaSettings replace earlier registrations with three linked
 * entries. isRegisteredToStablePath looks for such a registration in the same list. Apart from
 * this, liveLayerCount asks for the current scene and counts its nodes.
 */
#include "plugins/FigmaPluginInstaller.h"

#include "boardhost/BoardServer.h"
#include "platform/AppDirs.h"
#include "platform/AtomicFile.h"
#include "platform/BoardLogFile.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "plugins/FigmaScene.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

// The texts FigmaPluginInstaller.h names, made once at start rather than in every file that includes it.
namespace FigmaPluginInstaller {
const QString kNoBundledFiles = QStringLiteral("Bundled Figma plugin files not found in ostrevin's install folder");
const QString kNoFigmaDesktop = QStringLiteral("The Figma desktop app is not installed on this computer");
const QString kCouldNotCopy = QStringLiteral("Could not copy plugin files: ");
const QString kCouldNotUpdate = QStringLiteral("Could not update Figma settings: ");
const QString kInstalledRunFromMenu =
    QStringLiteral("Installed \u2014 in Figma, run Plugins \u2192 Development \u2192 ostrevin");
const QString kRegistering = QStringLiteral("Registering plugin in Figma\u2026");
}  // namespace FigmaPluginInstaller

namespace FigmaPluginInstaller {

namespace {

constexpr auto kLiveWait = std::chrono::milliseconds(200);
// A settings file is a few kilobytes; one this large is not the design tool's.
constexpr qint64 kSettingsLimit = 32LL * 1024 * 1024;

// An entry's integer `id`-like value: a JSON number that is whole.
std::optional<qint64> figmaInteger(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // 12.0 comes back unchanged from the round trip and passes; 12.5 comes back as 12 and is
  // refused.
  if (d != static_cast<double>(static_cast<qint64>(d))) return std::nullopt;
  return static_cast<qint64>(d);
}

QString manifestPathIn(const QString& dir) { return QDir(dir).filePath(QStringLiteral("manifest.json")); }

}  // namespace

Places Places::standard() {
  // The values go in by position, so they must follow the order of the fields in Places: source
  // folder, stable folder, settings file.
  return Places{
      BoardServer::resourcesDir() + QStringLiteral("/plugins/figma"),
      AppDirs::dir(AppDirs::Kind::ApplicationSupport) + QStringLiteral("/figma-plugin"),
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Figma/settings.json"),
  };
}

std::optional<QString> bundledDir(const Places& places) {
  // Only the manifest is looked for; another missing plug-in file shows up when installAndLaunch
  // copies it.
  if (places.bundledDir.isEmpty() || !QFileInfo::exists(manifestPathIn(places.bundledDir))) return std::nullopt;
  return places.bundledDir;
}

// The settings file stands for the application, so a file created by registerInFigmaSettings would
// count as well.
bool isFigmaDesktopInstalled(const Places& places) { return QFileInfo::exists(places.settingsFile); }

bool isRegisteredToStablePath(const Places& places) {
  // The entry's path is compared as text, so it must be built just as registerInFigmaSettings
  // builds it, from the same folder.
  const QString manifest = manifestPathIn(places.stableDir);
  if (!QFileInfo::exists(manifest)) return false;
  QFile file(places.settingsFile);
  if (file.size() > kSettingsLimit || !file.open(QIODevice::ReadOnly)) return false;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  if (!doc.isObject()) return false;
  const QJsonValue list = doc.object().value(QStringLiteral("localFileExtensions"));
  if (!list.isArray()) return false;
  for (const QJsonValue& entry : list.toArray()) {
    if (!entry.isObject()) return false;
    const QJsonObject o = entry.toObject();
    if (o.value(QStringLiteral("lastKnownPluginId")) == QJsonValue(QLatin1String(kPluginId)) &&
        o.value(QStringLiteral("manifestPath")) == QJsonValue(manifest))
      return true;
  }
  return false;
}

// Gives the reason for a failure, or nothing on success. The settings are written in the last
// step, so an early return leaves an existing file as it was.
std::optional<QString> registerInFigmaSettings(const QString& dir, const Places& places) {
  const QFileInfo settings(places.settingsFile);
  if (!QDir().mkpath(settings.absolutePath()))
    return QStringLiteral("could not make the folder %1").arg(settings.absolutePath());
  QJsonObject root;
  if (settings.exists()) {
    QFile file(places.settingsFile);
    if (file.size() > kSettingsLimit) return QStringLiteral("%1 is too large").arg(places.settingsFile);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("could not read %1: %2").arg(places.settingsFile, file.errorString());
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &e);
    if (e.error != QJsonParseError::NoError)
      return QStringLiteral("%1 is not JSON: %2 at byte %3").arg(places.settingsFile, e.errorString()).arg(e.offset);
    // Anything but an object would be replaced whole: refuse it rather than
    // lose the design tool's other settings.
    if (!doc.isObject()) return QStringLiteral("%1 does not hold a JSON object").arg(places.settingsFile);
    root = doc.object();
  }

  QList<QJsonObject> entries;
  const QJsonValue existing = root.value(QStringLiteral("localFileExtensions"));
  // A list that is missing, is not an array or holds anything but objects leaves entries empty,
  // and the new list then replaces it whole.
  if (existing.isArray()) {
    bool allObjects = true;
    for (const QJsonValue& v : existing.toArray()) allObjects = allObjects && v.isObject();
    if (allObjects)
      for (const QJsonValue& v : existing.toArray()) entries.append(v.toObject());
  }

  // The ids of the earlier registration, found from its manifest entry.
  QSet<qint64> earlier;
  // The code and ui entries carry no plug-in id, so they are found through the numbers their
  // manifest entry holds. A manifest with id 7, codeFileId 8 and uiFileIds [9] makes earlier hold
  // 7, 8 and 9.
  for (const QJsonObject& e : entries) {
    if (e.value(QStringLiteral("lastKnownPluginId")) != QJsonValue(QLatin1String(kPluginId))) continue;
    if (const auto id = figmaInteger(e.value(QStringLiteral("id")))) earlier.insert(*id);
    const QJsonValue meta = e.value(QStringLiteral("fileMetadata"));
    if (!meta.isObject()) continue;
    if (const auto code = figmaInteger(meta.toObject().value(QStringLiteral("codeFileId")))) earlier.insert(*code);
    const QJsonValue ui = meta.toObject().value(QStringLiteral("uiFileIds"));
    if (ui.isArray()) {
      QList<qint64> ids;
      bool allIntegers = true;
      for (const QJsonValue& v : ui.toArray()) {
        const auto id = figmaInteger(v);
        allIntegers = allIntegers && id.has_value();
        if (id) ids.append(*id);
      }
      if (allIntegers)
        for (qint64 id : ids) earlier.insert(id);
    }
  }
  // Older copies of this plug-in: its stable folder, or the plug-in folder of
  // an application bundle when the entry carries this plug-in's id or name
  // (other plug-ins kept in a folder of that name stay).
  const auto isOurs = [&](const QJsonObject& e) {
    // An entry belongs to the old registration when its own id is in the set, or when the manifest
    // it points back to is.
    if (const auto id = figmaInteger(e.value(QStringLiteral("id"))); id && earlier.contains(*id)) return true;
    const QJsonValue meta = e.value(QStringLiteral("fileMetadata"));
    if (meta.isObject())
      if (const auto m = figmaInteger(meta.toObject().value(QStringLiteral("manifestFileId"))); m && earlier.contains(*m))
        return true;
    const QString path = e.value(QStringLiteral("manifestPath")).toString();
    if (path.contains(QLatin1String("/ostrevin/figma-plugin/"))) return true;
    const bool namedOurs = e.value(QStringLiteral("lastKnownPluginId")) == QJsonValue(QLatin1String(kPluginId)) ||
                           e.value(QStringLiteral("lastKnownName")) == QJsonValue(QLatin1String(kPluginName));
    return namedOurs && path.contains(QLatin1String("/plugins/figma/"));
  };
  QList<QJsonObject> kept;
  for (const QJsonObject& e : entries)
    if (!isOurs(e)) kept.append(e);

  // New ids start above the highest one kept, so they cannot collide: with 3 and 12 kept,
  // manifest, code and ui get 13, 14 and 15; with none kept, 1, 2 and 3. Ids of dropped entries
  // may be used again.
  qint64 base = 0;
  for (const QJsonObject& e : kept)
    if (const auto id = figmaInteger(e.value(QStringLiteral("id")))) base = std::max(base, *id);

  const QDir folder(dir);
  QJsonArray list;
  for (const QJsonObject& e : kept) list.append(e);
  // The manifest entry names the other two by codeFileId and uiFileIds, and each of them names it
  // by manifestFileId. These numbers must stay in step, because the next registration finds its
  // predecessor through them.
  list.append(QJsonObject{
      {QStringLiteral("id"), base + 1},
      {QStringLiteral("manifestPath"), folder.filePath(QStringLiteral("manifest.json"))},
      {QStringLiteral("lastKnownName"), QLatin1String(kPluginName)},
      {QStringLiteral("lastKnownPluginId"), QLatin1String(kPluginId)},
      {QStringLiteral("fileMetadata"), QJsonObject{{QStringLiteral("type"), QStringLiteral("manifest")},
                                                   {QStringLiteral("codeFileId"), base + 2},
                                                   {QStringLiteral("uiFileIds"), QJsonArray{base + 3}}}},
      {QStringLiteral("cachedContainsWidget"), false}});
  list.append(QJsonObject{{QStringLiteral("id"), base + 2},
                          {QStringLiteral("manifestPath"), folder.filePath(QStringLiteral("code.js"))},
                          {QStringLiteral("fileMetadata"), QJsonObject{{QStringLiteral("type"), QStringLiteral("code")},
                                                                       {QStringLiteral("manifestFileId"), base + 1}}}});
  list.append(QJsonObject{{QStringLiteral("id"), base + 3},
                          {QStringLiteral("manifestPath"), folder.filePath(QStringLiteral("ui.html"))},
                          {QStringLiteral("fileMetadata"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ui")},
                                                                       {QStringLiteral("manifestFileId"), base + 1}}}});
  // Replaces this one key; the other settings read into root are written back with it.
  root.insert(QStringLiteral("localFileExtensions"), list);

  QString error;
  if (!platform::writeFileAtomically(places.settingsFile, QJsonDocument(root).toJson(QJsonDocument::Compact), &error,
                                     0600))
    return error;
  return std::nullopt;
}

std::optional<int> liveLayerCountOf(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  // The comparison wants a real JSON true: a missing ok, 1 or "true" gives nothing. A missing
  // stale is accepted.
  if (o.value(QStringLiteral("ok")) != QJsonValue(true)) return std::nullopt;
  if (o.value(QStringLiteral("stale")) == QJsonValue(true)) return std::nullopt;
  const QJsonValue nodes = o.value(QStringLiteral("nodes"));
  if (!nodes.isArray()) return std::nullopt;
  // Counts the entries of the array itself, not what is nested in them. An empty array gives 0,
  // which differs from nothing, the answer for an unusable reply.
  return static_cast<int>(nodes.toArray().size());
}

std::optional<int> liveLayerCount() {
  const auto body = figmaSceneReply(kLiveWait);
  if (!body) return std::nullopt;
  return liveLayerCountOf(*body);
}

void installAndLaunch(std::function<void(const QString&)> progress,
                      std::function<void(bool ok, const QString& message)> completion, const Places& places) {
  // The job can outlive this call, so it owns its callbacks and a copy of places; references to
  // the caller's arguments could dangle. Both callbacks must be callable, since neither is tested.
  platform::workPool().start([progress = std::move(progress), completion = std::move(completion), places] {
    // progress and text are copied into the queued call, which may run after this job has ended.
    // finish does the same with its own.
    const auto step = [&](const QString& text) { platform::onMain([progress, text] { progress(text); }); };
    const auto finish = [&](bool ok, const QString& text) {
      platform::onMain([completion, ok, text] { completion(ok, text); });
    };
    const auto source = bundledDir(places);
    // Each way out of the job goes through finish, so the completion is queued once whether the
    // install worked or not.
    if (!source) return finish(false, kNoBundledFiles);
    if (!isFigmaDesktopInstalled(places)) return finish(false, kNoFigmaDesktop);
    if (!QDir().mkpath(places.stableDir))
      return finish(false, kCouldNotCopy + QStringLiteral("could not make the folder %1").arg(places.stableDir));
    // Files are replaced one at a time: a failure halfway leaves the earlier ones new and the
    // registration untouched.
    for (const char* name : kPluginFiles) {
      const QString from = QDir(*source).filePath(QLatin1String(name));
      const QString to = QDir(places.stableDir).filePath(QLatin1String(name));
      QFile in(from);
      if (!in.open(QIODevice::ReadOnly)) return finish(false, kCouldNotCopy + in.errorString());
      QString error;
      if (!platform::writeFileAtomically(to, in.readAll(), &error, 0644)) return finish(false, kCouldNotCopy + error);
    }
    // The design tool's desktop application never runs here, so nothing is
    // restarted: the settings are rewritten for its next start.
    step(kRegistering);
    // Registration comes after the copy, so the settings do not name files that have yet to be put
    // in place.
    if (const auto error = registerInFigmaSettings(places.stableDir, places)) {
      appendBoardLog(QStringLiteral("figma install: settings.json write failed: ") + *error);
      return finish(false, kCouldNotUpdate + *error);
    }
    appendBoardLog(QStringLiteral("figma install: registered ") + places.stableDir + QStringLiteral(" in settings.json"));
    finish(true, kInstalledRunFromMenu);
  });
}

}  // namespace FigmaPluginInstaller
