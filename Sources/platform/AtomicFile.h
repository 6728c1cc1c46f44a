#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace platform {

// The one way ostrevin writes a file: a private temporary file in the same
// folder, written, flushed to disk, then renamed over the target, and the
// folder flushed too. A crash leaves either the old or the new file, never a
// half-written one. `mode` is applied to the temporary file before the rename.
// Returns false and fills `error` (when given) when any step fails; the target
// is then unchanged.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         unsigned mode = 0644);
// The same for a file that must be new: when a file of that name is there
// (made meanwhile by someone else) it stays as it is, nothing is written, and
// `existed` (when given) is set.
bool writeNewFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                            unsigned mode = 0644, bool* existed = nullptr);

// Flushes `folders` and the open files `files` side by side, in one wait
// for the disk; gives, file by file, its errno (0 once it is on the disk).
// The files stay open.
std::vector<int> flushFoldersWith(const QList<QByteArray>& folders, const std::vector<int>& files);

// Several files written the same way as one save: every temporary file is
// written first, then all are flushed to disk in one pass, then renamed over
// their targets in the order they were added, and each folder is flushed
// once. A file added earlier is in place before a later one appears, so a
// record added after its pictures never names a picture that is not there.
// Files not committed are removed when the batch ends.
class AtomicWriteBatch {
 public:
  AtomicWriteBatch() = default;
  ~AtomicWriteBatch();
  AtomicWriteBatch(const AtomicWriteBatch&) = delete;
  AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;

  // Writes `data` to a temporary file beside `path`; false (with `error`)
  // when that fails.
  // With `replace` false the file is put in place only when no file of that
  // name is there; otherwise the commit fails there and targetExisted() says so.
  bool add(const QString& path, const QByteArray& data, QString* error = nullptr, unsigned mode = 0644,
           bool replace = true);
  // Flushes, renames and flushes the folders. On failure the files not yet
  // renamed are removed and their targets stay as they were.
  bool commit(QString* error = nullptr);
  // Commits several batches as one: all their files flushed side by side,
  // each batch then put in place as commit does (a failure keeps to its own
  // batch), and each folder flushed once at the end. Gives, batch by batch,
  // whether it was committed, and in `errors` why not.
  // With `foldersLeft` the folders are not flushed but added there, for the
  // caller to flush with files of its own (flushFoldersWith): the save is
  // not on the disk until it has.
  static std::vector<bool> commitTogether(const std::vector<AtomicWriteBatch*>& batches,
                                          std::vector<QString>* errors = nullptr,
                                          QList<QByteArray>* foldersLeft = nullptr);
  // The commit failed on a file added with `replace` false whose name was taken.
  bool targetExisted() const { return targetExisted_; }

 private:
  struct Pending {
    QByteArray temporary;
    QByteArray target;
    QByteArray folder;
    int fd = -1;
    qsizetype size = 0;
    bool replace = true;
  };
  void discard();
  QList<Pending> pending_;
  bool targetExisted_ = false;
};

}  // namespace platform
