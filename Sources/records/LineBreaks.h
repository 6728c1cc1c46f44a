#pragma once

#include <QChar>

// Whether `c` ends a line: line feed, vertical tab, form feed, carriage
// return, next line, and the line and paragraph separators. Titles, decks'
// texts and searches all split or trim at the same characters.
inline bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
