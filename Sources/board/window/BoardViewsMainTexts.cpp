/*
 * Turns board records, filters and statuses into the words, flags and request bodies that the
 * board's main area needs, without painting or sending anything itself. Small helpers feed the
 * larger ones: kespNumber labels cards and toasts, statusBody builds what a drop asks for, and
 * closed decides which controls a status gets. Anything that needs the live board, such as finding
 * a kesp by number or naming a filter value, comes in as a function argument. Status strings are
 * compared exactly, case included.
 */
#include "board/window/BoardViewsMainTexts.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

// The texts BoardViewsMainTexts.h names, made once at start rather than in every file that includes it.
namespace BoardMainTexts {
// The header's extern declarations give these constants external linkage; without them a const at
// namespace scope would be private to this file. They may not be built yet while static objects of
// other source files are being built, so those must not read them.
const QString kLayoutTip = QStringLiteral("List or board (b)");
const QString kOrderTip = QStringLiteral("How the kesps in each column are sorted");
const QString kClipTip = QStringLiteral("Has a clip");
const QString kCancelTip = QStringLiteral("Cancel this kesp (Undo in the message that follows)");
const QString kClearTip = QStringLiteral("Take the whole filter off");
}  // namespace BoardMainTexts

namespace {

// The entries someone wrote (words or pictures): a status move or a board
// event stored beside the comments is no comment.
int writtenComments(const QList<BComment>& comments) {
  // Text of white space alone counts as empty, while pictures count without any text. Of "looks
  // good", "  " without pictures and "" with one picture, two are counted.
  return static_cast<int>(std::count_if(comments.begin(), comments.end(), [](const BComment& c) {
    return !c.text.trimmed().isEmpty() || !c.images.isEmpty();
  }));
}

}  // namespace

