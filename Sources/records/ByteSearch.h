#pragma once

// The search of the board's free words in a kesp's search text.

#include <QByteArrayView>

namespace BoardMatch {
// Whether `word` occurs in `text`, byte for byte (an empty word always does).
bool containsBytes(QByteArrayView text, QByteArrayView word);
}  // namespace BoardMatch
