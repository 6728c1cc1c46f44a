#pragma once

// Shared libraries opened at first use rather than linked. A library, with
// all it pulls in, can cost every launch more than the feature that needs
// it; opened late, a missing one fails only that feature, with a clear error.

#include <QString>

#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace platform {

class LateLibraries {
 public:
  // Opens each library by its exact name, in order. They stay open for the
  // life of the process: the functions found in them are kept.
  explicit LateLibraries(std::initializer_list<const char*> names);

  // The function of that name from the first library that has it; null when
  // a library could not be opened or none has it, and `error` says which.
  void* find(const char* name);

  // Empty while every library opened and every function asked for was found;
  // otherwise the first fault, as "could not be loaded: …" or "lack …".
  const QString& error() const { return error_; }

 private:
  std::vector<void*> handles_;
  QString error_;
};

// A table of functions found once in late-opened libraries, with the first
// fault that kept it from being whole.
template <class Table>
struct LateTable {
  Table table{};
  QString error;  // empty when every function was found

  bool ready(QString* why) const {
    if (!error.isEmpty() && why) *why = error;
    return error.isEmpty();
  }
  // A call without a yes from `ready` is a fault of its caller.
  const Table& calls() const {
    if (!error.isEmpty()) std::abort();
    return table;
  }
};

}  // namespace platform
