#pragma once

// A field that most records leave at its default, held behind one pointer:
// an unset one costs eight bytes in place of the value's own size (a list
// 24, an optional text 32, a video position 128). A board window holds ten
// thousand kesps, and a kesp sets few of its talk, media and sync fields.
//
// It reads as the value it holds (`const T&`, and the members a list or an
// optional is read through), and is written by assigning a value or through
// the list's and the optional's own changing members. A copy holds a copy.
// It is made only empty, never from a value, so a choice between it and a
// plain value (`n->more->shotFull ? n->more->shotFull : n->shot`) reads as
// the value.
//
// A record of such fields held as one (the rare fields of a kesp) costs
// eight bytes while none of them is set: it is read through `->` without
// being made, changed through `edit()`, and `trim()` lets go of it once its
// fields are all back at their defaults.

#include <QtGlobal>

#include <memory>
#include <type_traits>
#include <utility>

template <class T>
class Sparse {
  // Whether the value has a `->` of its own to read through (an optional).
  static constexpr bool kChains = requires(const T& t) { t.operator->(); };

 public:
  Sparse() = default;
  Sparse(const Sparse& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Sparse(Sparse&&) noexcept = default;
  ~Sparse() = default;
  Sparse& operator=(const Sparse& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Sparse& operator=(Sparse&&) noexcept = default;
  Sparse& operator=(const T& v) {
    assign(T(v));
    return *this;
  }
  Sparse& operator=(T&& v) {
    assign(std::move(v));
    return *this;
  }
  // Whatever the value itself takes: a text into an optional text, nothing.
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Sparse> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             std::is_assignable_v<T&, U &&>)
  Sparse& operator=(U&& u) {
    T v;
    v = std::forward<U>(u);
    assign(std::move(v));
    return *this;
  }

  const T& get() const { return p_ ? *p_ : unset(); }
  operator const T&() const { return get(); }
  // The value to change in place, made when unset.
  T& edit() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  // Whether it holds a value of its own: one set, or made by `edit()` and
  // not yet trimmed.
  bool isSet() const { return static_cast<bool>(p_); }
  // Lets go of a value that was changed in place back to the default (a
  // record whose fields were all cleared), so it costs nothing again.
  void trim() {
    if (p_ && *p_ == unset()) p_.reset();
  }

  // As an optional.
  explicit operator bool() const
    requires std::is_constructible_v<bool, const T&>
  {
    return p_ && static_cast<bool>(*p_);
  }
  bool has_value() const { return p_ && p_->has_value(); }
  decltype(auto) operator*() const { return *get(); }
  decltype(auto) operator*() { return *edit(); }
  // An optional is read through its own `->`, and changed through it; a
  // list or a record through a pointer to it, and changed only through
  // `edit()`, so that reading a record's field never makes the record.
  decltype(auto) operator->() const {
    if constexpr (kChains)
      return get();
    else
      return &get();
  }
  T& operator->()
    requires kChains
  {
    return edit();
  }
  template <class... A>
  decltype(auto) value(A&&... a) const {
    return get().value(std::forward<A>(a)...);
  }
  template <class U>
  auto value_or(U&& u) const {
    return get().value_or(std::forward<U>(u));
  }
  void reset() { p_.reset(); }
  template <class... A>
  decltype(auto) emplace(A&&... a) {
    return edit().emplace(std::forward<A>(a)...);
  }

  // As a list.
  auto size() const { return get().size(); }
  auto count() const { return get().count(); }
  bool isEmpty() const { return !p_ || p_->isEmpty(); }
  bool empty() const { return isEmpty(); }
  // Declared for lists alone: a printer that tells containers by their
  // `begin` must not take an optional for one.
  auto begin() const
    requires requires(const T& t) { t.begin(); }
  {
    return get().begin();
  }
  auto end() const
    requires requires(const T& t) { t.end(); }
  {
    return get().end();
  }
  auto cbegin() const
    requires requires(const T& t) { t.cbegin(); }
  {
    return get().cbegin();
  }
  auto cend() const
    requires requires(const T& t) { t.cend(); }
  {
    return get().cend();
  }
  auto constBegin() const
    requires requires(const T& t) { t.constBegin(); }
  {
    return get().constBegin();
  }
  auto constEnd() const
    requires requires(const T& t) { t.constEnd(); }
  {
    return get().constEnd();
  }
  // Changing the elements in place: an unset list has none to change.
  auto begin()
    requires requires(T& t) { t.begin(); }
  {
    return p_ ? p_->begin() : typename T::iterator{};
  }
  auto end()
    requires requires(T& t) { t.end(); }
  {
    return p_ ? p_->end() : typename T::iterator{};
  }
  template <class I>
  decltype(auto) at(I i) const {
    return get().at(i);
  }
  template <class I>
  decltype(auto) operator[](I i) const {
    return get()[i];
  }
  template <class I>
  decltype(auto) operator[](I i) {
    return edit()[i];
  }
  decltype(auto) first() const { return get().first(); }
  decltype(auto) last() const { return get().last(); }
  decltype(auto) constFirst() const { return get().constFirst(); }
  decltype(auto) constLast() const { return get().constLast(); }
  decltype(auto) front() const { return get().front(); }
  decltype(auto) back() const { return get().back(); }
  decltype(auto) first() { return edit().first(); }
  decltype(auto) last() { return edit().last(); }
  template <class... A>
  auto contains(A&&... a) const {
    return get().contains(std::forward<A>(a)...);
  }
  template <class... A>
  auto indexOf(A&&... a) const {
    return get().indexOf(std::forward<A>(a)...);
  }
  template <class... A>
  auto join(A&&... a) const {
    return get().join(std::forward<A>(a)...);
  }
  template <class... A>
  auto mid(A&&... a) const {
    return get().mid(std::forward<A>(a)...);
  }
  template <class... A>
  auto sliced(A&&... a) const {
    return get().sliced(std::forward<A>(a)...);
  }
  template <class... A>
  decltype(auto) append(A&&... a) {
    return edit().append(std::forward<A>(a)...);
  }
  template <class... A>
  decltype(auto) push_back(A&&... a) {
    return edit().push_back(std::forward<A>(a)...);
  }
  template <class... A>
  decltype(auto) prepend(A&&... a) {
    return edit().prepend(std::forward<A>(a)...);
  }
  template <class... A>
  decltype(auto) insert(A&&... a) {
    return edit().insert(std::forward<A>(a)...);
  }
  template <class... A>
  decltype(auto) emplaceBack(A&&... a) {
    return edit().emplaceBack(std::forward<A>(a)...);
  }
  template <class... A>
  decltype(auto) emplace_back(A&&... a) {
    return edit().emplace_back(std::forward<A>(a)...);
  }
  template <class U>
  Sparse& operator<<(U&& u) {
    edit() << std::forward<U>(u);
    return *this;
  }
  template <class... A>
  void removeAt(A&&... a) {
    if (p_) p_->removeAt(std::forward<A>(a)...);
  }
  template <class... A>
  auto removeAll(A&&... a) {
    return edit().removeAll(std::forward<A>(a)...);
  }
  template <class... A>
  auto removeIf(A&&... a) {
    return edit().removeIf(std::forward<A>(a)...);
  }
  void removeFirst() { edit().removeFirst(); }
  void removeLast() { edit().removeLast(); }
  void reserve(qsizetype n) {
    if (n > 0) edit().reserve(n);
  }
  void clear() { p_.reset(); }

  friend bool operator==(const Sparse& a, const Sparse& b) { return a.get() == b.get(); }
  friend bool operator==(const Sparse& a, const T& b) { return a.get() == b; }
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Sparse> && requires(const T& t, const U& u) { t == u; })
  friend bool operator==(const Sparse& a, const U& b) {
    return a.get() == b;
  }

 private:
  static const T& unset() {
    static const T none{};
    return none;
  }
  void assign(T&& v) {
    if (v == unset())
      p_.reset();
    else if (p_)
      *p_ = std::move(v);
    else
      p_ = std::make_unique<T>(std::move(v));
  }
  std::unique_ptr<T> p_;
};
