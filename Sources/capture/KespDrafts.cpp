#include "capture/KespDrafts.h"

#include "kesp/Pictures.h"
#include "platform/AppDirs.h"
#include "platform/AtomicFile.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QUuid>

namespace {

const QString kSuffix = QStringLiteral(".kesp.json");
const QString kNoText = QStringLiteral("(no text)");
const QString kJpegPrefix = QStringLiteral("data:image/jpeg;base64,");
// A draft holds pictures and may hold a clip; a file past this is no draft of ours.
constexpr qint64 kMaxDraftBytes = 512LL * 1024 * 1024;
// A head holds a few short texts and a thumbnail.
constexpr qint64 kMaxHeadBytes = 256LL * 1024;
constexpr int kHeadlineChars = 80;
// The thumbnail's longer side: the offer shows it 40 pixels high, twice that on a dense screen.
constexpr int kThumbPixels = 160;
constexpr double kThumbQuality = 0.8;

// Owner-only: a kept kesp holds what the person wrote and saw.
constexpr unsigned kPrivateFile = 0600;

QString headlineOf(const QJsonObject& body) {
  const QString text = body.value(QStringLiteral("text")).toString().trimmed();
  if (text.isEmpty()) return kNoText;
  QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed();
  if (first.size() > kHeadlineChars) first = first.left(kHeadlineChars - 1) + QChar(0x2026);
  return first;
}

// The JPEG a data URL carries, decoded at most `side` pixels on its longer side (0: whole).
std::optional<QImage> decodeJpeg(const QString& url, int side) {
  if (!url.startsWith(kJpegPrefix)) return std::nullopt;
  QByteArray bytes = QByteArray::fromBase64(QStringView(url).mid(kJpegPrefix.size()).toLatin1());
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, "JPEG");
  const QSize size = reader.size();
  if (side > 0 && size.isValid() && std::max(size.width(), size.height()) > side)
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
  QImage image;
  if (!reader.read(&image)) return std::nullopt;
  return image;
}

// The kesp's picture, small: the marked one, else the plain one.
QString thumbnailOf(const QJsonObject& body) {
  for (const char* key : {"image", "imageFull"}) {
    if (const auto image = decodeJpeg(body.value(QLatin1String(key)).toString(), kThumbPixels)) {
      if (const auto url = jpegDataURL(*image, kThumbPixels, kThumbQuality)) return *url;
    }
  }
  return {};
}

bool isDraftPath(const QJsonValue& path) { return path.isString() && path.toString().startsWith(QLatin1Char('/')); }

KespDrafts::Draft draftOf(const QString& file, const QJsonObject& o) {
  KespDrafts::Draft d;
  d.file = file;
  d.project = o.value(QStringLiteral("project")).toString();
  d.path = o.value(QStringLiteral("path")).toString();
  d.kept = QDateTime::fromString(o.value(QStringLiteral("kept")).toString(), Qt::ISODateWithMs);
  return d;
}

// A draft from its head line, or, for a draft kept before heads were
// written, from the whole record.
std::optional<KespDrafts::Draft> readHead(const QString& file) {
  QFile f(file);
  if (f.size() > kMaxDraftBytes || !f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = f.readLine(kMaxHeadBytes);
  if (line.endsWith('\n')) {
    const QJsonObject o = QJsonDocument::fromJson(line.chopped(1) + '}').object();
    const QJsonValue head = o.value(QStringLiteral("head"));
    if (isDraftPath(o.value(QStringLiteral("path"))) && head.isObject()) {
      KespDrafts::Draft d = draftOf(file, o);
      d.headline = head[QStringLiteral("headline")].toString(kNoText);
      d.picture = decodeJpeg(head[QStringLiteral("thumbnail")].toString(), 0);
      return d;
    }
  }
  f.seek(0);
  const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  const QJsonValue body = o.value(QStringLiteral("body"));
  if (!isDraftPath(o.value(QStringLiteral("path"))) || !body.isObject()) return std::nullopt;
  KespDrafts::Draft d = draftOf(file, o);
  d.headline = headlineOf(body.toObject());
  const QString thumb = thumbnailOf(body.toObject());
  d.picture = decodeJpeg(thumb, 0);
  return d;
}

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
  QJsonObject head{{QStringLiteral("headline"), headlineOf(body)}};
  if (const QString thumb = thumbnailOf(body); !thumb.isEmpty()) head.insert(QStringLiteral("thumbnail"), thumb);
  const QJsonObject first{{QStringLiteral("project"), project},
                          {QStringLiteral("path"), path},
                          {QStringLiteral("kept"), now.toString(Qt::ISODateWithMs)},
                          {QStringLiteral("head"), head}};
  // One record, its head on the first line: compact JSON holds no line
  // break, and the one between the head and the body is blank space to JSON.
  QByteArray bytes = QJsonDocument(first).toJson(QJsonDocument::Compact);
  bytes.chop(1);
  bytes += "\n,\"body\":" + QJsonDocument(body).toJson(QJsonDocument::Compact) + '}';
  const QString file = QDir(folder).filePath(name);
  if (!platform::writeNewFileAtomically(file, bytes, error, kPrivateFile)) return std::nullopt;
  return file;
}

std::vector<Draft> list(const QString& folder) {
  std::vector<Draft> drafts;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name)) {
    if (auto d = readHead(dir.filePath(name))) drafts.push_back(std::move(*d));
  }
  return drafts;
}

std::optional<QJsonObject> body(const Draft& draft) {
  QFile f(draft.file);
  if (f.size() > kMaxDraftBytes || !f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonValue body = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("body"));
  if (!body.isObject()) return std::nullopt;
  return body.toObject();
}

void listLater(const QString& folder, std::function<void(std::vector<Draft>)> done) {
  platform::workPool().start([folder, done = std::move(done)]() mutable {
    auto drafts = std::make_shared<std::vector<Draft>>(list(folder));
    platform::onMain([drafts, done = std::move(done)] { done(std::move(*drafts)); });
  });
}

void bodyLater(const Draft& draft, std::function<void(std::optional<QJsonObject>)> done) {
  platform::workPool().start([draft, done = std::move(done)]() mutable {
    auto read = std::make_shared<std::optional<QJsonObject>>(body(draft));
    platform::onMain([read, done = std::move(done)] { done(std::move(*read)); });
  });
}

bool drop(const Draft& draft) { return QFile::remove(draft.file) || !QFile::exists(draft.file); }

}  // namespace KespDrafts
