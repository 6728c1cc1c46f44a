#pragma once

// A project's kesps as lists and queries read them, and the index file that
// keeps them between runs.
//
// In memory each kesp is its record's JSON bytes (as lists send it) and the
// few keys queries and counts use; the full record is read from the JSON when
// a page needs it. The kesps are one array in number order.
//
// The index file ("notes/.board-index") is a cache of that array: every kesp
// with the size, time and file number its record file had when it was read.
// At start the board reads it, then looks at the record files and reads
// again only those that differ (or are new), so records edited by hand are
// noticed. A file that is damaged, of another format or made for another
// folder is ignored and the index rebuilt from the records.

#include "records/BoardQuery.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// What a record file was when it was read: a file written since differs in
// at least one of these.
struct FileStamp {
  qint64 size = -1;  // -1: unknown, read the file again
  qint64 mtimeNs = 0;
  quint64 inode = 0;
  bool known() const { return size >= 0; }
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a file in an open folder; unknown when it cannot be read.
FileStamp fileStampAt(int dirFd, const char* name);
FileStamp fileStamp(const QString& path);

// Fresh memory about to be filled from start to end: its pages are made in
// one go (and as 2 MB pages where the system gives those on request) rather
// than one page fault per 4 KB as the filling reaches them, which costs
// several times the filling itself where page faults are slow (in virtual
// machines). Only whole pages inside the range are touched.
void populateForWriting(const void* start, size_t bytes);

struct KespEntry {
  QByteArray json;  // the record as lists send it (compact JSON)
  BoardMatch::KespKeys keys;    // keys.id is the kesp's number
  std::optional<QString> batch;
  bool done = false;  // lives in notes/done rather than notes/inbox
  FileStamp stamp;    // of its record file

  qint64 id() const { return keys.id; }
  QJsonObject record() const;
  // The record read as the board window reads it.
  BNote note() const;
  // The same fields alone, for a reader that only looks at them.
  BNoteFields fields() const;
  // `record` must carry its `id`.
  static KespEntry make(const QJsonObject& record, bool done);
  // The record's status key.
  QString status() const;
};

// The saves a board made since it last wrote a project's index file: one
// line per save, appended once the save's files are in place, each naming
// the kesps whose records it wrote or removed and the times of the inbox and
// done folders after it. The first line names the index file the log
// follows (by its checksum) and the folders' times when that file was made.
// A board killed before it wrote its index file again starts from the index
// file and the records this log names, rather than list both folders, when
// the folders are still as the last line found them; every record is still
// looked at in the background. The file is made at its full size, zeros
// after its first line, and each line written over the zeros where the last
// ended: flushing a line then writes its bytes alone, with nothing about the
// file itself to record. Each line carries its own checksum: a line cut
// short (the board killed while writing it) or damaged ends the log there.
struct SavesLog {
  quint64 indexSum = 0;             // the index file the log follows
  std::array<qint64, 2> folders{};  // after the last save, as its line has them
  std::vector<qint64> kesps;        // whose records changed, each once, in number order
  int lines = 0;                    // sound lines read
  qsizetype end = 0;                // where the next line goes: after the last sound one

  // The first line of a log that follows the index file of checksum
  // `indexSum`: `kesps` are those whose saves were under way meanwhile.
  static QByteArray firstLine(quint64 indexSum, const std::array<qint64, 2>& folders,
                              const std::vector<qint64>& kesps = {});
  // A line for a save of `kesps`.
  static QByteArray line(quint64 indexSum, const std::array<qint64, 2>& folders, const std::vector<qint64>& kesps);
  // The log's sound lines, from its first on; nothing when the first line
  // is not sound or a later sound line follows another index file.
  static std::optional<SavesLog> parse(const QByteArray& bytes);
};

class KespIndex {
 public:
  static constexpr size_t kStatuses = 7;  // the rows of BS::statuses()

