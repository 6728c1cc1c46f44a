/*
 * Counts the kesps of every project that is present and shows them as four tiles above a scrolling
 * list with one line per project. The sheet's constructor puts up a counting line and starts
 * Stats::load, which asks for each project's notes and reports once, after the last reply.
 * showRows then swaps the counting line for the figures; it deletes that line, so it can run just
 * once per sheet. The counting functions touch no widget and take the current time as an argument,
 * so their results depend on their input alone.
 */
#include "board/window/StatsSheet.h"
#include "board/window/SheetSwitch.h"

#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

// The texts StatsSheet.h names, made once at start rather than in every file that includes it.
namespace Stats::Texts {
const QString kTitle = QStringLiteral("Your stats");
const QString kSubtitle = QStringLiteral("Every project on this computer.");
const QString kCounting = QStringLiteral("Counting…");
const QString kClose = QStringLiteral("Close");
}  // namespace Stats::Texts

namespace Stats {

// Accepts a time only when it has a fraction of a second and a zone: "2024-05-01T10:00:00.5Z" goes
// on to BDate::date, while "2024-05-01T10:00:00Z" gives nothing. An offset needs its colon, as in
// +02:00.
std::optional<QDateTime> fractionalDate(const std::optional<QString>& text) {
  static const QRegularExpression form(
      QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+(Z|[+-]\d{2}:\d{2})$)"));
  if (!text || !form.match(*text).hasMatch()) return std::nullopt;
  return BDate::date(text);
}

// Suggested notes are left out of every figure. The others may count several times: a done note
// with proofs adds to made, done and agentTested. A status not named here adds to made, and to
// agentTested if there are proofs.
Sum sum(const QList<BNote>& notes, const QDateTime& now) {
  const QDateTime weekStart = now.addSecs(-kWeekSeconds);
  const auto thisWeek = [&](const std::optional<QString>& t) {
    const auto d = fractionalDate(t);
    // A missing or unaccepted time is not in this week, and neither is one exactly a week old, as
    // the comparison is strict.
    return d && *d > weekStart;
  };
  Sum s;
  for (const BNote& n : notes) {
    if (n->status == QStringLiteral("suggested")) continue;
    ++s.made;
    if (thisWeek(n->time)) ++s.madeThisWeek;
    if (n->status == QStringLiteral("done")) {
      ++s.done;
      // Goes by `updated`, not `time`: a done note with a month-old `time` and an `updated` of
      // yesterday counts here but not in madeThisWeek.
      if (thisWeek(n->updated)) ++s.doneThisWeek;
    }
    if (n->status == QStringLiteral("todo") || n->status == QStringLiteral("progress")) ++s.toDo;
    if (n->status == QStringLiteral("review")) ++s.toCheck;
    if (!n->more->proofs.isEmpty()) ++s.agentTested;
  }
  return s;
}

// Most notes first. The sort is stable, so projects with equally many notes keep the order they
// were given in. The size includes suggested notes, which sum() skips.
void sortRows(QList<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.notes.size() > b.notes.size(); });
}

QString testedPercent(const Sum& s) {
  // With nothing made there is no share to show, and the division below would be 0 by 0.
  if (s.made == 0) return QStringLiteral("–");
  // std::round takes halves away from zero.
  const double share = static_cast<double>(s.agentTested) / s.made * 100.0;
  // One tested of 8 made is 12.5, shown as 13%; one of 3 is 33%.
  return QString::number(static_cast<qint64>(std::round(share))) + QStringLiteral("%");
}

QList<Tile> tiles(const Sum& s) {
  const auto n = [](int v) { return QString::number(v); };
  const auto kesps = [](int v) { return v == 1 ? QStringLiteral("kesp") : QStringLiteral("kesps"); };
  return {
      {n(s.made), kesps(s.made), n(s.madeThisWeek) + QStringLiteral(" this week")},
      {n(s.done), QStringLiteral("done"), n(s.doneThisWeek) + QStringLiteral(" this week")},
      {n(s.toDo), QStringLiteral("to do"), n(s.toCheck) + QStringLiteral(" to check")},
      {testedPercent(s), QStringLiteral("agent tested"), n(s.agentTested) + QLatin1Char(' ') + kesps(s.agentTested)},
  };
}

// Open joins what is to do and what is to check. Done and open need not add up to made: with 10
// made, 4 done, 3 to do and 2 to check, open is 5 and one kesp has some other status.
Line line(const Row& row, const QDateTime& now) {
  const Sum s = sum(row.notes, now);
  return {row.name, s.made, s.done, s.toDo + s.toCheck};
}

