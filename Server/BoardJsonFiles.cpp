/*
 * Reads and writes whole JSON files without keeping any state between calls, handing failures back
 * as values so that the caller decides whether to skip a file, set it aside or report an error.
 */
#include "BoardJsonFiles.h"

#include "BoardFiles.h"
#include "BoardLog.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

namespace boardfiles {

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

std::optional<QJsonObject> readJsonObject(const QString& path, QString* why) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (why) *why = f.errorString();
    return std::nullopt;
  }
  QJsonParseError e;
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &e);
  // An empty file fails here too, so it is never taken for an empty object.
  if (e.error != QJsonParseError::NoError) {
    if (why) *why = e.errorString() + QStringLiteral(" at byte ") + QString::number(e.offset);
    return std::nullopt;
  }
  // A top-level array such as [1] parses without error, yet object() would turn it into an empty
  // object.
  if (!doc.isObject()) {
    if (why) *why = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  return doc.object();
}

Status writeJson(const QString& path, const QJsonObject& object) {
  QString error;
  if (!platform::writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Indented), &error, kBoardFileMode))
    return serverFailure(error);
  return Done{};
}

void setAside(const QString& path, const QString& why) {
  const QString aside = path + QStringLiteral(".damaged-") +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QFile::rename(path, aside);
  boardLog(QStringLiteral("%1 is damaged (%2): kept as %3").arg(path, why, aside));
}

QString folderOfNotesDir(const QString& dir) {
  // Six is the length of "/notes": "/a/b/notes" gives "/a/b", and any other path comes back
  // unchanged.
  return dir.endsWith(QStringLiteral("/notes")) ? dir.left(dir.size() - 6) : dir;
}

bool inside(const QString& path, const QString& folder) {
  // The added slash keeps "/a/bc" from counting as inside "/a/b"; only text is compared, with no
  // links or ".." resolved.
  return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

}  // namespace boardfiles