  const std::vector<KespEntry>& entries() const { return entries_; }
  const KespEntry* find(qint64 id) const;
  KespEntry* find(qint64 id);  // its keys and number stay as they are
  // Adds or replaces the kesp of the entry's number.
  void put(KespEntry entry);
  // The same, its JSON and text copied into large blocks the index holds
  // beside its files rather than kept as two blocks of the heap each: a
  // start from the records reads every kesp so, and the blocks go back to
  // the system whole once the kesps are read from the index file instead
  // (readTextsFrom) and no list holds them, where many small blocks would
  // stay with the allocator.
  void putPacked(KespEntry entry);
  void remove(qint64 id);
  void clear();
  // Room for `kesps` entries, its pages made at once (see populateForWriting).
  void reserve(size_t kesps);
  // Moves the entries out (the index is then to be cleared).
  std::vector<KespEntry> takeEntries() {
    changed();
    return std::move(entries_);
  }
  // The times of the inbox and done folders when the index file was written.
  const std::array<qint64, 2>& folderTimes() const { return folders_; }
  // Frees what the array holds beyond its kesps (after a load).
  void shrink() { entries_.shrink_to_fit(); }
  // Keeps the index file bytes that entries taken from `other` point into.
  void keepFilesOf(const KespIndex& other);
  // A number that differs after every kesp added, replaced or removed, so
  // that a reader of the index can tell later that none was since it read.
  quint64 version() const { return version_; }
  // Reads the kesps' JSON and texts from `written` from now on, in place of
  // the bytes it holds: `written` is read from the index file serialized
  // from this index, with no change since. The bytes held before (the
  // copies a start from the records alone made of every kesp, the index
  // files read before) move to `written`, to be let go of with it. False,
  // and nothing moved, when `written` holds other kesps.
  bool readTextsFrom(KespIndex& written);
  // The index file bytes that entries' JSON and texts may point into.
  const std::vector<std::shared_ptr<const QByteArray>>& files() const { return files_; }
  // Kesps per status, in the order of BS::statuses().
  const std::array<qint64, kStatuses>& counts() const { return counts_; }

  // The index file's bytes for the kesps of the notes folder `notesDir`.
  // Stamps of files changed within the last `recentNs` are left unknown, so
  // that a change made in the same tick of the file system's clock after
  // they were read is not missed.
  // `folders`: the times of the inbox and done folders (0: unknown).
  QByteArray serialize(const QString& notesDir, qint64 nowNs, qint64 recentNs,
                       const std::array<qint64, 2>& folders) const;
  // Reads an index file's bytes made for `notesDir` in place of this
  // index's kesps; false (and the index empty) when they are damaged, of
  // another format or made for another folder.
  bool deserialize(const QByteArray& bytes, const QString& notesDir);
  // The same for bytes that stay as they are while anything holds them.
  // `dropFront`: the bytes are readFile's, whose pages before the kesps'
  // texts are given back to the system once read.
  bool deserialize(std::shared_ptr<const QByteArray> bytes, const QString& notesDir, bool dropFront);
  // An index file's bytes, its pages mapped read-only, or nothing when it
  // cannot be read or is not sound (of another format or with a wrong
  // checksum: `damaged` then set). The board replaces its index files whole
  // (a new file renamed over the old) and writes them read-only, so a
  // mapped file is never cut short or changed under the board.
  static std::shared_ptr<const QByteArray> readFile(const QString& path, bool* damaged = nullptr);
  // The checksum an index file's bytes carry (0 when they are too short to
  // carry one): what a saves log names the file by.
  static quint64 fileSum(const QByteArray& bytes);
  // The index files' bytes, held by a reader while it reads the kesps'
  // JSON and texts (a list, until its reply is sent); `most`: it reads most
  // kesps, so their pages are mapped in one go first. A second after the
  // last reader let go (and after a file is read), the pages of a mapped
  // file leave the board's resident memory: they stay in the system's file
  // cache and are mapped again when next read, so a board idle between
  // lists holds no copy of its index, while lists in quick succession read
  // pages already mapped.
  std::vector<std::shared_ptr<const QByteArray>> reading(bool most) const;

 private:
  std::shared_ptr<const BoardMatch::KespFacets> shared(const std::shared_ptr<const BoardMatch::KespFacets>& facets);
  void count(const KespEntry& e, qint64 delta);
  void changed();

  std::vector<KespEntry> entries_;  // by number
  std::array<qint64, kStatuses> counts_{};
  std::array<qint64, 2> folders_{};
  QHash<BoardMatch::KespFacets, std::shared_ptr<const BoardMatch::KespFacets>> facets_;
  // Index file bytes read, which entries' JSON and texts may point into.
  std::vector<std::shared_ptr<const QByteArray>> files_;
  // The block putPacked fills now, also in files_.
  std::shared_ptr<QByteArray> packing_;
  quint64 version_ = 0;
};
