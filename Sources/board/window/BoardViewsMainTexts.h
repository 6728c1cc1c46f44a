#pragma once

// What the board's main area shows and sends, as pure functions of the
// board's records: the bars, the empty board, the drop onto a column, the
// card and row faces, the per-status actions, the filter chips and the
// inbox order. The widgets paint and act from these values only.

#include "board/window/BoardMarks.h"
#include "records/BoardQuery.h"
#include "records/BoardRecords.h"

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace BoardMainTexts {

// --- Top bar -------------------------------------------------------------------
QString viewTitle(BoardViewKind view);

struct SegItem {
  QString key;
  QString title;
  std::optional<BMark> mark;
  bool operator==(const SegItem&) const = default;
};
const QList<SegItem>& groupItems();
const QList<SegItem>& layoutItems();
extern const QString kLayoutTip;

// "Order: " and the title of the order; an unknown key reads "Priority".
QString orderLabel(const QString& order);
extern const QString kOrderTip;

struct EmptyTexts {
  QString title;
  QString hint;
  bool operator==(const EmptyTexts&) const = default;
};
// `tapHow`: how to start a kesp from the keyboard, or "none".
EmptyTexts emptyNotes(BoardViewKind view, const BQuery& query, const QString& tapHow);

// --- Columns -----------------------------------------------------------------------
// A lone column is never folded.
bool columnFolded(const QSet<QString>& folded, const QString& status, int columnCount);

// The status change a drop onto a column asks for; none when refused.
struct DropRequest {
  qint64 id = 0;
  QJsonObject body;  // for "/status"
  QString toast;     // shown as soon as it is sent
  bool operator==(const DropRequest&) const = default;
};
// A decimal whole number with an optional sign, nothing else.
std::optional<qint64> droppedNumber(const QString& text);
std::optional<DropRequest> dropOnColumn(const QStringList& items, const QString& columnStatus,
                                        const std::function<std::optional<BNote>(qint64)>& lookup);

// --- Cards and rows ----------------------------------------------------------------
QString kespNumber(qint64 id);  // "KESP-12"

struct Thumb {
  QString path;
  int maxPixels = 640;
  std::optional<QPointF> focus;  // unit coordinates of the screenshot
  bool operator==(const Thumb&) const = default;
};
std::optional<Thumb> cardThumb(const BNote& n);

struct Proof {
  QString verdict;
  QString tip;  // "Agent test: " and the verdict's label
  bool operator==(const Proof&) const = default;
};
std::optional<Proof> proofDot(const BNote& n);

struct CardFace {
  QString number;
  bool prioAlways = false;  // the priority button shows without the pointer
  bool canCancel = false;   // the cross shows under the pointer
  QString title;
  bool titleDim = false;
  std::optional<QString> tag;
  QString area;
  QString areaTip;  // screen › area
  std::optional<Thumb> thumb;
  int comments = 0;
  QString commentTip;
  bool clip = false;
  std::optional<Proof> proof;
  QString owner;
  QString day;
  bool suggested = false;
  bool hasChips() const { return tag.has_value() || !area.isEmpty(); }
  bool operator==(const CardFace&) const = default;
};
CardFace cardFace(const BNote& n);
extern const QString kClipTip;
extern const QString kCancelTip;

// A description on one line: white-space runs as one space, at most 120 characters.
QString oneLineSummary(const QString& desc);

// --- Card controls ---------------------------------------------------------------
QString priorityTip(qint64 priority);
QString statusTip(const QString& status);
// The cross: what it sends, its toast, and what Undo sends back.
QJsonObject statusBody(const QList<qint64>& ids, const QString& status);
QString cancelToast(qint64 id);

// --- Per-status actions ---------------------------------------------------------------
QString copyTitle(std::optional<qint64> open, bool openLoaded);
QString copyTip(bool hasOpen);
QString statusCopyTip(const QString& status, bool queryEmpty);
bool hasBulkActions(const QString& status);

struct BulkAction {
  QString title;    // the menu entry
  QString message;  // the alert's texts and button
  QString info;
  QString button;
  QString status;  // sent
  bool operator==(const BulkAction&) const = default;
};
// The bulk entries, in menu order, for `count` kesps; none for statuses
// without bulk actions or for no kesps.
QList<BulkAction> bulkActions(const QString& status, int count);
QString bulkToast(int count, const QString& status);

// --- Filter bar ---------------------------------------------------------------------
struct FilterChipFace {
  QString field;
  QString title;
  QStringList values;  // display texts, each once
  bool set() const { return !values.isEmpty(); }
  std::optional<QString> tagDot;     // one tag value
  std::optional<QString> statusMark;  // one status value
  QString removeTip;
  bool operator==(const FilterChipFace&) const = default;
};
QList<FilterChipFace> filterChips(const BQuery& query,
                                  const std::function<QString(const QString& field, const QString& value)>& title);
extern const QString kClearTip;

// --- Inbox ---------------------------------------------------------------------------
int inboxRank(const QString& status);
QList<BNote> inboxOrder(QList<BNote> notes);
QString inboxHint(const QString& tapHow);

}  // namespace BoardMainTexts
