#pragma once

// Housekeeping over every project: the background loading of the projects
// and the writing of their index files, sizes on disk, pruning the media
// of done kesps, and what a board that was stopped mid-save left behind.
// It has a lock of its own, so that two passes never interleave, and takes
// each project's lock in turn, never two at once.

#include "BoardEvents.h"
#include "BoardKesps.h"
#include "BoardRegistry.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// What the board's files take on disk, in allocated bytes.
struct StorageFigures {
  qint64 bytes = 0;           // everything the board keeps: data folder and every project's notes
  qint64 doneMediaBytes = 0;  // pictures and clips of kesps that are done
  qint64 projects = 0;
};

struct PruneResult {
  qint64 removedFiles = 0;
  qint64 freedBytes = 0;
};

class BoardHousekeeping {
 public:
  // `events` may be null (the command line working on the data directly).
  BoardHousekeeping(QString dataFolder, EventHub* events, BoardRegistry& registry, BoardKesps& kesps);
  // Writes the index files that lag behind, after the background work ends.
  ~BoardHousekeeping();
  BoardHousekeeping(const BoardHousekeeping&) = delete;
  BoardHousekeeping& operator=(const BoardHousekeeping&) = delete;

  // Loads every project in the background, several at once, and from then
  // on writes the index files of changed projects every little while. The
  // serving board calls it once; the command line works without it.
  void startBackgroundWork();
  // Writes the index file of every project whose kesps changed since it
  // was last written; with `readBack` the kesps are read from it from then
  // on (BoardKesps::saveIndex).
  void saveIndexes(bool readBack = true);
  // Something happened (a request, a change): the index writer wakes, and
  // sleeps again once a period passes with nothing to write or give back.
  void stir();
  // The niceness of the serving board's chores that no answer waits for
  // (looking at the records once loaded, writing index files, mending
  // files' modes): they yield to the answers while the machine is busy.
  static constexpr int kChoreNice = 10;
  // Sizes measured on disk now.
  StorageFigures storage();
  // Removes the media files of kesps that have been done for more than
  // `days` days (days >= 1); records are kept and marked `mediaPruned`.
  PruneResult pruneDoneMedia(int days);

  // What a board stopped mid-save left, as a project is read: a temporary
  // file `name` in the folder `dirFd` older than `before` (ns since 1970),
  // which no save in flight made.
  static void removeLeftTemporary(int dirFd, const char* name, qint64 before);
  // Media of kesps that `index` has no record of, older than `before`.
  // Media of a number whose record is there but `damaged` (cannot be read)
  // are never removed.
  static void removeUnnamedMedia(const std::vector<BoardKesps::MediaFile>& media, const KespIndex& index,
                                 const std::set<qint64>& damaged, qint64 before);
  // The old names a stopped move between inbox and done left in the folder
  // a kesp left, where the kesp's folder has the same file.
  static void removeLeftMoveNames(const std::vector<BoardKesps::MediaFile>& media, const KespIndex& index);
  // Temporary files older than `before` left by a stopped board directly in
  // `folder` (the data folder, a project's notes folder).
  static void removeLeftTemporaries(const QString& folder, qint64 before);

 private:
  void raise(const QJsonObject& event);
  bool stoppingNow();

  const QString dataFolder_;
  EventHub* events_;
  BoardRegistry& registry_;
  BoardKesps& kesps_;
  // Housekeeping that goes over every project, one at a time.
  std::mutex mutex_;
  // Background work: loaders, then the index writer.
  std::mutex workMutex_;
  std::condition_variable workWake_;
  bool stopping_ = false;
  bool stirred_ = true;  // the start itself is something to settle after
  std::uint64_t listener_ = 0;
  std::vector<std::thread> workers_;
};
