#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// Kesps that the board did not take, kept whole (the note, its pictures, the
// pick and the context: the very body that was to be posted) in a folder of
// their own until they are sent again or dropped. One file per kesp, each
// written atomically and readable by its owner alone, so neither a quit nor
// a crash loses one.
namespace KespDrafts {

struct Draft {
  QString file;      // the draft's file
  QString project;   // the board project it was saved into
  QString path;      // the board request it goes to ("/__notes/p/<project>/")
  QJsonObject body;  // the kesp as it was to be posted
  QDateTime kept;    // when it was kept (UTC)
};

// The drafts folder: "drafts" in the application's data folder.
QString defaultFolder();

// Keeps one kesp in `folder`; the file written, or nothing (with `error`) when it cannot be written.
std::optional<QString> keep(const QString& folder, const QString& project, const QString& path, const QJsonObject& body,
                            QString* error = nullptr);
// The kept kesps, oldest first. Files that are no draft are left alone and skipped.
std::vector<Draft> list(const QString& folder);
// Removes a draft once the board has it, or the person dropped it.
bool drop(const Draft& draft);

// What a draft offer shows: the note's first line (or "(no text)") and the
// kesp's picture, when it has one.
QString headline(const Draft& draft);
std::optional<QImage> picture(const Draft& draft);

}  // namespace KespDrafts
