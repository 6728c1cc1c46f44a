#pragma once

// A text held in one byte per character while every character is Latin-1
// (U+0000 to U+00FF), else as the UTF-16 a QString holds: a kesp's note is
// mostly plain ASCII, and ten thousand of them held as QStrings spent half
// of their bytes on high bytes that are all zero. Any QString goes in and
// comes back equal, lone surrogates and U+0000 included, and a null text
// stays null while an empty one stays empty.
//
// It is written by assigning a QString and read as one through `toString()`
// (or a cast): each read makes a QString, so the making is left in sight. A
// reader that only looks at the characters reads them where they are
// (`visit`, `latin1()`, `utf16()`), without a QString made for each look.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

class CompactText {
 public:
  CompactText() = default;
  CompactText(const QString& s);  // NOLINT: written by assigning a text, as a QString field was
  // The Latin-1 characters `latin1` holds, one per byte.
  static CompactText fromLatin1(QByteArrayView latin1);
  // A Latin-1 text written in place: `write(char* out)` writes at most
  // `most` characters, one byte each, and returns how many it wrote, or -1
  // when the text turned out not to be Latin-1 (nothing is made then).
  template <class Write>
  static std::optional<CompactText> writeLatin1(qsizetype most, Write&& write);

  QString toString() const;
  explicit operator QString() const { return toString(); }

  bool isNull() const { return d_.isNull(); }
  bool isEmpty() const { return d_.size() <= 1; }
  // In UTF-16 units, as QString::size counts.
  qsizetype size() const { return isLatin1() ? payload() : payload() / 2; }
  // Whether the characters are held one per byte (also when there are none).
  bool isLatin1() const { return d_.isEmpty() || d_.back() == kLatin1; }
  // The characters where they are: `latin1()` when isLatin1(), else
  // `utf16()`; the other one is empty.
  QLatin1StringView latin1() const {
    return isLatin1() ? QLatin1StringView(d_.constData(), payload()) : QLatin1StringView();
  }
  QStringView utf16() const {
    return isLatin1() ? QStringView() : QStringView(reinterpret_cast<const QChar*>(d_.constData()), payload() / 2);
  }
  // `f(QLatin1StringView)` or `f(QStringView)`, whichever holds the text.
  template <class F>
  decltype(auto) visit(F&& f) const {
    if (isLatin1()) return std::forward<F>(f)(latin1());
    return std::forward<F>(f)(utf16());
  }

  friend bool operator==(const CompactText& a, const CompactText& b) {
    // Every text has one form, so equal texts hold equal bytes; a null text
    // equals an empty one, as QStrings do.
    return a.isEmpty() ? b.isEmpty() : a.d_ == b.d_;
  }
  friend bool operator==(const CompactText& a, const QString& b) {
    return a.isLatin1() ? b == a.latin1() : QStringView(b) == a.utf16();
  }
  friend bool operator==(const CompactText& a, QLatin1StringView b) {
    return a.isLatin1() ? a.latin1() == b : a.utf16() == b;
  }
  friend size_t qHash(const CompactText& t, size_t seed);

 private:
  // The last byte tells the form; UTF-16 texts are stored in the machine's
  // own byte order, as a QString holds them.
  static constexpr char kLatin1 = 0, kUtf16 = 1;
  explicit CompactText(QByteArray d) : d_(std::move(d)) {}
  qsizetype payload() const { return d_.isEmpty() ? 0 : d_.size() - 1; }
  static CompactText empty();

  // Null for a null text; the characters and their form's byte otherwise.
  QByteArray d_;
};
size_t qHash(const CompactText& t, size_t seed = 0);
Q_DECLARE_TYPEINFO(CompactText, Q_RELOCATABLE_TYPE);
static_assert(sizeof(CompactText) == sizeof(QString));

template <class Write>
std::optional<CompactText> CompactText::writeLatin1(qsizetype most, Write&& write) {
  if (most == 0) return empty();
  QByteArray d(most + 1, Qt::Uninitialized);
  const qsizetype n = std::forward<Write>(write)(d.data());
  if (n < 0 || n > most) return std::nullopt;
  if (n == 0) return empty();
  d[n] = kLatin1;
  d.truncate(n + 1);
  return CompactText(std::move(d));
}
