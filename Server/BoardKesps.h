#pragma once

// The kesps of the board's projects. Each project keeps its kesps in the
// "notes" folder of its own folder: one JSON record per kesp
// ("inbox/0012.json", or "done/0012.json" once done or canceled), media
// files beside it named by the kesp's four-digit number
// ("inbox/0012-shot.jpg"), and "board.json" with the project's own settings
// (next kesp number, tags, saved views). Every write is atomic and reaches
// the disk before a request is answered; an index per project
// (BoardIndex.h), kept in memory and cached in a file beside the records,
// serves lists without rescanning the disk.
//
// Each project has its own lock. A change of one kesp runs entirely under
// it (read, change, write, index), so two concurrent changes of the same
// kesp both land, one after the other. The counts and tags the project list
// shows are copied out under a lock of their own, so the list never waits
// for a project to load or change.

#include "BoardEvents.h"
#include "BoardIndex.h"
#include "BoardMedia.h"
#include "BoardResult.h"
#include "BoardRouter.h"
#include "records/BoardQuery.h"
#include "records/BoardRecords.h"
#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QHash>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class BoardKesps;
class BoardHousekeeping;
class BoardRegistry;

// One project's kesps and settings. Obtained from the registry; every
// access to the index goes through the kesps' operations, which take
// `mutex`.
class ProjectState {
 public:
  ProjectState(QString id, QString folder) : id_(std::move(id)), folder_(std::move(folder)) {}
  const QString& id() const { return id_; }
  // The project's folder, and its "notes" folder where the kesps live.
  const QString& folder() const { return folder_; }
  QString notesDir() const { return folder_ + QStringLiteral("/notes"); }

  // What the project list shows of the project, kept apart from the kesps
  // so that the list never waits for a project to load or change.
  struct Summary {
    std::array<qint64, KespIndex::kStatuses> counts{};
    QJsonValue tags;
    // The record files that could not be read: "file" and "why" each.
    QJsonArray skipped;
  };
  Summary summary() {
    std::lock_guard lock(summaryMutex_);
    return summary_;
  }

 private:
  friend class BoardKesps;
  friend class BoardHousekeeping;
  const QString id_;
  const QString folder_;
  std::mutex mutex_;  // the kesps, the settings and the index file
  bool loaded_ = false;
  bool verifyPending_ = false;  // loaded from the index file; the records not yet looked at
  bool foldersStale_ = false;        // the index file has other times of the folders
  bool indexDirty_ = false;     // the index file lags behind `index_`
  // The index file (by its checksum) that the saves log follows, and to
  // which this board's saves are logged; 0: they are not (SavesLog).
  quint64 savesLogBase_ = 0;
  qsizetype savesLogEnd_ = 0;  // where its next line goes
  // Kesps changed in the index and not yet named in the saves log.
  std::vector<qint64> unlogged_;
  // Kesps whose records are being put in place without the lock (insertKesps).
  std::vector<qint64> saving_;
  KespIndex index_;
  qint64 next_ = 1;
  QJsonObject meta_;  // board.json
  QJsonArray skipped_;  // damaged records found by the last look at the folders
  std::mutex summaryMutex_;
  Summary summary_;
  // The kesps posts made, by the save id the post carried (beginSave):
  // filled from the records at the first post with a save id.
  QHash<QString, qint64> saveIds_;
  bool saveIdsKnown_ = false;
  // The times of the inbox and done folders at the last look, and when a
  // list may look again (lookForNewRecords).
  std::array<qint64, 2> lookedAt_{};
  std::chrono::steady_clock::time_point nextLook_{};
  QSet<QString> savesInFlight_;
  std::condition_variable saveEnded_;
};

// What a change of one kesp may do besides editing its record.
class KespChange {
 public:
  qint64 id() const { return id_; }
  QJsonObject record;
  // Writes a media file next to the record, named "<number>-<label>.<ext>",
  // and gives the path the record refers to it by ("notes/inbox/0012-proof1.jpg").
  Result<QString> writeMedia(const QString& label, const DataUrl& data);
  // Appends one entry to the kesp's activity list (`comments`), stamped with
  // the time: `by`, and any of `text`, `status`, `event`, `images`. Gives the
  // stamp, which lies after the kesp's own time and every earlier entry's,
  // so that what the page places between two entries by time stays there.
  QString addActivity(QJsonObject entry);
  // Removes a media file of this kesp, named as the record names it
  // ("notes/inbox/0012-c1-shot.jpg"), once the changed record is saved. A
  // path that is not one of this kesp's files is left alone.
  void removeMediaAfterwards(const QString& recordPath);
  // Ends the change without writing anything or raising an event: the
  // request asked for what the kesp already has.
  void keepUnchanged() { unchanged_ = true; }

