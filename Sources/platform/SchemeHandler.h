#pragma once

// The desktop's handler of kesp: and vesk: addresses for this program: a
// user-level desktop entry ("ostrevin.desktop" in the user's applications
// folder) that names the executable, and the desktop's defaults for the two
// schemes in the user's "mimeapps.list". An install puts its own entry in
// place; a program run from a build tree registers itself the same way, so
// that sign-in and invite links reach it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

struct SchemeHandlerPaths {
  QString entry;      // $XDG_DATA_HOME/applications/ostrevin.desktop
  QString mimeapps;   // $XDG_CONFIG_HOME/mimeapps.list
  // The standard places (~/.local/share and ~/.config when unset).
  static SchemeHandlerPaths standard();
};

// The entry's text for an executable; none when the path cannot stand in
// an entry (a line break in it).
std::optional<QByteArray> schemeEntryText(const QString& executable);
// "mimeapps.list" with ostrevin.desktop as the default for each scheme that
// has no default yet; other lines stay as they were.
QByteArray withSchemeDefaults(const QByteArray& mimeapps);

// Writes the entry when none is there, and the schemes' defaults when the
// desktop has none. An entry that names another program (an install) is
// left alone. False, with the reason, when a file could not be written.
bool registerSchemeHandler(const SchemeHandlerPaths& paths, const QString& executable, QString* error = nullptr);

}  // namespace platform
