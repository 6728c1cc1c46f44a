#pragma once

// Pictures and clips, kept once by the SHA-256 of their bytes. The service
// asks only these three things of a store, so an object store can stand in
// for the folder later.

#include <optional>
#include <string>
#include <string_view>

namespace ostsync {

class FileStore {
 public:
  virtual ~FileStore() = default;
  virtual bool has(const std::string& hash) const = 0;
  // Keeps the bytes under their hash; false with `error` when they could not
  // be kept. The caller has checked that the hash is theirs.
  virtual bool put(const std::string& hash, std::string_view bytes, std::string* error) = 0;
  // A local path to read the file from, when the store has it.
  virtual std::optional<std::string> path(const std::string& hash) const = 0;
};

// A folder of files named by hash, two levels deep ("ab/abcdef…") so that no
// folder grows past a few thousand entries.
class FolderFileStore final : public FileStore {
 public:
  explicit FolderFileStore(std::string folder);
  bool has(const std::string& hash) const override;
  bool put(const std::string& hash, std::string_view bytes, std::string* error) override;
  std::optional<std::string> path(const std::string& hash) const override;

 private:
  std::string file(const std::string& hash) const;
  std::string folder_;
};

}  // namespace ostsync
