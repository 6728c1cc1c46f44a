#pragma once

#include <QString>

// One line of the board's own log on standard error, which the application
// appends to its board log: "[ostrevin-board <time>] <text>", in one write so
// that lines from several threads never interleave.
void boardLog(const QString& text);
