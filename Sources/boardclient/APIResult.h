#pragma once

// The board client's result and error types, on their own so that any part
// can name a request's outcome without pulling in the client itself.

#include <QString>

#include <utility>
#include <variant>

// A failure of a board request, or of any other job the user is told about.
// The message is shown unchanged, usually behind a caller's prefix ("Kesp not
// saved: "), so it begins in lower case and has no full stop.
struct APIError {
  QString message;
  // The board was too busy to take the request (HTTP 503): the same
  // request may simply be sent again in a moment.
  bool busy = false;
  // The service itself answered with this refusal (not a lost connection):
  // asking again brings the same answer.
  bool answered = false;
  friend bool operator==(const APIError& a, const APIError& b) { return a.message == b.message; }
};

// Either a value or an APIError.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}         // implicit: a success
  Result(APIError error) : v_(std::move(error)) {}  // implicit: a failure

  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const APIError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, APIError> v_;
};