 private:
  friend class BoardKesps;
  KespChange(qint64 id, QString dir, QString relDir) : id_(id), dir_(std::move(dir)), relDir_(std::move(relDir)) {}
  qint64 id_;
  QString dir_;
  QString relDir_;
  QStringList written_;
  QStringList removeAfter_;  // file names in the kesp's folder
  bool unchanged_ = false;
};

struct ListOptions {
  std::optional<BQuery> query;
  // Only these kesps (a window catching up on the ones an event named).
  std::optional<QSet<qint64>> only;
  // The matching numbers alone, in list order ({"ids":[…]}), for a search
  // that already holds the kesps themselves.
  bool idsOnly = false;
};

class BoardKesps {
 public:
  // Lists answer from the index files at once, and the records are looked
  // at later by whoever serves (housekeeping's loaders). Set before the
  // first list.
  void lookAtRecordsLater() { background_ = true; }
  // `events` may be null (the command line working on the data directly).
  // Files older than `startedNs` (ns since 1970) were not made by a save of
  // this board. The registry gives project names and keeps the project of
  // the last save as the default.
  BoardKesps(BoardRegistry& registry, EventHub* events, qint64 startedNs)
      : registry_(registry), events_(events), startedNs_(startedNs) {}
  BoardKesps(const BoardKesps&) = delete;
  BoardKesps& operator=(const BoardKesps&) = delete;

