#pragma once

// The records of a talk as files in its folder, so that what the recorder
// gathered survives until the talk job has read it: "records.json" holds the
// words, strokes, picks, application use and screen changes, "greys.bin" the
// grey samples. Times keep their full precision here; only "talk.json" rounds.

#include "talk/TalkRecords.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// What one recording gathered besides its movie and voice.
struct TalkRecordSet {
  std::vector<TalkWord> heard;  // the live words, on the voice file's clock
  std::vector<TalkStroke> strokes;
  std::vector<TalkPick> picks;
  std::vector<TalkAppUse> appUse;
  std::vector<TalkChange> changes;

  bool operator==(const TalkRecordSet&) const = default;
};

inline constexpr const char* kTalkRecordsFile = "records.json";
inline constexpr const char* kTalkGreysFile = "greys.bin";

// One JSON object per record, and one reader per record that refuses an
// object missing a field or holding a field of the wrong type (with `error`).
QJsonObject toJson(const TalkWord& word);
QJsonObject toJson(const TalkStroke& stroke);
QJsonObject toJson(const TalkPick& pick);
QJsonObject toJson(const TalkAppUse& use);
QJsonObject toJson(const TalkChange& change);
std::optional<TalkWord> talkWordFromJson(const QJsonObject& o, QString* error = nullptr);
std::optional<TalkStroke> talkStrokeFromJson(const QJsonObject& o, QString* error = nullptr);
std::optional<TalkPick> talkPickFromJson(const QJsonObject& o, QString* error = nullptr);
std::optional<TalkAppUse> talkAppUseFromJson(const QJsonObject& o, QString* error = nullptr);
std::optional<TalkChange> talkChangeFromJson(const QJsonObject& o, QString* error = nullptr);

// The grey samples as bytes: a header ("OGRY", version, count) and per
// sample its time and its 5,184 bytes. The reader refuses a buffer whose
// length, samples or times do not add up.
QByteArray greysToBytes(const ScreenGreys& greys);
std::optional<ScreenGreys> greysFromBytes(const QByteArray& bytes, QString* error = nullptr);

// Writes the records (and the greys when given) into the talk folder, each
// file atomically. False with `error` when a file could not be written.
bool writeTalkRecords(const QString& dir, const TalkRecordSet& records, const ScreenGreys* greys = nullptr,
                      QString* error = nullptr);
std::optional<TalkRecordSet> readTalkRecords(const QString& dir, QString* error = nullptr);
// The greys of the talk folder; absent (with `error`) when there are none or they are damaged.
std::optional<ScreenGreys> readTalkGreys(const QString& dir, QString* error = nullptr);
