#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <mutex>
#include <optional>

// The user defaults: a typed store kept as one JSON object in a file, with a
// registration domain whose values apply whenever nothing is stored under a
// key. Values keep their JSON type: a stored text "true" is not a Boolean.
// Reads may come from any thread; every change is written atomically.
class Defaults : public QObject {
  Q_OBJECT

 public:
  // The store at $XDG_CONFIG_HOME/ostrevin/defaults.json, unless a test
  // installed another.
  static Defaults& standard();
  // Installs `d` (not owned) as the standard store; nullptr restores the file one.
  static void setStandard(Defaults* d);

  // Loads `path`. An unreadable or corrupt file is set aside under a new name
  // and the store starts empty, so the registered values apply.
  explicit Defaults(QString path, QObject* parent = nullptr);

  const QString& path() const { return path_; }
  // When the file was set aside at load, where it went.
  const QString& setAside() const { return setAside_; }

  void registerDefaults(const QJsonObject& values);

  // The stored value, else the registered one, else undefined.
  QJsonValue value(const QString& key) const;
  bool isStored(const QString& key) const;

  // Typed readers: a value of another type reads as absent (or the zero value).
  std::optional<bool> optBool(const QString& key) const;
  bool boolean(const QString& key) const { return optBool(key).value_or(false); }
  std::optional<qint64> optInteger(const QString& key) const;
  qint64 integer(const QString& key) const { return optInteger(key).value_or(0); }
  std::optional<double> optDouble(const QString& key) const;
  std::optional<QString> string(const QString& key) const;
  std::optional<QJsonObject> object(const QString& key) const;
  std::optional<QJsonArray> array(const QString& key) const;

  void set(const QString& key, const QJsonValue& value);
  void remove(const QString& key);

 signals:
  // Emitted on the thread that made the change.
  void changed(const QString& key);

 private:
  void load();
  void save();

  QString path_;
  QString setAside_;
  mutable std::mutex mutex_;
  QJsonObject stored_;
  QJsonObject registered_;
};
