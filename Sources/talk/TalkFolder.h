#pragma once

#include <QString>

// The folder that holds the application's talk recordings.
QString talksFolder();
// Whether `dir` may be removed as a talk's folder: it names an existing
// folder whose canonical path lies strictly inside the canonical talks
// folder (never the talks folder itself, nor anything reached through a link
// that leads out of it).
bool isRemovableTalkFolder(const QString& dir, const QString& talks);
// Removes a talk's folder that was not sent, when it is removable; a failure
// is ignored. True when it was removed.
bool removeTalkFolder(const QString& dir);
