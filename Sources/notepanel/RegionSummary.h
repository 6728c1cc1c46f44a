#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// What a dragged region holds, from its readable items (each a role and a
// label in single quotes, such as "AXButton 'Save'"): grouped, deduplicated
// and counted. Pure.
struct RegionSummary {
  QStringList buttons;
  QStringList links;
  QStringList fields;
  QStringList headings;
  QStringList texts;
  QStringList other;
  int rawCount = 0;

  explicit RegionSummary(const QStringList& items = {});

  // "3 buttons · 1 link"; empty when there is nothing.
  QString countsLine() const;
  // A few names in one line; empty when there is nothing.
  QString compactSubline() const;
  // The titled groups that have entries.
  std::vector<std::pair<QString, QStringList>> sections() const;
  // "Selected …" for a pick of `boxCount` boxes.
  QString headline(int boxCount) const;
  bool empty() const;
};
