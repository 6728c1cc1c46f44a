#include "capture/KespDrafts.h"

#include "platform/AppDirs.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUuid>

namespace {

const QString kSuffix = QStringLiteral(".kesp.json");
const QString kNoText = QStringLiteral("(no text)");
// A draft holds pictures and may hold a clip; a file past this is no draft of ours.
constexpr qint64 kMaxDraftBytes = 512LL * 1024 * 1024;
constexpr int kHeadlineChars = 80;

// Owner-only: a kept kesp holds what the person wrote and saw.
constexpr unsigned kPrivateFile = 0600;

}  // namespace

namespace KespDrafts {

QString defaultFolder() { return AppDirs::dir(AppDirs::Kind::ApplicationSupport) + QStringLiteral("/drafts"); }

std::optional<QString> keep(const QString& folder, const QString& project, const QString& path, const QJsonObject& body,
                            QString* error) {
  if (!AppDirs::makePrivate(folder)) {
    if (error) *error = QStringLiteral("cannot make the folder %1").arg(folder);
    return std::nullopt;
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The time first, so that the names sort oldest first; the rest keeps two
  // drafts of the same millisecond apart.
  const QString name = now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz-")) +
                       QUuid::createUuid().toString(QUuid::Id128).left(8) + kSuffix;
  const QJsonObject record{{QStringLiteral("project"), project},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("kept"), now.toString(Qt::ISODateWithMs)},
                           {QStringLiteral("body"), body}};
  const QString file = QDir(folder).filePath(name);
  if (!platform::writeNewFileAtomically(file, QJsonDocument(record).toJson(QJsonDocument::Compact), error, kPrivateFile))
    return std::nullopt;
  return file;
}

std::vector<Draft> list(const QString& folder) {
  std::vector<Draft> drafts;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name)) {
    QFile f(dir.filePath(name));
    if (f.size() > kMaxDraftBytes || !f.open(QIODevice::ReadOnly)) continue;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    const QJsonObject o = doc.object();
    const QJsonValue path = o.value(QStringLiteral("path"));
    const QJsonValue body = o.value(QStringLiteral("body"));
    if (!path.isString() || !path.toString().startsWith(QLatin1Char('/')) || !body.isObject()) continue;
    Draft d;
    d.file = f.fileName();
    d.project = o.value(QStringLiteral("project")).toString();
    d.path = path.toString();
    d.body = body.toObject();
    d.kept = QDateTime::fromString(o.value(QStringLiteral("kept")).toString(), Qt::ISODateWithMs);
    drafts.push_back(std::move(d));
  }
  return drafts;
}

bool drop(const Draft& draft) { return QFile::remove(draft.file) || !QFile::exists(draft.file); }

QString headline(const Draft& draft) {
  const QString text = draft.body.value(QStringLiteral("text")).toString().trimmed();
  if (text.isEmpty()) return kNoText;
  QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed();
  if (first.size() > kHeadlineChars) first = first.left(kHeadlineChars - 1) + QChar(0x2026);
  return first;
}

std::optional<QImage> picture(const Draft& draft) {
  static const QString kPrefix = QStringLiteral("data:image/jpeg;base64,");
  for (const char* key : {"image", "imageFull"}) {
    const QString url = draft.body.value(QLatin1String(key)).toString();
    if (!url.startsWith(kPrefix)) continue;
    QImage image;
    if (image.loadFromData(QByteArray::fromBase64(url.mid(kPrefix.size()).toLatin1()), "JPEG")) return image;
  }
  return std::nullopt;
}

}  // namespace KespDrafts
