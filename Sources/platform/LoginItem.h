#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Whether the application starts when the user logs in to the desktop.
enum class LoginItemStatus {
  notRegistered,  // no autostart entry
  enabled,        // an entry that the desktop runs
  disabled,       // an entry the desktop keeps but does not run (switched off in the desktop's settings)
};

// The application's own login item: its status, and registering or removing
// it. Main thread only.
class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual LoginItemStatus status() = 0;
  // False, with the reason in `error` when given, when it could not be done.
  virtual bool registerApp(QString* error = nullptr) = 0;
  virtual bool unregisterApp(QString* error = nullptr) = 0;

  // The installed service; until one is installed, the desktop's autostart
  // entry for this executable.
  static LoginItems& shared();
  static void install(LoginItems* items);
};

// The desktop's autostart entry ("ostrevin.desktop" in the autostart folder
// of the user's configuration), which starts `executable` at login.
class XdgAutostart : public LoginItems {
 public:
  XdgAutostart(QString entryPath, QString executable);
  // $XDG_CONFIG_HOME/autostart/ostrevin.desktop (~/.config when unset).
  static QString defaultEntryPath();

  LoginItemStatus status() override;
  bool registerApp(QString* error = nullptr) override;
  bool unregisterApp(QString* error = nullptr) override;

  const QString& entryPath() const { return entryPath_; }

  // The entry's text for an executable; none when the path cannot stand in
  // an entry (a line break in it).
  static std::optional<QByteArray> entryText(const QString& executable);
  // One argument of an Exec line, quoted and escaped as desktop entries read it.
  static QString execArgument(const QString& argument);
  // Whether an entry's text keeps it from running: `Hidden=true`, or the
  // desktop's own switch `X-GNOME-Autostart-enabled=false`, in the main group.
  static bool switchedOff(const QByteArray& entry);

 private:
  QString entryPath_;
  QString executable_;
};

}  // namespace platform
