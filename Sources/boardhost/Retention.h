#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Keeps ostrevin's own files and the board's media from growing without
// end: daily, old recording folders and the "history" folder go, and the
// board prunes the media of long-done kesps.
namespace Retention {

constexpr auto kFirstRunDelay = std::chrono::milliseconds(60000);
constexpr auto kRunInterval = std::chrono::milliseconds(86400000);
constexpr int kTalkDays = 7;
constexpr int kDefaultDoneMediaDays = 30;
constexpr auto kStorageTimeout = std::chrono::milliseconds(4000);
constexpr auto kPruneTimeout = std::chrono::milliseconds(30000);
extern const QString kDoneMediaDaysKey;

// One file or folder that the clean-up removes.
struct Item {
  QString url;       // its path
  qint64 bytes = 0;  // the allocated size of the regular files in it
  QDateTime changed; // the newest modification of it and of everything inside
  bool removed = false;  // set by a clean-up that removed it
};

// Removes one item (a file, or a folder with everything in it, never
// following a link); the reason in words when it could not.
using Remover = std::function<std::optional<QString>(const QString& path)>;
std::optional<QString> removeItem(const QString& path);

// Schedules the daily run: 60 s from now, then every 24 hours.
void start();
// The recording folders under `talks` older than `days` at `now`, by name.
std::vector<Item> oldTalks(const QString& talks, const QDateTime& now, int days);
// Old talks and "history" under `root`: what would go (a dry run) or what
// was tried, each with whether it went. One log line per item and a
// summary, which counts only what was removed.
std::vector<Item> clean(const QString& root, const QDateTime& now, bool dryRun,
                        const std::function<void(const QString&)>& log = {}, const Remover& remove = removeItem);
struct Measure {
  QDateTime changed;
  qint64 bytes = 0;
};
Measure measure(const QString& path);

// The age in days after which the board prunes done kesps' media; below 1: off.
int doneMediaDays();
// The board's storage figures; zeros when it does not answer. Main thread.
void fetchStorageUsage(std::function<void(qint64 bytes, qint64 doneMediaBytes, qint64 projects)> done);
struct Pruned {
  qint64 removedFiles = 0, freedBytes = 0, bytes = 0, doneMediaBytes = 0;
};
// Asks the board to prune done kesps' media older than `days` (or
// `doneMediaDays`); zeros without a request when below 1 or on failure.
void pruneDoneMedia(std::optional<int> days = std::nullopt, std::function<void(const Pruned&)> done = {});

// "512 bytes", "12 KB", "3.4 MB": decimal units, as file sizes are shown.
QString byteCount(qint64 bytes);

}  // namespace Retention
