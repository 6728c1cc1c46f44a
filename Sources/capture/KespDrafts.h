#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Kesps that the board did not take, kept whole (the note, its pictures, the
// pick and the context: the very body that was to be posted) in a folder of
// their own until they are sent again or dropped. One file per kesp, each
// written atomically and readable by its owner alone, so neither a quit nor
// a crash loses one.
//
// A draft's first line is a small head (where it goes, when it was kept, the
// note's first line and a thumbnail), so that offering one never reads the
// pictures of every kept kesp; the whole file is still one JSON record.
namespace KespDrafts {

// What a draft offer shows and where the draft goes, read from its head.
struct Draft {
  QString file;      // the draft's file
  QString project;   // the board project it was saved into
  QString path;      // the board request it goes to ("/__notes/p/<project>/")
  QDateTime kept;    // when it was kept (UTC)
  QString headline;  // the note's first line, or "(no text)"
  std::optional<QImage> picture;  // a small copy of the kesp's picture, when it has one
};

// The drafts folder: "drafts" in the application's data folder.
QString defaultFolder();

// Keeps one kesp in `folder`; the file written, or nothing (with `error`) when it cannot be written.
std::optional<QString> keep(const QString& folder, const QString& project, const QString& path, const QJsonObject& body,
                            QString* error = nullptr);
// The kept kesps, oldest first, from their heads. Files that are no draft are left alone and skipped.
std::vector<Draft> list(const QString& folder);
// The kesp as it was to be posted; nothing when the file is gone or no longer holds one.
std::optional<QJsonObject> body(const Draft& draft);
// `list` and `body` on the work threads, their answers handed to the main queue.
void listLater(const QString& folder, std::function<void(std::vector<Draft>)> done);
void bodyLater(const Draft& draft, std::function<void(std::optional<QJsonObject>)> done);
// Removes a draft once the board has it, or the person dropped it.
bool drop(const Draft& draft);

}  // namespace KespDrafts