  // Takes the next free kesp number of the project; it is never given out
  // again. Boards with other data folders may keep kesps in the same notes
  // folder: a number is claimed through the folder itself (a claim file,
  // made only where none is, and no record of that number there), so that
  // two boards never give out one number. The claim ends when the record is
  // stored or the media discarded. A shared project takes this board's
  // numbers from the blocks the sync service set aside for it
  // ("syncNumbers" in board.json), which no other board gives out. With
  // `wanted` (the number the sync service gave a kesp of another board)
  // that number is taken when it is free here.
  Result<qint64> reserveNumber(ProjectState& project, std::optional<qint64> wanted = std::nullopt);
  // Writes media for a kesp that has no record yet (under its reserved
  // number), into notes/inbox; gives the record's path for it. With a
  // batch the file joins the save of the record (insertKesp), and reaches
  // its place and the disk with it.
  Result<QString> writeNewMedia(ProjectState& project, qint64 number, const QString& label, const DataUrl& data,
                                platform::AtomicWriteBatch* batch = nullptr);
  // Removes media written for a kesp whose record was never written, and
  // ends the claim of its number.
  void discardNewMedia(ProjectState& project, qint64 number, const QStringList& paths);
  // Stores the record of a new kesp (its `id` set) and raises an event.
  // The media of `batch` (writeNewMedia; their record paths in `media`) are
  // saved with it: all files written, flushed in one pass, then put in
  // place, the record last. A record never replaces one that is there: when
  // a record of that number appeared meanwhile, the kesp and its media take
  // the next free number. Gives the number the kesp was stored under, and
  // in `flushedMs` (when given, and the save was made with its media's
  // batch) the time it waited for the disk: the floor of the save.
  Result<qint64> insertKesp(ProjectState& project, QJsonObject record, platform::AtomicWriteBatch* batch = nullptr,
                            const QStringList& media = {}, double* flushedMs = nullptr);
  // A new kesp for insertKesps: its record (its `id` set), the batch of its
  // media, and their record paths.
  struct NewKesp {
    QJsonObject record;
    platform::AtomicWriteBatch* batch = nullptr;
    QStringList media;
  };
  // Stores several new kesps as insertKesp does, each with its media, all
  // of them flushed together: one flush of the lot rather than one per
  // kesp. Gives, kesp by kesp, the number it was stored under, and in
  // `flushedMs` (when given) the time the lot waited for the disk.
  std::vector<Result<qint64>> insertKesps(ProjectState& project, const std::vector<NewKesp>& kesps,
                                          double* flushedMs = nullptr);
  // A post that carries a save id (a text the poster made for this one
  // kesp) and is sent again, because its answer was lost, answers with the
  // kesp the first post made rather than make another. Gives that kesp's
  // number when one holds `saveId`; otherwise the save is the caller's,
  // which calls endSave when it is done. A second post of the same id
  // waits, for a bounded time, while the first is under way.
  // A kesp moved to another project since answers where it is now
  // (`project`), so that the save is not made twice.
  struct EarlierSave {
    qint64 id = 0;
    QString project;  // empty: this project
  };
  Result<std::optional<EarlierSave>> beginSave(ProjectState& project, const QString& saveId);
  // How many moved kesps' save ids a project keeps (board.json "movedSaves").
  static constexpr qsizetype kMovedSaves = 200;
  // `stored`: the kesp that now holds the save id, when the save succeeded.
  void endSave(ProjectState& project, const QString& saveId, std::optional<qint64> stored);
  // Changes one kesp under the project's lock: `change` edits the record (and
  // may write media or add activity) and returns an error to leave the kesp
  // as it was. The record is then stamped `updated`, moved between inbox and
  // done when its status asks for it, written, indexed, and one event of
  // `eventType` is raised. Gives the record as saved.
  Result<QJsonObject> changeKesp(ProjectState& project, qint64 id, const QString& eventType,
                                 const std::function<std::optional<BoardError>(KespChange&)>& change);
  std::optional<QJsonObject> kesp(ProjectState& project, qint64 id);
  // Every kesp of the project as the board window reads it, by number.
  QList<BNote> notes(ProjectState& project);
  // The kesp that holds the capture with this `uid`, when one does.
  std::optional<qint64> kespWithCapture(ProjectState& project, const QString& uid);
  // Removes a kesp: its record and its media files. Raises one event.
  Status deleteKesp(ProjectState& project, qint64 id);
  // Moves a kesp to another project, where it gets the next number there:
  // its media files are renamed with it and `activity` is added to its
  // activity. The kesp is written in the target before it leaves the
  // source, so a crash in between leaves a copy rather than nothing. Raises
  // one event; gives the new number.
  Result<qint64> moveKesp(ProjectState& from, qint64 id, ProjectState& to, const QJsonObject& activity);
  // The list reply: `notes` (newest first, only the matching ones when a
  // query is given); without a query also `views`, `batchOf`, `tags` (when
  // the project has its own list) and `game`.
  QByteArray listReply(ProjectState& project, const ListOptions& options);
  // The same reply as parts that share the index's bytes, for sending
  // without joining them.
  std::shared_ptr<const BoardBodyParts> listParts(ProjectState& project, const ListOptions& options);
  // The project's own settings ("board.json"): changed under the project's
  // lock, written, and announced with one event of `eventType`.
  Result<QJsonObject> changeSettings(ProjectState& project, const QString& eventType,
                                     const std::function<std::optional<BoardError>(QJsonObject&)>& change);
  QJsonObject settings(ProjectState& project);

  // For the registry: reads the project now unless the serving board loads
  // it in the background.
  void loadUnlessInBackground(ProjectState& project);
  // For the registry: a newly registered project's settings, written with
  // its id and name.
  Status nameProject(ProjectState& project, const QString& id, const QString& name);

  // The status of kesp files: records and media of kesps that are done or
  // canceled live in notes/done.
  static bool isClosedStatus(const QString& status);
  static QString numberName(qint64 id);
  // The media files of one kesp in one folder: "0012-shot.jpg", "0012-c1-clip.mp4".
  static QStringList mediaNames(const QString& dir, qint64 id);
  // A second name for a file: a hard link, else a copy written atomically.
  static bool linkOrCopy(const QString& from, const QString& to, QString* error);

  // A record file and a media file as a folder listing finds them.
  struct RecordFile {
    qint64 id;
    bool done;
    FileStamp stamp;
  };
  struct MediaFile {
    qint64 id;
    QString dir;
    QByteArray name;
    qint64 mtimeNs;
  };

 private:
  // Housekeeping goes over the kesps of every project under each project's
  // lock, and runs the background loading and index writing.
  friend class BoardHousekeeping;
  // Tells that kesp `id` was added to the project.
  void added(ProjectState& p, qint64 id);

