#include "records/CompactText.h"

#include <QHashFunctions>

#include <cstring>

namespace {
// The one byte of every empty (not null) text: raw data, so an empty text
// costs no block of its own.
constexpr char kEmptyForm[1] = {0};
}  // namespace

CompactText CompactText::empty() {
  static_assert(kLatin1 == 0);
  return CompactText(QByteArray::fromRawData(kEmptyForm, 1));
}

CompactText::CompactText(const QString& s) {
  if (s.isNull()) return;
  const qsizetype n = s.size();
  if (n == 0) {
    *this = empty();
    return;
  }
  const char16_t* u = QStringView(s).utf16();
  // Every unit's bits together: one past U+00FF has a high byte set. A
  // loop without an early exit, which the compiler makes wide.
  char16_t any = 0;
  for (qsizetype i = 0; i < n; ++i) any |= u[i];
  if (any <= 0xff) {
    QByteArray d(n + 1, Qt::Uninitialized);
    char* out = d.data();
    for (qsizetype i = 0; i < n; ++i) out[i] = static_cast<char>(u[i]);
    out[n] = kLatin1;
    d_ = std::move(d);
    return;
  }
  const qsizetype bytes = n * qsizetype(sizeof(char16_t));
  QByteArray d(bytes + 1, Qt::Uninitialized);
  std::memcpy(d.data(), u, static_cast<size_t>(bytes));
  d.data()[bytes] = kUtf16;
  d_ = std::move(d);
}

CompactText CompactText::fromLatin1(QByteArrayView latin1) {
  if (latin1.isNull()) return CompactText();
  if (latin1.isEmpty()) return empty();
  QByteArray d(latin1.size() + 1, Qt::Uninitialized);
  std::memcpy(d.data(), latin1.data(), static_cast<size_t>(latin1.size()));
  d.data()[latin1.size()] = kLatin1;
  return CompactText(std::move(d));
}

QString CompactText::toString() const {
  if (d_.isNull()) return QString();
  if (isLatin1()) return QString(latin1());
  return utf16().toString();
}

size_t qHash(const CompactText& t, size_t seed) {
  return qHash(QByteArrayView(t.d_.constData(), t.isEmpty() ? 0 : t.d_.size()), seed);
}
