#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// "Install the ostrevin command": a script that finds the application by the
// path it was installed from, with the install folders as fallbacks, written
// into ~/.local/bin or, with the administrator's consent, /usr/local/bin, and
// beside it under the older name `vesk`. It asks before it replaces a file
// that is not its own, the agent set-up's script included.
class CommandInstaller {
 public:
  // What a new login shell reports: its PATH and where it finds `ostrevin`.
  struct ShellLookup {
    std::optional<QString> path;
    std::optional<QString> command;
  };

  struct Hooks {
    // A modal question with "Replace" and "Cancel"; true for "Replace".
    std::function<bool(const QString& question)> confirm;
    // The result alert "The ostrevin command" with this informative text.
    std::function<void(const QString& text)> showResult;
    // Runs a shell command as the administrator, who is asked first; true when it succeeded.
    std::function<bool(const QString& command)> runAsAdmin;
    std::function<ShellLookup()> loginShellLookup;
    std::function<void(const QString&)> log;
    QString home;    // the user's home folder
    QString bundle;  // the application's folder, written into the script
    QString shell;   // the user's shell, for the PATH hint
  };

  static constexpr auto kShellLookupTimeout = std::chrono::seconds(3);
  // The administrator may take a while to type a password.
  static constexpr auto kAdminTimeout = std::chrono::minutes(3);

  static const QString kMarker;
  static const QString kEarlierMarker;
  static const QString kSystemTarget;

  static Hooks defaultHooks();
  explicit CommandInstaller(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The menu action: asks where, then installs there.
  void choose();
  // Installs at `path`, with its own questions and result alert.
  void install(const QString& path);

  // The script for an application folder.
  static QString commandScript(const QString& bundle);
  // The text carries either installer marker.
  static bool isOurs(const QString& text);
  // The one administrator command: make the folder, copy the script to the
  // target (and the older name), make them executable. Every path is one
  // single-quoted word.
  static QString adminCommand(const QString& folder, const QString& target, const QString& temp,
                              const std::optional<QString>& older);
  // Reads the login shell's report.
  static ShellLookup parseLookup(const QByteArray& output);
  // The hint after "Installed <P>.", empty when there is none.
  static QString pathHint(const QString& target, const QString& home, const QString& shell, const ShellLookup& lookup);
  // Asks a new login shell, bounded by kShellLookupTimeout.
  static ShellLookup runLoginShellLookup(const QString& shell);

 private:
  Hooks hooks_;
};
