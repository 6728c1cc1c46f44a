#pragma once

#include "board/window/BoardWindowModel.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

// The statistics sheet: how many kesps were made on this computer, how many
// are done, open or ready to check, and how many an agent tested, as four
// totals and per project, counted from every project's list.
namespace Stats {

// The counts of one list of kesps.
struct Sum {
  int made = 0;          // every kesp but the suggested ones
  int madeThisWeek = 0;  // of those, made within the last seven days
  int done = 0;
  int doneThisWeek = 0;  // done kesps last updated within the last seven days
  int toDo = 0;          // "todo" and "progress"
  int toCheck = 0;       // "review"
  int agentTested = 0;   // kesps with at least one proof
  bool operator==(const Sum&) const = default;
};

constexpr qint64 kWeekSeconds = 604800;

// A board time with fractional seconds ("2026-03-01T10:00:00.000Z"); none
// for any other text, which counts as long ago.
std::optional<QDateTime> fractionalDate(const std::optional<QString>& text);
Sum sum(const QList<BNote>& notes, const QDateTime& now);

// One project's line.
struct Row {
  QString name;
  QList<BNote> notes;
};
// Longest kesp list first (suggested kesps counted too); equal lengths keep
// their order.
void sortRows(QList<Row>& rows);

// One tile: its value, label and detail.
struct Tile {
  QString value;
  QString label;
  QString detail;
  bool operator==(const Tile&) const = default;
};
QList<Tile> tiles(const Sum& s);
// The share of agent-tested kesps in whole percent, halves away from zero;
// "–" with no kesps.
QString testedPercent(const Sum& s);

// The numbers of a project's line: made, done, open (to do and to check).
struct Line {
  QString name;
  int made = 0, done = 0, open = 0;
};
Line line(const Row& row, const QDateTime& now);

// Loads every project's list at once and hands over the rows when the last
// reply is in: the projects of the board model in their order, without "all"
// and the missing ones; a project whose list does not come keeps its row
// with no kesps.
using FetchNotes = std::function<void(const QString& project, std::function<void(std::optional<QList<BNote>>)>)>;
void load(const QList<BProject>& projects, const FetchNotes& fetch, std::function<void(QList<Row>)> done);

namespace Texts {
extern const QString kTitle;
extern const QString kSubtitle;
extern const QString kCounting;
extern const QString kClose;
}  // namespace Texts

}  // namespace Stats

// The sheet's view. Each one made loads afresh; it does not follow the
// board while it stays open.
class StatsSheet : public QWidget {
  Q_OBJECT

 public:
  explicit StatsSheet(BoardWindowModel& model, QWidget* parent = nullptr);
  // The rows once loaded; none while counting.
  const std::optional<QList<Stats::Row>>& rows() const { return rows_; }
  // The sum over every row's kesps, as the tiles show it.
  Stats::Sum total() const;

 private:
  void showRows(QList<Stats::Row> rows);
  BoardWindowModel& m_;
  std::optional<QList<Stats::Row>> rows_;
  QVBoxLayout* body_ = nullptr;
  QLabel* counting_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
