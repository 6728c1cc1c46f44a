#pragma once

#include <QString>

#include <utility>
#include <variant>

// The board program's own result types live in a namespace of their own: the
// application's board client has a `Result` too, and a program that links
// both (the tests) must never see two different types under one name.
namespace boardprogram {

// A refusal or failure of a board operation: the HTTP status it answers with
// and the sentence the client shows after its own prefix.
struct BoardError {
  int status = 400;
  QString message;
};

// A value, or the error that kept it from being made. Nothing in the board
// throws; every operation ends in one of these.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(BoardError error) : v_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<T>(v_); }
  T& value() { return std::get<T>(v_); }
  const T& operator*() const { return value(); }
  T& operator*() { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const BoardError& error() const { return std::get<BoardError>(v_); }

 private:
  std::variant<T, BoardError> v_;
};

struct Done {};
using Status = Result<Done>;

inline BoardError badRequest(QString message) { return BoardError{400, std::move(message)}; }
inline BoardError notFound(QString message) { return BoardError{404, std::move(message)}; }
inline BoardError serverFailure(QString message) { return BoardError{500, std::move(message)}; }

}  // namespace boardprogram

using boardprogram::badRequest;
using boardprogram::BoardError;
using boardprogram::Done;
using boardprogram::notFound;
using boardprogram::Result;
using boardprogram::serverFailure;
using boardprogram::Status;