namespace BoardMainTexts {

namespace {
// These are keys, matched against the records and sent back in request bodies, so changing one
// changes behaviour and not a label. The names people read come from BS::name.
const QString kDone = QStringLiteral("done");
const QString kCanceled = QStringLiteral("canceled");
const QString kSuggested = QStringLiteral("suggested");
const QString kReview = QStringLiteral("review");
const QString kBacklog = QStringLiteral("backlog");
const QString kTodo = QStringLiteral("todo");

// A status added here at once dims its card titles, takes away their cross and loses its bulk
// actions.
bool closed(const QString& status) { return status == kDone || status == kCanceled; }
}  // namespace

QString viewTitle(BoardViewKind view) {
  // Without a default case, compilers can warn when the enum gains a view that has no title here.
  switch (view) {
    case BoardViewKind::active: return QStringLiteral("Active");
    case BoardViewKind::backlog: return QStringLiteral("Backlog");
    case BoardViewKind::suggested: return QStringLiteral("Suggested");
    case BoardViewKind::review: return QStringLiteral("Ready to check");
    case BoardViewKind::all: return QStringLiteral("All kesps");
    case BoardViewKind::done: return QStringLiteral("Done");
    case BoardViewKind::canceled: return QStringLiteral("Canceled");
  }
  return {};
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QList<SegItem>& groupItems() {
  static const QList<SegItem> items = {
      {QStringLiteral("status"), QStringLiteral("Status"), std::nullopt},
      {QStringLiteral("batch"), QStringLiteral("Batch"), std::nullopt},
      {QStringLiteral("theme"), QStringLiteral("Theme"), std::nullopt},
      {QStringLiteral("priority"), QStringLiteral("Priority"), std::nullopt},
      {QStringLiteral("screen"), QStringLiteral("Screen"), std::nullopt},
      {QStringLiteral("none"), QStringLiteral("None"), std::nullopt},
  };
  return items;
}

const QList<SegItem>& layoutItems() {
  // Being a local static, the list asks BMark for its marks on the first call and not while the
  // program's globals are still being built.
  static const QList<SegItem> items = {
      {QStringLiteral("list"), QStringLiteral("List"), BMark::list()},
      {QStringLiteral("board"), QStringLiteral("Board"), BMark::board()},
  };
  return items;
}

QString orderLabel(const QString& order) {
  static const QList<std::pair<QString, QString>> orders = {
      {QStringLiteral("priority"), QStringLiteral("Priority")},
      {QStringLiteral("newest"), QStringLiteral("Newest")},
      {QStringLiteral("oldest"), QStringLiteral("Oldest")},
      {QStringLiteral("updated"), QStringLiteral("Last changed")},
  };
  QString title = QStringLiteral("Priority");
  // The keys differ, so at most one entry replaces the default: "updated" gives "Order: Last
  // changed", while "size" leaves "Order: Priority".
  for (const auto& [key, t] : orders)
    if (key == order) title = t;
  return QStringLiteral("Order: ") + title;
}

EmptyTexts emptyNotes(BoardViewKind view, const BQuery& query, const QString& tapHow) {
  // Only the active view without a filter can say that there are no open kesps; any other empty
  // result may just be hiding them.
  if (view == BoardViewKind::active && query.isEmpty()) {
    if (tapHow == QLatin1String("none"))
      return {QStringLiteral("No open kesps"), QStringLiteral("Choose New kesp in the tray menu to make one.")};
    QString how = tapHow;
    // These words open the hint, so "press F8" becomes "Press F8 in any app to make one." The
    // empty test must come first, as an empty string has no character to index.
    if (!how.isEmpty()) how[0] = how[0].toUpper();
    return {QStringLiteral("No open kesps"), how + QStringLiteral(" in any app to make one.")};
  }
  return {QStringLiteral("Nothing here"),
          query.isEmpty() ? QStringLiteral("No kesps match.") : QStringLiteral("No kesps match the filter.")};
}

bool columnFolded(const QSet<QString>& folded, const QString& status, int columnCount) {
  // The set is only read, so a stored fold is ignored while one column shows and counts again as
  // soon as there are two.
  return columnCount > 1 && folded.contains(status);
}

std::optional<qint64> droppedNumber(const QString& text) {
  static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+\\z"));
  // toLongLong alone would accept white space around the digits. The \z anchor also refuses "12"
  // followed by a line break, which $ would let through.
  if (!whole.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 n = text.toLongLong(&ok, 10);
  // The pattern sets no limit on length, so a number too big for 64 bits, such as
  // 9223372036854775808, is refused here.
  if (!ok) return std::nullopt;
  return n;
}

QJsonObject statusBody(const QList<qint64>& ids, const QString& status) {
  QJsonArray list;
  // Order and duplicates are kept as given, and no ids still make a body, with an empty array.
  for (qint64 id : ids) list.append(id);
  return QJsonObject{{QStringLiteral("ids"), list}, {QStringLiteral("status"), status}, {QStringLiteral("by"), QStringLiteral("you")}};
}

std::optional<DropRequest> dropOnColumn(const QStringList& items, const QString& columnStatus,
                                        const std::function<std::optional<BNote>(qint64)>& lookup) {
  // Only the first dropped item is looked at; further ones are ignored.
  if (items.isEmpty() || items.first().isEmpty()) return std::nullopt;
  const auto id = droppedNumber(items.first());
  if (!id) return std::nullopt;
  const auto n = lookup(*id);
  if (!n || (*n)->status == columnStatus || columnStatus == kSuggested) return std::nullopt;
  return DropRequest{*id, statusBody({*id}, columnStatus), kespNumber(*id) + QStringLiteral(" moved to ") + BS::name(columnStatus)};
}

QString kespNumber(qint64 id) { return QStringLiteral("KESP-") + QString::number(id); }

std::optional<Thumb> cardThumb(const BNote& n) {
  if (!n->shot) return std::nullopt;
  Thumb t{*n->shot, 640, std::nullopt};
  // A focus needs a marked point, no marked rectangle and a known view size. A point at (300, 200)
  // in a view of 1200 by 800 gives (0.25, 0.25). The lower bound of 1.0 keeps a view of zero size
  // from dividing by zero.
  if (!n->rect && n->point && n->view) {
    t.focus = QPointF(n->point->x() / std::max(n->view->width(), 1.0), n->point->y() / std::max(n->view->height(), 1.0));
    t.maxPixels = 1000;
  }
  return t;
}

std::optional<Proof> proofDot(const BNote& n) {
  if (n->more->proofs.isEmpty()) return std::nullopt;
  // The last proof in the list decides, whatever the earlier ones said. A verdict without a label
  // is shown as its own key.
  const QString verdict = n->more->proofs.last().verdict;
  return Proof{verdict, QStringLiteral("Agent test: ") + BS::verdicts().value(verdict, verdict)};
}

CardFace cardFace(const BNote& n) {
  CardFace f;
  f.number = kespNumber(n->id);
  // Priority 0 means none set; inboxOrder puts it last for the same reason.
  f.prioAlways = n->priority != 0;
  f.canCancel = !closed(n->status);
  f.title = n.titleText();
  f.titleDim = closed(n->status);
  f.tag = n->tag;
  f.area = n->area;
  f.areaTip = n->screen + QStringLiteral(" \u203A ") + n->area;
  f.thumb = cardThumb(n);
  f.comments = writtenComments(n->comments);
  // Reads the count stored just above, so the two lines must keep their order.
  f.commentTip = QString::number(f.comments) + (f.comments == 1 ? QStringLiteral(" comment") : QStringLiteral(" comments"));
  f.clip = n->more->clip.has_value();
  f.proof = proofDot(n);
  f.owner = n->more->owner.value_or(QString());
  f.day = BDate::day(n->time);
  f.suggested = n->status == kSuggested;
  // A suggested kesp is decided by approving or dismissing it with a reason;
  // the cross would cancel it without one.
  if (f.suggested) f.canCancel = false;
  return f;
}

// White space is collapsed before the cut, so the 120 characters are not spent on runs of blanks
// or line breaks.
QString oneLineSummary(const QString& desc) { return desc.simplified().left(120); }

QString priorityTip(qint64 priority) {
  const QStringList& labels = BS::priorities();
  // A priority outside the list gets the first label. That fallback is evaluated on every call, so
  // the list of labels must not be empty.
  return QStringLiteral("Priority: ") + labels.value(static_cast<int>(priority), labels.first());
}

QString statusTip(const QString& status) { return QStringLiteral("Status: ") + BS::name(status); }

QString cancelToast(qint64 id) { return QStringLiteral("Canceled ") + kespNumber(id); }

QString copyTitle(std::optional<qint64> open, bool openLoaded) {
  // The number is named only when the open kesp is loaded too; until then the general title
  // stands.
  if (open && openLoaded) return QStringLiteral("Copy ") + kespNumber(*open) + QStringLiteral(" for agent");
  return QStringLiteral("Copy for agent");
}

QString copyTip(bool hasOpen) {
  return hasOpen ? QStringLiteral("This kesp as text for your agent, with the ostrevin commands (c)")
                 : QStringLiteral("The Todo kesps as text for your agent, with the ostrevin commands (c)");
}

QString statusCopyTip(const QString& status, bool queryEmpty) {
  QString tip = QStringLiteral("Copy the ") + BS::name(status) + QStringLiteral(" kesps");
  if (!queryEmpty) tip += QStringLiteral(" the filter shows");
  tip += QStringLiteral(" for your agent");
  if (status == kTodo) tip += QStringLiteral(" (c)");
  if (status == kReview) tip += QStringLiteral(", or approve them all");
  return tip;
}

bool hasBulkActions(const QString& status) { return status != kSuggested && !closed(status); }

QList<BulkAction> bulkActions(const QString& status, int count) {
  // Past this line the status is neither closed nor suggested and there is something to act on, so
  // the texts below need no case for either.
  if (count == 0 || !hasBulkActions(status)) return {};
  const QString n = QString::number(count);
  const QString name = BS::name(status);
  QList<BulkAction> out;
  // Both branches end in the done status; only the wording differs, because kesps in review are
  // approved.
  if (status == kReview)
    out << BulkAction{QStringLiteral("Approve all %1\u2026").arg(n), QStringLiteral("Approve all %1 fixes?").arg(n),
                      QStringLiteral("They were checked: every kesp in Ready to check is marked Done."),
                      QStringLiteral("Approve all"), kDone};
  else
    out << BulkAction{QStringLiteral("Mark all %1 done\u2026").arg(n), QStringLiteral("Mark all %1 as Done?").arg(n),
                      QStringLiteral("Every kesp in %1 is marked Done.").arg(name), QStringLiteral("Mark done"), kDone};
  // Backlog kesps cannot move to where they are, so that status gets two entries where the others
  // get three.
  if (status != kBacklog)
    out << BulkAction{QStringLiteral("Move all %1 to Backlog\u2026").arg(n), QStringLiteral("Move all %1 to Backlog?").arg(n),
                      QStringLiteral("Every kesp in %1 waits in Backlog; agents don't work on Backlog.").arg(name),
                      QStringLiteral("Move to Backlog"), kBacklog};
  out << BulkAction{QStringLiteral("Cancel all %1\u2026").arg(n), QStringLiteral("Cancel all %1?").arg(n),
                    QStringLiteral("Every kesp in %1 is marked Canceled. They stay under Canceled.").arg(name),
                    QStringLiteral("Cancel all"), kCanceled};
  return out;
}

QString bulkToast(int count, const QString& status) {
  if (count == 1) return QStringLiteral("1 kesp is ") + BS::name(status);
  return QStringLiteral("%1 kesps are ").arg(count) + BS::name(status);
}

QList<FilterChipFace> filterChips(const BQuery& query,
                                  const std::function<QString(const QString& field, const QString& value)>& title) {
  static const QList<std::pair<QString, QString>> fixed = {
      {QStringLiteral("status"), QStringLiteral("Status")}, {QStringLiteral("tag"), QStringLiteral("Tag")},
      {QStringLiteral("author"), QStringLiteral("Author")}, {QStringLiteral("app"), QStringLiteral("App")},
      {QStringLiteral("has"), QStringLiteral("Has")}};
  auto chip = [&](const QString& field, const QString& chipTitle, const QStringList& raw) {
    FilterChipFace c{field, chipTitle, {}, std::nullopt, std::nullopt, {}};
    for (const QString& v : raw) {
      // The free text is its own display text; the other fields are named by the caller. Two raw
      // values with the same title show once.
      const QString shown = field == QLatin1String("text") ? v : title(field, v);
      if (!c.values.contains(shown)) c.values << shown;
    }
    // The dot and the status mark carry the raw key and not the display text, and only for a
    // single raw value.
    if (field == QLatin1String("tag") && raw.size() == 1) c.tagDot = raw.first();
    if (field == QLatin1String("status") && raw.size() == 1) c.statusMark = raw.first();
    c.removeTip = QStringLiteral("Take ") + chipTitle.toLower() + QStringLiteral(" off the filter");
    return c;
  };
  QList<FilterChipFace> out;
  QStringList fixedNames;
  // These five chips are listed even without values, in this order; an empty one answers false to
  // set().
  for (const auto& [field, t] : fixed) {
    out << chip(field, t, query.fields.value(field));
    fixedNames << field;
  }
  for (const QString& field : BQuery::fieldNames()) {
    // The remaining fields appear only while they hold a value, in the order of fieldNames.
    if (fixedNames.contains(field) || query.fields.value(field).isEmpty()) continue;
    QString t = field;
    t[0] = t[0].toUpper();
    out << chip(field, t, query.fields.value(field));
  }
  // Text of white space alone makes no chip, but other text is shown untrimmed.
  if (!query.text.trimmed().isEmpty()) out << chip(QStringLiteral("text"), QStringLiteral("Text"), {query.text});
  return out;
}

int inboxRank(const QString& status) {
  if (status == kReview) return 0;
  if (status == QLatin1String("progress")) return 1;
  if (status == kTodo) return 2;
  if (status == kSuggested) return 3;
  // Any other status, done and backlog among them, sorts behind the four named ones.
  return 9;
}

QList<BNote> inboxOrder(QList<BNote> notes) {
  // Status rank comes first, then priority, then the higher id. The list was passed by value, so
  // the caller's order is left alone.
  std::stable_sort(notes.begin(), notes.end(), [](const BNote& a, const BNote& b) {
    const int ra = inboxRank(a->status), rb = inboxRank(b->status);
    if (ra != rb) return ra < rb;
    const qint64 pa = a->priority == 0 ? 9 : a->priority, pb = b->priority == 0 ? 9 : b->priority;
    if (pa != pb) return pa < pb;
    return a->id > b->id;
  });
  return notes;
}

QString inboxHint(const QString& tapHow) {
  // The words follow "or" in the middle of a sentence, so unlike in emptyNotes the first letter is
  // not raised.
  const QString tail = tapHow == QLatin1String("none") ? QStringLiteral("choose New kesp in the tray menu to make a kesp.")
                                                        : tapHow + QStringLiteral(" in any app to make a kesp.");
  return QStringLiteral("Run ostrevin add in a project folder, or ") + tail;
}

}  // namespace BoardMainTexts
