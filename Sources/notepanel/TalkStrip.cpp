/*
 * Shows a finished talk as a head line that unfolds into one row per moment. set() throws away the
 * old widgets and builds new ones, showRows() decides what is visible, and layoutThumbs() gives
 * the parts their places, so a layout has to follow both a new talk and a fold or unfold. The
 * public flags making and expanded steer showing and layout. Thumbs, rows and sames are keyed by
 * moment, while images and lines are keyed by frame, and inspect() takes a frame index.
 */
#include "notepanel/TalkStrip.h"

#include "notepanel/FrameViewer.h"
#include "notepanel/NotePanel.h"
#include "talk/TalkResult.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>

// The texts TalkStrip.h names, made once at start rather than in every file that includes it.
const QString TalkStrip::kMaking = QStringLiteral("Making moments\u2026");
const QString TalkStrip::kSameScreen = QStringLiteral("same screen\nas before");
const QString TalkStrip::kNothingRecorded = QStringLiteral("Nothing recorded");

// --- The head ---

StripHead::StripHead(QWidget* parent) : Control(parent) {}

QString StripHead::linkWord() const {
  if (!canOpen) return {};
  // The head reads the open state from its parent; with a parent of another type it counts as
  // closed.
  const auto* strip = qobject_cast<const TalkStrip*>(parentWidget());
  return strip && strip->expanded ? QStringLiteral("hide") : QStringLiteral("show");
}

// Uses the same offsets as paintEvent(): 16 before the text, 10 between text and link, and 4 to
// spare. Change both together, or the link gets cut off.
double StripHead::idealWidth() const {
  return Theme::textWidth(text, Theme::font(12)) + 16 + 10 + Theme::textWidth(linkWord(), Theme::font(12, QFont::Medium)) +
         4;
}

QString StripHead::axTitle() const { return text + QStringLiteral(": ") + linkWord(); }

void StripHead::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto* strip = qobject_cast<const TalkStrip*>(parentWidget());
  const bool open = strip && strip->expanded;
  if (canOpen)
    drawText(p, open ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"), 1, Theme::font(11), Theme::dim);
  drawText(p, text, 16, Theme::font(12), Theme::dim);
  const QString link = linkWord();
  if (!link.isEmpty())
    drawText(p, link, 16 + 10 + Theme::textWidth(text, Theme::font(12)), Theme::font(12, QFont::Medium),
             hovering() ? Theme::accentHover : Theme::accent);
}

// --- The strip ---

TalkStrip::TalkStrip(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Talk"));
  label = makeLabel(kMaking, Theme::font(12), Theme::dim, this);
  label->hide();
  head = new StripHead(this);
  QPointer<TalkStrip> weak(this);
  head->onClick = [weak] {
    // Without rows there is nothing to unfold, so the click is ignored.
    if (!weak || !weak->head->canOpen) return;
    // Flipped first, because showRows(), the head's link word and layoutThumbs() all read it.
    weak->expanded = !weak->expanded;
    weak->showRows();
    weak->head->update();
    weak->onResize();
  };
  resize(100, 20);
}

TalkStrip::~TalkStrip() { closeViewer(); }

void TalkStrip::closeViewer() {
  // A closed viewer goes on the next turn of the event loop; the strip's
  // end may be the last one, so it goes now.
  if (FrameViewer* v = viewer) {
    v->close();
    // Deleting the viewer also clears the guarded pointer, so the next inspect() makes a new one.
    delete v;
  }
}

void TalkStrip::showRows() {
  // Rows stay hidden while a talk is being made, even if the strip was open.
  const bool shown = !making && expanded;
  for (auto& [a, thumb] : thumbs) thumb->setVisible(shown);
  for (QWidget* d : dividers) d->setVisible(shown);
  for (MomentRow* r : rows) r->setVisible(shown);
  for (auto& [a, same] : sames) same->setVisible(shown);
}

void TalkStrip::clear() {
  // These are deleted at once and the containers emptied right after, so that no pointer to a
  // deleted widget is left for showRows() or layoutThumbs().
  for (auto& [a, thumb] : thumbs) delete thumb;
  for (QWidget* d : dividers) delete d;
  for (MomentRow* r : rows) delete r;
  for (auto& [a, same] : sames) delete same;
  thumbs.clear();
  dividers.clear();
  rows.clear();
  sames.clear();
}