// Calls `done` once, provided each fetch answers exactly once; a fetch that stays silent holds
// back the whole result. With no project to ask about, `done` is called before load returns, with
// an empty list.
void load(const QList<BProject>& projects, const FetchNotes& fetch, std::function<void(QList<Row>)> done) {
  QList<BProject> kept;
  for (const BProject& p : projects)
    if (p.id != QStringLiteral("all") && !p.missing) kept << p;

  // Each reply callback shares ownership, so the group lives until the last one is released. The
  // count is a plain int, so replies must not arrive on two threads at the same time.
  struct Group {
    QList<BProject> projects;
    QHash<QString, QList<BNote>> byId;
    int outstanding = 0;
    std::function<void(QList<Row>)> done;
    void leave() {
      if (--outstanding > 0) return;
      QList<Row> rows;
      // Rows follow the project order, not the order of the replies. A project whose fetch gave
      // nothing has no entry, so it gets an empty list and still appears, with zeros.
      for (const BProject& p : projects) rows << Row{p.name, byId.value(p.id)};
      sortRows(rows);
      done(std::move(rows));
    }
  };
  auto group = std::make_shared<Group>();
  group->projects = kept;
  group->done = std::move(done);
  // One count held for the loop itself, so replies that come at once
  // cannot finish the group before every request is out.
  group->outstanding = 1;
  for (const BProject& p : kept) {
    ++group->outstanding;
    fetch(p.id, [group, id = p.id](std::optional<QList<BNote>> notes) {
      if (notes) group->byId.insert(id, std::move(*notes));
      group->leave();
    });
  }
  // Gives back the loop's own count; if every reply has already come, this is the call that
  // finishes the group.
  group->leave();
}

}  // namespace Stats

namespace {

constexpr qreal kColumn = 56;

// One tile: value, label and detail on a rounded field.
class StatsTile : public QWidget {
 public:
  StatsTile(Stats::Tile tile, QWidget* parent) : QWidget(parent), tile_(std::move(tile)) {
    // Reads the member, since the parameter of nearly the same name has been moved from by now.
    setAccessibleName(tile_.value + QStringLiteral(" ") + tile_.label);
    setMinimumHeight(static_cast<int>(sizeHint().height()));
  }
  QSize sizeHint() const override {
    // Adds up what paintEvent draws: a margin of 10, three text lines with gaps of 2, and a margin
    // of 10. A change to the fonts or gaps there must be made here too, or the last line is cut
    // off.
    const qreal h = 10 + QFontMetricsF(valueFont()).height() + 2 + QFontMetricsF(Theme::font(12, QFont::Medium)).height() +
                    2 + QFontMetricsF(Theme::font(11)).height() + 10;
    return QSize(100, static_cast<int>(std::ceil(h)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, QColor(Theme::field));
    p.setPen(QPen(QColor(BC::line2), 1));
    p.drawPath(shape);
    qreal y = 10;
    // Draws one line at `y` and moves `y` below it, so the order of the calls is the order from
    // top to bottom. Text too wide for the tile ends in an ellipsis.
    const auto text = [&](const QString& t, const QFont& f, const QColor& c) {
      p.setFont(f);
      p.setPen(c);
      const QFontMetricsF fm(f);
      p.drawText(QRectF(10, y, width() - 20, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 fm.elidedText(t, Qt::ElideRight, width() - 20));
      y += fm.height() + 2;
    };
    text(tile_.value, valueFont(), QColor(Theme::ink));
    text(tile_.label, Theme::font(12, QFont::Medium), QColor(Theme::dim));
    text(tile_.detail, Theme::font(11), QColor(Theme::faint));
  }

 private:
  static QFont valueFont() {
    QFont f = Theme::font(22, QFont::DemiBold);
    return f;
  }
  Stats::Tile tile_;
};

// The header and the project lines: a name taking the free width and three
// right-aligned numbers 56 points wide.
class StatsLine : public QWidget {
 public:
  StatsLine(QStringList cells, bool header, QWidget* parent) : QWidget(parent), cells_(std::move(cells)), header_(header) {
    // The 14 is the 7 above and 7 below the text that paintEvent leaves in a project line; the
    // header has no such padding.
    setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(font()).height() + (header_ ? 0 : 14))));
    setAccessibleName(cells_.join(QLatin1Char(' ')));
  }
  // Hides QWidget::font, so measuring and painting both use this font whatever is set on the
  // widget.
  QFont font() const {
    if (header_) return Theme::monospacedFont(10.5, QFont::Medium);
    QFont f = Theme::font(13);
    return f;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!header_) p.fillRect(QRectF(0, 0, width(), 1), QColor(Theme::line));
    p.setFont(font());
    p.setPen(header_ ? QColor(Theme::faint) : QColor(Theme::ink));
    // At a width of 400 the numbers take 168, the name gets 232, and the columns start at 232, 288
    // and 344. The header uses the same sums, which keeps its titles above the figures.
    const qreal numbers = kColumn * 3;
    const QRectF r(0, header_ ? 0 : 7, width(), height() - (header_ ? 0 : 14));
    const QFontMetricsF fm(font());
    p.drawText(QRectF(r.left(), r.top(), r.width() - numbers, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(cells_.value(0), Qt::ElideRight, r.width() - numbers));
    for (int i = 1; i < 4; ++i)
      p.drawText(QRectF(r.right() - numbers + (i - 1) * kColumn, r.top(), kColumn, r.height()),
                 Qt::AlignRight | Qt::AlignVCenter, cells_.value(i));
  }

