/*
 * Manages an XDG autostart entry, a small text file whose presence and switches decide whether the
 * desktop starts the program at login. The file is the only record: status reads it afresh on each
 * call, registering writes it whole and unregistering deletes it. Callers reach this through a
 * shared slot, which falls back to the standard entry while nothing is installed.
 */
#include "platform/LoginItem.h"

#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include <atomic>
#include <optional>

namespace platform {

namespace {

std::atomic<LoginItems*>& installed() {
  static std::atomic<LoginItems*> slot{nullptr};
  return slot;
}

// Characters that make an Exec argument need quotes.
bool reserved(QChar c) {
  static const QString chars = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
  return chars.contains(c);
}

}  // namespace

LoginItems& LoginItems::shared() {
  if (LoginItems* i = installed().load(std::memory_order_acquire)) return *i;
  // Built on the first call that finds the slot empty, and the path is fixed from then on. Qt
  // knows the executable's path only once the application object exists, so that must come first.
  static XdgAutostart standard(XdgAutostart::defaultEntryPath(), QCoreApplication::applicationFilePath());
  return standard;
}

void LoginItems::install(LoginItems* items) { installed().store(items, std::memory_order_release); }

XdgAutostart::XdgAutostart(QString entryPath, QString executable)
    : entryPath_(std::move(entryPath)), executable_(std::move(executable)) {}

QString XdgAutostart::defaultEntryPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative value is not a valid base folder and is ignored.
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart/ostrevin.desktop");
}

// Escaping happens in two layers, and their order matters. For /opt/my $app, the space and the
// dollar sign call for quotes and the first layer gives "/opt/my \$app"; the second doubles the
// backslash, giving "/opt/my \\$app". Doubling first would leave the backslashes added for quoting
// single.
QString XdgAutostart::execArgument(const QString& argument) {
  // An empty argument has to be written as "" or it would vanish from the line.
  bool quote = argument.isEmpty();
  QString inner;
  for (const QChar c : argument) {
    if (reserved(c)) quote = true;
    // Inside quotes these four keep their meaning only with a backslash.
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') inner += u'\\';
    // A lone % would be read as a field code.
    if (c == u'%') inner += u'%';
    inner += c;
  }
  QString out = quote ? QStringLiteral("\"") + inner + QStringLiteral("\"") : inner;
  // The value itself is a string in which a backslash is written twice.
  out.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
  return out;
}

std::optional<QByteArray> XdgAutostart::entryText(const QString& executable) {
  // A line break would end the Exec line early and turn the rest of the path into a line of its
  // own.
  if (executable.isEmpty() || executable.contains(u'\n') || executable.contains(u'\r')) return std::nullopt;
  QString text = QStringLiteral(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=ostrevin\n"
      "Comment=Point at what is wrong on screen and keep it as a kesp\n");
  text += QStringLiteral("Exec=") + execArgument(executable) + u'\n';
  text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}

bool XdgAutostart::switchedOff(const QByteArray& entry) {
  bool inMain = false;
  for (QByteArray line : entry.split('\n')) {
    line = line.trimmed();
    if (line.startsWith('[')) {
      // Any other group header ends the main group, so a Hidden=true under a later action group
      // does not count.
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    const int eq = line.indexOf('=');
    if (eq < 0) continue;
    const QByteArray key = line.left(eq).trimmed();
    const QByteArray value = line.mid(eq + 1).trimmed();
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

LoginItemStatus XdgAutostart::status() {
  QFile f(entryPath_);
  if (!f.exists()) return LoginItemStatus::notRegistered;
  // An entry that cannot be read is one the desktop cannot run either.
  if (!f.open(QIODevice::ReadOnly)) return LoginItemStatus::disabled;
  return switchedOff(f.readAll()) ? LoginItemStatus::disabled : LoginItemStatus::enabled;
}

// Writes the entry anew even if one exists, so an entry that was switched off becomes enabled
// again.
bool XdgAutostart::registerApp(QString* error) {
  const auto text = entryText(executable_);
  if (!text) {
    if (error) *error = QStringLiteral("the program's path cannot stand in an autostart entry");
    return false;
  }
  const QString folder = QFileInfo(entryPath_).absolutePath();
  // mkpath also succeeds when the folder is already there.
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("cannot make ") + folder;
    return false;
  }
  return writeFileAtomically(entryPath_, *text, error, 0644);
}

bool XdgAutostart::unregisterApp(QString* error) {
  QFile f(entryPath_);
  // A missing entry is already the wanted result, so it counts as success.
  if (!f.exists() || f.remove()) return true;
  if (error) *error = f.errorString();
  return false;
}

}  // namespace platform
