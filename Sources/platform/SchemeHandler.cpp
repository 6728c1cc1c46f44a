/*
 * Makes this program the user's handler for two address schemes. registerSchemeHandler builds the
 * desktop entry's text, writes it if no entry exists, then passes the defaults list through
 * withSchemeDefaults and writes it back only if it changed. The text and list functions work on
 * bytes alone and touch no file.
 */
#include "platform/SchemeHandler.h"

#include "platform/AtomicFile.h"
#include "platform/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

namespace platform {

namespace {

// Both the entry's file name and the value written into the defaults list; the desktop finds the
// entry by this name, so the two must agree.
const QByteArray kEntryName = "ostrevin.desktop";
const QByteArray kDefaultsGroup = "[Default Applications]";
const QList<QByteArray> kSchemes = {"x-scheme-handler/kesp", "x-scheme-handler/vesk"};
// An entry or a defaults list is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxRead = 1024 * 1024;

QString xdgFolder(const char* variable, const QString& fallback) {
  const QString set = qEnvironmentVariable(variable);
  // The XDG base directories are absolute paths; a relative one is ignored.
  return !set.isEmpty() && QDir::isAbsolutePath(set) ? set : QDir::homePath() + fallback;
}

std::optional<QByteArray> readSmall(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.read(kMaxRead);
}

bool writeWithFolder(const QString& path, const QByteArray& bytes, QString* error) {
  const QString folder = QFileInfo(path).absolutePath();
  // mkpath also succeeds when the folder is already there.
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("cannot make ") + folder;
    return false;
  }
  return writeFileAtomically(path, bytes, error, 0644);
}

}  // namespace

SchemeHandlerPaths SchemeHandlerPaths::standard() {
  return {xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/applications/") +
              QString::fromLatin1(kEntryName),
          xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config")) + QStringLiteral("/mimeapps.list")};
}

std::optional<QByteArray> schemeEntryText(const QString& executable) {
  // A line break would end the Exec line early and make the rest of the path a line of its own.
  if (executable.isEmpty() || executable.contains(u'\n') || executable.contains(u'\r')) return std::nullopt;
  QString text = QStringLiteral(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=ostrevin\n"
      "Comment=Point at what is wrong, write a note, hand it to a coding agent\n");
  // The desktop puts the opened address in place of %u.
  text += QStringLiteral("Exec=") + XdgAutostart::execArgument(executable) + QStringLiteral(" %u\n");
  // These are the schemes of kSchemes written out again; change both together.
  text += QStringLiteral(
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/kesp;x-scheme-handler/vesk;\n");
  return text.toUtf8();
}

QByteArray withSchemeDefaults(const QByteArray& mimeapps) {
  QList<QByteArray> lines = mimeapps.split('\n');
  // A final newline leaves an empty last piece; it is dropped because the join at the end adds the
  // newline back.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  qsizetype group = -1, end = lines.size();
  QList<QByteArray> missing = kSchemes;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.startsWith('[')) {
      // The next header of any group closes the defaults group.
      if (group >= 0 && end == lines.size()) end = i;
      if (line == kDefaultsGroup) group = i;
      continue;
    }
    if (group < 0 || end != lines.size()) continue;
    const qsizetype eq = line.indexOf('=');
    // Any value counts as a default, whichever program it names.
    if (eq > 0) missing.removeAll(line.left(eq).trimmed());
  }
  if (missing.isEmpty()) return mimeapps;
  QList<QByteArray> added;
  for (const QByteArray& scheme : missing) added << scheme + '=' + kEntryName;
  if (group < 0) {
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QByteArray();
    lines << kDefaultsGroup;
    lines << added;
  } else {
    // After the group's last line that says something.
    qsizetype at = end;
    while (at > group + 1 && lines[at - 1].trimmed().isEmpty()) --at;
    for (const QByteArray& line : added) lines.insert(at++, line);
  }
  return lines.join('\n') + '\n';
}

bool registerSchemeHandler(const SchemeHandlerPaths& paths, const QString& executable, QString* error) {
  const std::optional<QByteArray> text = schemeEntryText(executable);
  if (!text) {
    if (error) *error = QStringLiteral("the program's path cannot stand in a desktop entry");
    return false;
  }
  // The entry comes first, so a failure here leaves the defaults untouched and not naming a
  // missing entry.
  if (!QFileInfo::exists(paths.entry) && !writeWithFolder(paths.entry, *text, error)) return false;
  const QByteArray before = readSmall(paths.mimeapps).value_or(QByteArray());
  const QByteArray after = withSchemeDefaults(before);
  if (after != before && !writeWithFolder(paths.mimeapps, after, error)) return false;
  return true;
}

}  // namespace platform
