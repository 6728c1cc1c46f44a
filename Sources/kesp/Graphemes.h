#pragma once

#include <QString>

// What a reader sees as characters (graphemes): their count, and the text of
// the first `count` of them, so that a cut never splits an emoji or an
// accented letter.
int graphemeCount(const QString& s);
QString graphemePrefix(const QString& s, int count);
