#pragma once

// Pictures and clips, kept once by the SHA-256 of their bytes. An upload
// streams into a file of its own beside the store and is moved under its
// hash once its bytes are checked and charged, so the service asks only
// these few things of a store, and an object store can stand in for the
// folder later.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ostsync {

// A file an upload streams into: its path, and the open descriptor that
// holds it (and marks it as being written while open).
struct Upload {
  std::string path;
  int fd = -1;
};

// Why the store could not keep or begin a file.
struct StoreError {
  std::string why;
  bool full = false;  // no room left (a full disk or quota), which waiting will not mend
};

class FileStore {
 public:
  virtual ~FileStore() = default;
  virtual bool has(const std::string& hash) const = 0;
  // A new, empty file for one upload's bytes; the caller closes `fd` and
  // removes the file unless adopt() took it.
  virtual std::optional<Upload> newUpload(StoreError* error) = 0;
  // Keeps the upload's bytes (written and flushed) under their hash; false
  // with `error` when they could not be kept. The caller has checked that
  // the hash is theirs. Keeping a hash the store has already is done.
  virtual bool adopt(const std::string& hash, const std::string& upload, StoreError* error) = 0;
  // Removes a kept file.
  virtual void remove(const std::string& hash) = 0;
  // A local path to read the file from, when the store has it.
  virtual std::optional<std::string> path(const std::string& hash) const = 0;
  // Removes what a stopped or killed process left: uploads no process is
  // writing any more, and kept files that `referenced` does not know and
  // that are older than `age` (charged to no one).
  virtual void sweep(const std::function<bool(const std::string& hash)>& referenced, std::chrono::seconds age) = 0;
};

// A folder of files named by hash, two levels deep ("ab/abcdef…") so that no
// folder grows past a few thousand entries; uploads under way in "incoming".
class FolderFileStore final : public FileStore {
 public:
  explicit FolderFileStore(std::string folder);
  bool has(const std::string& hash) const override;
  std::optional<Upload> newUpload(StoreError* error) override;
  bool adopt(const std::string& hash, const std::string& upload, StoreError* error) override;
  void remove(const std::string& hash) override;
  std::optional<std::string> path(const std::string& hash) const override;
  void sweep(const std::function<bool(const std::string& hash)>& referenced, std::chrono::seconds age) override;

 private:
  std::string file(const std::string& hash) const;
  std::string folder_;
};

}  // namespace ostsync
