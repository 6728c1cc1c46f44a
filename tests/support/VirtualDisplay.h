#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

// A private Xvfb for one test, on a display number the server picks itself
// (-displayfd), so tests running side by side never race for a number.
// Stopped (and reaped) when this goes.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const QString& screen = QStringLiteral("1280x800x24"), const QStringList& extraArgs = {});
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", or empty when Xvfb is missing or did not come up.
  const QString& name() const { return name_; }
  qint64 pid() const { return server_ ? server_->processId() : 0; }

 private:
  std::unique_ptr<QProcess> server_;
  QString name_;
};

}  // namespace testsupport
