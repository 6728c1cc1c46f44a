#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct TalkResult;

// The extra part of a report about this application itself.
struct KespReportInfo {
  QString version;  // the application's version line
  QStringList log;  // the last lines of the board log; empty when none
};

// What the note panel hands over when the user saves.
struct NoteInput {
  QString project;
  QString projectName;  // as the panel lists it; the app's own list may not know a project made just now
  QString text;
  QString tag;          // empty for none
  bool shot = true;     // attach the screenshot
  bool context = true;  // attach the application, window, element and address
  bool clip = false;    // attach the Replay clip (read by the save, not by the body)
  int priority = 0;     // 1 to 4; 0 for none
  QString status;       // a status key such as "backlog"
  std::optional<int> attachTo;
  std::optional<KespReportInfo> report;
  QStringList pasted;   // JPEG data URLs of pictures pasted into the note
  // Pictures pasted into the note, a null picture where the text no longer
  // names one; turned into `pasted` when the body is written, away from the
  // main thread. Used when `pasted` is empty.
  std::vector<QImage> pastedPictures;
  std::shared_ptr<TalkResult> talk;
  std::vector<int> talkKeep;
  std::vector<int> talkLeft;
};
