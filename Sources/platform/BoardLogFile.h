#pragma once

// The board log: one file that the application's board host, its kesp flow
// and the board program itself append lines to. Any thread.

#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// An open, append-only descriptor of the board log, closed with its holder.
using LogHandle = platform::UniqueFd;

// A log past this size is emptied before the next line.
inline constexpr qint64 kBoardLogSizeLimit = 2000000;

// Where it lives: the LOG_FILE setting, else board.log in the state folder,
// as they are when asked.
QString boardLogURL();
// Opens the log for appending (folder and file made when missing, mode
// 0600; emptied first when larger than the limit). Invalid when it cannot be opened.
LogHandle boardLogHandle();
LogHandle boardLogHandleAt(const QString& path);
// Appends "[ostrevin <UTC date-time>] <text>\n" in one write; drops the line
// when the file cannot be opened.
void appendBoardLog(const QString& text);
void appendBoardLogTo(const QString& path, const QString& text);
QByteArray boardLogLine(const QString& text, const QDateTime& when);
