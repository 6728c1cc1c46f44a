#pragma once

// Small text rules shared by the talk's planning files.

#include <QString>

namespace talktext {

// ".", "?" or "!".
bool isSentenceEnd(QChar c);
// The text ends with ".", "?" or "!".
bool endsSentence(const QString& text);
// The text without punctuation at either end.
QString trimPunctuation(const QString& text);
// The lowercased text without punctuation at either end: how words compare.
QString key(const QString& text);

}  // namespace talktext
