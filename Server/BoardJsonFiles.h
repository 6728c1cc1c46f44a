#pragma once

// The store's own JSON files (the registry, "me.json", a project's
// settings and its kesp records): read whole, written atomically and
// privately, and set aside when damaged.

#include "BoardResult.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace boardfiles {

// The object in a JSON file; nothing (and why, when asked) when the file
// cannot be read or holds something else.
std::optional<QJsonObject> readJsonObject(const QString& path, QString* why);
// Writes the object indented, atomically, readable by its owner alone.
Status writeJson(const QString& path, const QJsonObject& object);
// A damaged file is moved aside, so that the next write does not replace
// what someone may still want to rescue.
void setAside(const QString& path, const QString& why);
// Now, as the records stamp it.
QString nowText();
// A project's folder from its notes folder.
QString folderOfNotesDir(const QString& dir);
// `path` is `folder` or lies below it.
bool inside(const QString& path, const QString& folder);

}  // namespace boardfiles