void TalkStrip::set(const TalkResult& talk) {
  clear();
  // An open viewer was started on a frame index of the old talk, so it goes before the lists are
  // refilled.
  closeViewer();
  images.clear();
  lines.clear();
  for (const TalkFrame& f : talk.frames) {
    images.push_back(f.image);
    lines.append(caption(f, talk));
  }
  QPointer<TalkStrip> weak(this);
  for (int a = 0; a < static_cast<int>(talk.moments.size()); ++a) {
    const TalkMoment& moment = talk.moments[static_cast<std::size_t>(a)];
    if (a > 0) {
      auto* divider = new Box(QRect(0, 0, 1, 1), Theme::line, std::nullopt, 0, this);
      dividers.push_back(divider);
    }
    // Holds indexes into talk.frames, which are the same indexes as in images and lines, so that a
    // thumb's click can hand one to inspect().
    std::vector<int> own;
    for (int i = 0; i < static_cast<int>(talk.frames.size()); ++i)
      if (talk.frames[static_cast<std::size_t>(i)].moment == a) own.push_back(i);
    if (!own.empty()) {
      const TalkFrame& first = talk.frames[static_cast<std::size_t>(own.front())];
      auto* thumb = new TalkThumb(zoomed(first.image, first.focus, talk.displayFrame), this);
      thumb->setNumber(a + 1);
      // The thumb shows the first frame and counts the rest: three frames give "+2".
      thumb->setExtraCount(static_cast<int>(own.size()) - 1);
      thumb->setAt(clock(first.t) + QStringLiteral(" (") + reason(first.why) + QStringLiteral(")"));
      const int index = own.front();
      thumb->onClick = [weak, index] {
        if (weak) weak->inspect(index);
      };
      thumbs[a] = thumb;
    } else {
      QLabel* same = makeLabel(kSameScreen, Theme::font(11), Theme::faint, this);
      sames[a] = same;
    }
    auto* row = new MomentRow(a, moment, this);
    row->onEdit = [weak, a](const QString& text) {
      if (weak) weak->onEdit(a, text);
    };
    row->onResize = [weak] {
      if (weak) weak->onResize();
    };
    rows.push_back(row);
  }
  // The new rows are hidden by showRows(), which reads this flag.
  expanded = false;
  showRows();
  head->update();
  renumber();
}

void TalkStrip::renumber() {
  // Counts rows, or frames when the talk has no moments. One gives "1 moment", three give "3
  // moments".
  const int n = rows.empty() ? frameCount() : static_cast<int>(rows.size());
  head->text = frameCount() > 0 ? QString::number(n) + QStringLiteral(" moment") + (n == 1 ? QString() : QStringLiteral("s"))
                                : kNothingRecorded;
  head->canOpen = !rows.empty();
  head->update();
}

void TalkStrip::layoutThumbs(int x) {
  label->setVisible(making);
  head->setVisible(!making);
  // While the talk is being made the label alone sets the height, and the rows are not placed.
  if (making) {
    label->adjustSize();
    label->move(2, 2);
    resize(x, label->height() + 4);
    return;
  }
  head->setGeometry(0, 0, static_cast<int>(std::min<double>(head->idealWidth(), x)), 22);
  int c = 22;
  if (expanded) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int a = static_cast<int>(i);
      // With two rows 54 high, the first starts at 22 + 10 = 32 and ends at 86, the divider lies
      // at 96, the second row starts at 107 and the strip is 161 high.
      c += 10;
      if (i > 0) {
        dividers[i - 1]->setGeometry(0, c, x, 1);
        c += 11;
      }
      if (auto t = thumbs.find(a); t != thumbs.end()) t->second->setGeometry(0, c, 96, 54);
      if (auto s = sames.find(a); s != sames.end()) {
        s->second->adjustSize();
        s->second->move(2, c + 4);
      }
      // The row works out its height for its width first, and is then placed with it. The 108 is
      // the thumb's 96 plus a gap of 12.
      const int h = rows[i]->layout(x - 108);
      rows[i]->setGeometry(108, c, x - 108, h);
      // A row with few words still takes the thumb's height, so that the next one doesn't overlap
      // the thumb.
      c += std::max(h, 54);
    }
  }
  resize(x, c);
}

void TalkStrip::inspect(int index) {
  // A viewer that still exists is used again. The index is set before the two calls that refresh
  // it.
  if (!viewer) viewer = new FrameViewer(this, window());
  viewer->i = index;
  viewer->rebuildThumbs();
  viewer->refresh();
  viewer->show();
}

QString TalkStrip::reason(const QString& why) {
  static const std::pair<const char*, const char*> words[] = {
      {"ink", "your kesp"},         {"click", "you clicked"},  {"drag", "you boxed"},
      {"after", "the screen after"}, {"talk", "as you said it"}, {"change", "the screen changed"}};
  for (const auto& [key, said] : words)
    if (why == QLatin1String(key)) return QString::fromLatin1(said);
  // A reason without a wording here is shown as it came.
  return why;
}

QString TalkStrip::caption(const TalkFrame& frame, const TalkResult& talk) {
  QString c = clock(frame.t) + QStringLiteral(" \u00B7 ") + reason(frame.why);
  // A frame that belongs to no existing moment gets its time and reason alone, which also guards
  // the index below.
  if (frame.moment < 0 || frame.moment >= static_cast<int>(talk.moments.size())) return c;
  const TalkMoment& m = talk.moments[static_cast<std::size_t>(frame.moment)];
  // A "talk" frame prefers its own words. Otherwise the edited text wins over the recorded one,
  // even when it was edited to nothing; the quoted part is then left out.
  const QString said = (frame.why == QLatin1String("talk") && !frame.said.isEmpty() ? frame.said
                                                                                     : m.edited.value_or(m.said))
                           .trimmed();
  c += QStringLiteral("\nMoment ") + QString::number(frame.moment + 1) + QStringLiteral(": ") +
       MomentRow::plain(MomentRow::wordsOf(m));
  if (!said.isEmpty()) c += QStringLiteral(". \"") + said + QStringLiteral("\"");
  return c;
}

std::optional<QImage> TalkStrip::zoomed(const std::optional<QImage>& picture, const std::optional<QRectF>& focus,
                                        const QRectF& display) {
  // No picture stays no picture, and the thumb then shows its bare card.
  if (!picture) return std::nullopt;
  return zoomedCloseUp(*picture, focus, display);
}
