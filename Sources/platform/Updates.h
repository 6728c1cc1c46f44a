#pragma once

#include <QObject>
#include <QString>

// The one place that would touch an application-update framework. No update
// feed is named for this build, so updates stay off: no controller is made and
// no "Check for Updates…" item shows; the version line still does.
class Updates : public QObject {
  Q_OBJECT

 public:
  static Updates& shared();

  // Whether this build names an update feed; read each time.
  static bool enabled();
  // The build's version, or "?" when the build carries none.
  static QString version();
  // The version text for a build's raw version: "?" when it is empty.
  static QString versionFrom(const QString& raw);

  // Brings this application forward; with no update framework nothing else
  // happens. The sender is passed on as a framework would want it.
  void checkForUpdates(QObject* sender = nullptr);

 private:
  Updates() = default;
};
