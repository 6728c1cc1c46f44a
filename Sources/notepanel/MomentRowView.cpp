// The talk strip's row of one moment: time span and headline, what was
// done, and the words said in a field the user may correct.
#include "notepanel/MomentRow.h"

#include "notepanel/NotePanel.h"
#include "talk/TalkResult.h"
#include "ui/StyleControls.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// The words the user sees in a moment's field: their correction, else what was said.
QString momentWordsText(const TalkMoment& m) { return m.edited.value_or(m.said); }

constexpr Theme::DynamicColor kMomentWordsClear = Theme::dyn(0x000000, 0, 0x000000, 0);
const QString kMomentEditTip = QStringLiteral("Click to edit transcript");

}  // namespace

// Filled by position, so the order here has to match the fields of MomentWords.
MomentWords MomentRow::wordsOf(const TalkMoment& m) { return {m.pointed, m.did, m.kind}; }

MomentHead::MomentHead(QString s, std::optional<QString> h, QWidget* parent)
    : QWidget(parent), span(std::move(s)), headline(std::move(h)) {}

// An empty family means the font lookup found nothing; the named font then stands in.
QFont MomentHead::spanFont() {
  QFont f = Theme::monospacedFont(11.5);
  if (QFontInfo(f).family().isEmpty()) f = QFont(QStringLiteral("Menlo"), 11);
  return f;
}

QFont MomentHead::headlineFont() { return Theme::font(12, QFont::Medium); }

void MomentHead::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFont sf = spanFont();
  const double spanWidth = Theme::textWidth(span, sf);
  p.setFont(sf);
  p.setPen(QColor(Theme::dim));
  // The extra pixel keeps rounding from clipping the last digit. On a row narrower than the span,
  // the span itself is cut with an ellipsis.
  p.drawText(QRectF(0, 0, std::min<double>(spanWidth + 1, width()), height()), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(sf).elidedText(span, Qt::ElideRight, width()));
  if (!headline) return;
  const QFont hf = headlineFont();
  // The gap is three spaces in the headline's font, as headText() has three spaces in its string.
  // With a span 70 wide and a gap of 9, a head 300 wide leaves the headline 221; with no room left
  // it is not drawn at all.
  const double x = spanWidth + Theme::textWidth(QStringLiteral("   "), hf);
  if (x >= width()) return;
  p.setFont(hf);
  p.setPen(QColor(Theme::ink));
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(hf).elidedText(*headline, Qt::ElideRight, width() - x));
}

// The index is not used. hasWords is fixed here, so a field the user empties while typing stays in
// the row.
MomentRow::MomentRow(int, const TalkMoment& moment, QWidget* parent)
    : QWidget(parent), hasWords(!momentWordsText(moment).trimmed().isEmpty()) {
  head = new MomentHead(clock(moment.t) + QStringLiteral("\u2013") + clock(moment.end),
                        usefulHeadline(wordsOf(moment)), this);
  head->setToolTip((moment.pointed + moment.did).join(QLatin1Char('\n')));

  QStringList done;
  // Tool entries ("used ...") are left out of the line below the head, as plain() leaves them out
  // of the headline, but the head's tooltip still lists them.
  for (const QString& d : moment.did)
    if (!d.startsWith(QLatin1String("used "))) done.append(d);
  subWhole_ = done.join(QStringLiteral(" \u00B7 "));
  sub = makeLabel(subWhole_, Theme::font(11.5), Theme::faint, this);
  sub->setVisible(!done.isEmpty());

  wordsWrap = new Box(QRect(0, 0, 10, 10), kMomentWordsClear, std::nullopt, 5, this);
  wordsWrap->setVisible(hasWords);
  wordsWrap->installEventFilter(this);
  words = new QPlainTextEdit(wordsWrap);
  words->setPlainText(momentWordsText(moment));
  words->setFont(Theme::font(12.5));
  words->setFrameShape(QFrame::NoFrame);
  words->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  words->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  words->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  words->document()->setDocumentMargin(0);
  words->setToolTip(kMomentEditTip);
  words->setAccessibleName(QStringLiteral("Transcript"));
  {
    // The field paints no background of its own, so the fill that updateWordsStyle() gives
    // wordsWrap shows through.
    QPalette pal = words->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Theme::ink);
    words->setPalette(pal);
    words->viewport()->setAutoFillBackground(false);
  }
  words->installEventFilter(this);
  // Connected after setPlainText(), so filling the field doesn't count as an edit. The callbacks
  // are looked up at each change, which lets the owner set them after construction. onResize()
  // follows because the row's height depends on the text.
  connect(words, &QPlainTextEdit::textChanged, this, [this] {
    onEdit(words->toPlainText());
    onResize();
  });
  updateWordsStyle();
}

QString MomentRow::headText() const {
  return head->headline ? head->span + QStringLiteral("   ") + *head->headline : head->span;
}

// Stacks head, action line and words from the top and returns the height used: 21 with the head
// alone, 38 with the action line.
int MomentRow::layout(int width) {
  head->setGeometry(0, 1, width, 18);
  int y = 21;
  // isHidden() tells whether the label itself was hidden; isVisible() would also be false while
  // the row's parents are not yet shown.
  if (!sub->isHidden()) {
    sub->setText(sub->fontMetrics().elidedText(subWhole_, Qt::ElideRight, width));
    sub->setGeometry(0, 21, width, 16);
    y = 38;
  }
  if (!hasWords) {
    resize(width, y);
    return y;
  }
  const int a = std::max(width - 10, 40);
  // An empty text would measure no height, so one space stands in and keeps the field one line
  // tall.
  const QString text = words->toPlainText().isEmpty() ? QStringLiteral(" ") : words->toPlainText();
  // Measured 4 narrower than the field, so lines wrap early here rather than late and the height
  // errs on the tall side.
  const QRectF measured = QFontMetricsF(words->font())
                              .boundingRect(QRectF(0, 0, a - 4, 10000), Qt::TextWordWrap, text);
  const int h = static_cast<int>(std::ceil(measured.height())) + 2;
  words->setGeometry(5, 3, a, h);
  // The box starts 5 to the left and the field sits 5 inside it, so the words line up with the
  // head at x 0. With y 38 and h 18 the box spans 37 to 61, and 61 is returned; the + 1 is there
  // because QRect::bottom() is the last row inside.
  wordsWrap->setGeometry(-5, y - 1, width + 5, h + 6);
  const int bottom = wordsWrap->geometry().bottom() + 1;
  resize(width, bottom);
  return bottom;
}

bool MomentRow::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends the box no Leave when the pointer moves on into the field inside it, so the hover
  // holds over the words too. The events are only watched and still reach their widgets.
  if (watched == wordsWrap && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    hoveringWords_ = event->type() == QEvent::Enter;
    updateWordsStyle();
  } else if (watched == words && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    editingWords_ = event->type() == QEvent::FocusIn;
    updateWordsStyle();
  }
  return QWidget::eventFilter(watched, event);
}

void MomentRow::updateWordsStyle() {
  // Editing wins over hovering, so the accent border stays while the pointer comes and goes.
  if (editingWords_) {
    wordsWrap->fill = Theme::field;
    wordsWrap->border = Theme::accent;
  } else if (hoveringWords_) {
    wordsWrap->fill = Theme::hover;
    wordsWrap->border = Theme::line;
  } else {
    wordsWrap->fill = kMomentWordsClear;
    wordsWrap->border = std::nullopt;
  }
  wordsWrap->update();
}
