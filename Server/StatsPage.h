#pragma once

// The statistics page the board serves: how many kesps were made on this
// computer, how many are done, open or ready to check, and how many an agent
// tested, in total and per project. One self-contained HTML page: no script,
// no outside address, every value escaped.

#include "records/BoardRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

struct StatsSum {
  qint64 made = 0;  // every kesp but the suggested ones
  qint64 madeThisWeek = 0;
  qint64 done = 0;
  qint64 doneThisWeek = 0;  // done kesps last changed within the week
  qint64 toDo = 0;          // todo and in progress
  qint64 toCheck = 0;       // ready to check
  qint64 agentTested = 0;   // kesps with at least one proof

  static StatsSum of(const QList<BNote>& notes, const QDateTime& now);
  // The agent-tested share, rounded half away from zero, or "–" without kesps.
  QString testedShare() const;
};

struct StatsRow {
  QString name;
  QList<BNote> notes;
};

// Rows are shown with the longest kesp lists first; equal ones keep their order.
QByteArray statsPage(QList<StatsRow> rows, const QDateTime& now);
