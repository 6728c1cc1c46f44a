#pragma once

// A value that many records carry alike (the author of every kesp one person
// or one agent made), held behind one counted pointer: eight bytes in the
// record in place of the value's own size (an author's 72), and a list's
// reader can point the records that carry one value at one copy of it
// (`share`). It reads as the value (`const T&`, `->`) and is written only
// whole, by assigning a value, which gives this holder a copy of its own:
// records that share a copy never see one another's changes. A value equal
// to the default is held as none at all and reads as the default.

#include <QSharedData>

#include <utility>

template <class T>
class Shared {
 public:
  Shared() = default;
  Shared& operator=(const T& v) {
    assign(T(v));
    return *this;
  }
  Shared& operator=(T&& v) {
    assign(std::move(v));
    return *this;
  }

  const T& get() const { return d_ ? d_->value : unset(); }
  operator const T&() const { return get(); }
  const T* operator->() const { return &get(); }
  // Whether it holds another value than the default.
  bool isSet() const { return static_cast<bool>(d_); }
  // Holds the very copy `o` holds.
  void share(const Shared& o) { d_ = o.d_; }
  // Whether it holds the very copy `o` holds (both unset counts).
  bool sharesWith(const Shared& o) const { return d_ == o.d_; }

  friend bool operator==(const Shared& a, const Shared& b) { return a.d_ == b.d_ || a.get() == b.get(); }
  friend bool operator==(const Shared& a, const T& b) { return a.get() == b; }

 private:
  struct Block : QSharedData {
    explicit Block(T v) : value(std::move(v)) {}
    T value;
  };
  static const T& unset() {
    static const T none{};
    return none;
  }
  void assign(T&& v) {
    if (v == unset())
      d_.reset();
    else
      d_ = QExplicitlySharedDataPointer<Block>(new Block(std::move(v)));
  }
  QExplicitlySharedDataPointer<Block> d_;
};