  void raise(const QJsonObject& event);
  void ensureLoaded(ProjectState& p);
  void indexPut(ProjectState& p, KespEntry entry);
  void indexRemove(ProjectState& p, qint64 id);
  // Names the kesps changed since the last line in the project's saves log,
  // with the folders' times now, once a change's files are in place. With
  // `flush` the line reaches the disk before this returns (the change is
  // answered); without, it only names records about to be put in place.
  void logSavesLocked(ProjectState& p, bool flush = true);
  // Writes that line, unflushed, and gives the log's file open, for the
  // caller to flush with the change's folders and hand to savesLineFlushed;
  // -1 when the log does not serve (the line not written: the log ends).
  int writeSavesLineLocked(ProjectState& p);
  // Closes the log's file `fd` (from writeSavesLineLocked, the log then
  // following the index file of checksum `base`); without `flushed` the
  // log ends, as a line may not be on the disk. Takes the lock.
  void savesLineFlushed(ProjectState& p, int fd, quint64 base, bool flushed);
  void publishSummaryLocked(ProjectState& p);
  // Looks at the record files of a project loaded from its index file and
  // reads again those that changed.
  void verifyInBackground(ProjectState& p);
  // Looks at the records again when the folders changed since the last
  // look, at most once in a while.
  void lookForNewRecords(ProjectState& p);
  // Adds the save ids the entry's record holds to the project's.
  static void noteSaveIds(ProjectState& p, const KespEntry& entry);
  // The save ids a record holds (its own and its captures' and entries').
  static QStringList saveIdsIn(const QByteArray& json);
  // Notes in `from`'s settings that the save ids `saves` now live in
  // project `to` as KESP-`id`.
  static void noteMovedSaves(ProjectState& from, const QStringList& saves, const QString& to, qint64 id);
  // Makes the project's index from the record and media files read: entries
  // of `known` whose files are unchanged (or that this board wrote since
  // `writtenSince`) are kept, the other records read.
  void reconcileLocked(ProjectState& p, KespIndex& known, std::vector<RecordFile>& files,
                       const std::vector<MediaFile>& media, qint64 highest, qint64 writtenSince);
  // Writes the project's index file when it lags behind. With `readBack`
  // the kesps' JSON and texts are then read from the file's pages, as a
  // board started on that file reads them, rather than from copies on the
  // heap: those a start from the records alone made of every kesp, or a
  // change made of its kesp, go. The file's pages leave the board's memory
  // while no list reads them; the copies never would.
  void saveIndex(ProjectState& p, bool readBack = true);
  // The index file `path` just written from `written` when the index was at
  // `version`, read back in place of the kesps' copies (saveIndex).
  void readSavedIndex(ProjectState& p, const QString& path, QByteArray written, quint64 version);
  Status writeSettingsLocked(ProjectState& p);
  // A record read from disk that names files of its kesp in the folder
  // where they are not, while they are in the other one (a move between
  // inbox and done that an older board left half done): the paths are
  // changed to where the files are. True when anything changed.
  bool mendMediaPaths(ProjectState& p, qint64 id, bool done, QJsonObject& record);
  // The claim of a number for a new kesp (reserveNumber).
  bool claimLocked(ProjectState& p, qint64 id);
  void releaseClaim(ProjectState& p, qint64 id);
  Result<qint64> freeNumberLocked(ProjectState& p);
  std::optional<qint64> blockNumberLocked(ProjectState& p);
  // A new kesp whose record found its number taken when put in place: its
  // media (already in place) and record go to the next free number.
  Result<qint64> renumberNewLocked(ProjectState& p, qint64 id, QJsonObject& record, const QStringList& media);
  Result<KespEntry> writeRecordLocked(ProjectState& p, qint64 id, QJsonObject& record, bool wasDone, bool hadRecord);
  // Removes every record and media file of kesp `id` in both folders of
  // the project; false when a record is left.
  bool removeKespFiles(ProjectState& p, qint64 id);
  // Ends the moves to another project that a stopped board left noted
  // (moveKesp): a kesp that reached its target leaves this project, one
  // that did not stays.
  void finishMovesLocked(ProjectState& p);
  static QJsonValue rewritePaths(const QJsonValue& v, const QString& from, const QString& to);

  BoardRegistry& registry_;
  EventHub* events_;
  // When this board began, in ns since 1970: files older than this were
  // not made by a save of this board.
  const qint64 startedNs_;
  // The serving board answers from the index files at once and looks at
  // the records in the background (set by housekeeping when it starts).
  std::atomic<bool> background_{false};
};