 private:
  QStringList cells_;
  bool header_;
};


}  // namespace

StatsSheet::StatsSheet(BoardWindowModel& model, QWidget* parent) : QWidget(parent), m_(model) {
  setObjectName(QStringLiteral("statsSheet"));
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  body_->addWidget(sheetText(Stats::Texts::kTitle, Theme::font(17, QFont::DemiBold), Theme::ink, this));
  body_->addSpacing(4);
  body_->addWidget(sheetText(Stats::Texts::kSubtitle, Theme::font(12), Theme::dim, this));
  body_->addSpacing(14);
  // showRows removes the items directly before and after the counting line, so this spacing and
  // the one after it must stay its neighbours. The 14 above is separate and remains as the gap
  // under the subtitle.
  body_->addSpacing(20);
  counting_ = sheetText(Stats::Texts::kCounting, Theme::font(13), Theme::dim, this);
  body_->addWidget(counting_);
  body_->addSpacing(20);

  auto* foot = new QHBoxLayout();
  foot->addStretch(1);
  QPointer<StatsSheet> self(this);
  foot->addWidget(new PenButton(Stats::Texts::kClose, PenButton::Style::plain, false, false, [self] {
    if (self) self->m_.setSheet(std::nullopt);
  }, this));
  body_->addSpacing(14);
  body_->addLayout(foot);

  std::weak_ptr<bool> alive = alive_;
  // Started last because replies may come at once, and showRows needs the counting line already in
  // the layout.
  Stats::load(m_.projects(), [self](const QString& id, std::function<void(std::optional<QList<BNote>>)> done) {
    // A sheet that is gone still answers, with nothing, so that the group's count can reach zero.
    if (!self) return done(std::nullopt);
    self->m_.fetchNotes(id, std::move(done));
  }, [self, alive](QList<Stats::Row> rows) {
    if (alive.lock() && self) self->showRows(std::move(rows));
  });
}

// Sums all notes in one pass; before the rows have arrived every figure is zero.
Stats::Sum StatsSheet::total() const {
  QList<BNote> all;
  if (rows_)
    for (const Stats::Row& r : *rows_) all += r.notes;
  return Stats::sum(all, QDateTime::currentDateTimeUtc());
}

void StatsSheet::showRows(QList<Stats::Row> rows) {
  rows_ = std::move(rows);
  // The counting line and the space around it give way to the figures.
  const int at = body_->indexOf(counting_);
  // Taken from the highest index down, so the lower ones do not shift: with the counting line at
  // 5, items 6, 5 and 4 go. takeAt hands over just the layout item, so the label itself needs its
  // own delete.
  delete body_->takeAt(at + 1);
  delete body_->takeAt(at);
  delete body_->takeAt(at - 1);
  delete counting_;
  counting_ = nullptr;

  // Starts at the place of the first removed item and moves on with each insertion, which keeps
  // the figures between the subtitle and the close button.
  int i = at - 1;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto* tileRow = new QHBoxLayout();
  tileRow->setSpacing(10);
  for (const Stats::Tile& t : Stats::tiles(total())) tileRow->addWidget(new StatsTile(t, this), 1);
  body_->insertLayout(i++, tileRow);
  body_->insertSpacing(i++, 16);
  body_->insertWidget(i++, new StatsLine({QStringLiteral("Project"), QStringLiteral("Kesps"), QStringLiteral("Done"),
                                          QStringLiteral("Open")}, true, this));
  body_->insertSpacing(i++, 4);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  list->setAutoFillBackground(false);
  auto* lines = new QVBoxLayout(list);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  int height = 0;
  for (const Stats::Row& r : *rows_) {
    const Stats::Line l = Stats::line(r, now);
    auto* w = new StatsLine({l.name, QString::number(l.made), QString::number(l.done), QString::number(l.open)},
                            false, list);
    lines->addWidget(w);
    // Lines have a fixed height and the list has no margins or spacing, so this sum is the full
    // height of the content.
    height += w->height();
  }
  scroll->setWidget(list);
  // Repeated because QScrollArea::setWidget turns the background fill on, which would cover the
  // sheet's own surface.
  list->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  // The list is as high as its lines up to 260 and scrolls beyond that: lines adding up to 90 give
  // 90, and lines adding up to 600 give 260.
  scroll->setFixedHeight(std::min(height, 260));
  body_->insertWidget(i++, scroll);
  updateGeometry();
  // The sheet has grown after it was first laid out, so the parent is told to ask for sizes again
  // as well.
  if (parentWidget()) parentWidget()->updateGeometry();
}
