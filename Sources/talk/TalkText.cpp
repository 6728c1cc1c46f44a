#include "talk/TalkText.h"

namespace talktext {

bool isSentenceEnd(QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('?') || c == QLatin1Char('!'); }

bool endsSentence(const QString& text) { return !text.isEmpty() && isSentenceEnd(text.back()); }

QString trimPunctuation(const QString& text) {
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && text.at(from).isPunct()) ++from;
  while (to > from && text.at(to - 1).isPunct()) --to;
  return text.mid(from, to - from);
}

QString key(const QString& text) { return trimPunctuation(text.toLower()); }

}  // namespace talktext
