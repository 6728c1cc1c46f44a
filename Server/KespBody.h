#pragma once

// Reading a posted kesp body: every field the board keeps is checked for its
// type before anything is written, and the pictures and clips (data URLs) are
// decoded, to become files named by the kesp's number.

#include "BoardMedia.h"
#include "BoardResult.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One data URL of the body, decoded, and where its file's path goes.
struct PendingMedia {
  QString label;         // file-name part: "shot", "paste1", "frame03-crop"
  QString key;           // the record key its path goes under ("shot", "paste1", "frames")
  qsizetype index = -1;  // for "frames": the frame the path goes into
  QString innerKey;      // for "frames": "shot" or "crop"
  DataUrl data;
};

struct KespDraft {
  QJsonObject fields;  // the body without its data URLs and without what the board owns
  QList<PendingMedia> media;
  std::optional<qint64> attachTo;
};

// A talk of ten minutes keeps a frame every two seconds at most; each frame
// may bring two pictures, and each picture becomes a file.
constexpr qsizetype kMaxFrames = 300;

// `dataUrls`, when given, holds the long data URLs the body stands in for
// (JsonBody); they are decoded in place in its bytes.
Result<KespDraft> readKespBody(const QJsonObject& body, const BodyDataUrls* dataUrls = nullptr);

// Puts a written file's path where the record expects it.
void placeMedia(QJsonObject& record, const PendingMedia& media, const QString& path);
