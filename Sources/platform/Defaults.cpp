/*
 * Keeps settings as one JSON object in memory, loaded at construction and written out whole
 * whenever set() or remove() changes it. The typed readers go through value(), which prefers a
 * stored value to a registered one, and give nothing when the type does not fit. One mutex guards
 * both objects; the changed signal goes out after it is released.
 */
#include "platform/Defaults.h"

#include "platform/AppDirs.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <atomic>
#include <cmath>

namespace {
std::atomic<Defaults*> installedDefaults{nullptr};
}

Defaults& Defaults::standard() {
  if (Defaults* d = installedDefaults.load()) return *d;
  static Defaults file(AppDirs::dir(AppDirs::Kind::Config) + QStringLiteral("/defaults.json"));
  return file;
}

void Defaults::setStandard(Defaults* d) { installedDefaults.store(d); }

// load() takes no lock, as no other thread can know the object yet.
Defaults::Defaults(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) { load(); }

void Defaults::load() {
  QFile file(path_);
  // A missing file is no damage: the store starts empty and nothing is set aside.
  if (!file.exists()) return;
  QJsonParseError parseError{};
  QJsonDocument doc;
  const bool readable = file.open(QIODevice::ReadOnly);
  if (readable) doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  file.close();
  // Valid JSON whose root is not an object, such as an array, counts as damaged too.
  if (readable && parseError.error == QJsonParseError::NoError && doc.isObject()) {
    stored_ = doc.object();
    return;
  }
  // Keep the damaged file for the user to inspect; start from the registered values.
  setAside_ = path_ + QStringLiteral(".corrupt-") +
              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  // An empty setAside_ means that the rename failed and the damaged file is still at path_.
  if (!QFile::rename(path_, setAside_)) setAside_.clear();
  err(QStringLiteral("ostrevin: defaults: %1 is unreadable; %2")
          .arg(path_, setAside_.isEmpty() ? QStringLiteral("using the registered values")
                                           : QStringLiteral("kept as ") + setAside_));
}

void Defaults::save() {
  // Called with mutex_ held.
  QDir().mkpath(QFileInfo(path_).absolutePath());
  QString error;
  // A failed write is only logged. The change stays in stored_, and since the whole object is
  // written each time, the next save includes it.
  if (!platform::writeFileAtomically(path_, QJsonDocument(stored_).toJson(QJsonDocument::Indented), &error, 0600))
    err(QStringLiteral("ostrevin: defaults: ") + error);
}

void Defaults::registerDefaults(const QJsonObject& values) {
  std::lock_guard lock(mutex_);
  // Merges into earlier registrations, the newer value winning for the same key; nothing is
  // written and no signal is sent.
  for (auto it = values.begin(); it != values.end(); ++it) registered_.insert(it.key(), it.value());
}

QJsonValue Defaults::value(const QString& key) const {
  std::lock_guard lock(mutex_);
  // Tested by presence, not by value, so a stored null still hides the registered value.
  if (stored_.contains(key)) return stored_.value(key);
  if (registered_.contains(key)) return registered_.value(key);
  return QJsonValue(QJsonValue::Undefined);
}

bool Defaults::isStored(const QString& key) const {
  std::lock_guard lock(mutex_);
  return stored_.contains(key);
}

std::optional<bool> Defaults::optBool(const QString& key) const {
  const QJsonValue v = value(key);
  if (v.isBool()) return v.toBool();
  return std::nullopt;
}

std::optional<qint64> Defaults::optInteger(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // Whole numbers only: 3.0 reads as 3, while 2.5 is absent. The bound lies just below 2^53 (about
  // 9.007e15), up to which a double holds every integer exactly, so the cast loses nothing.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
  return static_cast<qint64>(d);
}

std::optional<double> Defaults::optDouble(const QString& key) const {
  const QJsonValue v = value(key);
  if (v.isDouble()) return v.toDouble();
  return std::nullopt;
}

std::optional<QString> Defaults::string(const QString& key) const {
  const QJsonValue v = value(key);
  if (v.isString()) return v.toString();
  return std::nullopt;
}

std::optional<QJsonObject> Defaults::object(const QString& key) const {
  const QJsonValue v = value(key);
  if (v.isObject()) return v.toObject();
  return std::nullopt;
}

std::optional<QJsonArray> Defaults::array(const QString& key) const {
  const QJsonValue v = value(key);
  if (v.isArray()) return v.toArray();
  return std::nullopt;
}

void Defaults::set(const QString& key, const QJsonValue& value) {
  if (value.isUndefined()) return remove(key);
  {
    std::lock_guard lock(mutex_);
    stored_.insert(key, value);
    save();
  }
  // Emitted outside the lock: a directly connected slot that reads the store would otherwise lock
  // the same non-recursive mutex again and hang.
  emit changed(key);
}

void Defaults::remove(const QString& key) {
  {
    std::lock_guard lock(mutex_);
    // Removing a key that is not stored neither writes the file nor signals a change.
    if (!stored_.contains(key)) return;
    stored_.remove(key);
    save();
  }
  emit changed(key);
}
