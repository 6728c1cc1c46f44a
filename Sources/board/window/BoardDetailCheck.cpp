/*
 * Builds the blocks used to review an agent's work: the bar with the verdict buttons, the proofs,
 * the agent's text and the activity. makeReviewBlock is the entry and picks the block by kind;
 * checkFace and proofFace decide what the first two show, and the widgets here lay it out and pass
 * clicks to the model. The agent's text arrives through a callback, possibly after its view was
 * rebuilt, so its state lives in an AgentTextMemory owned by the parent. That works only if the
 * same parent is passed on each rebuild.
 */
#include "board/window/BoardDetailCheck.h"
#include "board/window/DetailLayouts.h"

#include "board/window/BoardCompareViews.h"
#include "board/window/BoardDetailActivity.h"
#include "board/window/BoardDetailBlocks.h"
#include "board/window/BoardDetailViews.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardWindowModelLive.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

using namespace BoardDetailReview;
using BoardMarks::monoFont;

using DetailLayouts::row;

namespace {

// Gives back a widget instead of a bare layout, because the callers fix its size and hand it to a
// WrapRow. The layout comes back through out, which must not be null.
QWidget* hbox(QWidget* parent, int spacing, QHBoxLayout** out) {
  auto* w = new QWidget(parent);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  *out = l;
  return w;
}

// The result is a fixed #rrggbb string without alpha. Text or a style sheet built from it keeps
// that colour until it is set again.
QString hex(Theme::DynamicColor c) { return QColor(c).name(); }

// The before-and-after card needs the board's own model, which loads the
// pictures and aligns them; a scripted model shows no card.
QWidget* compareCard(BoardWindowModel& model, const BNote& n, int proof, QWidget* parent) {
  // The index comes from a face and is checked against the kesp's proofs: with three proofs, 0 to
  // 2 are accepted. Null is a normal result, so callers test it before adding the card.
  auto* live = dynamic_cast<BoardWindowModelLive*>(&model);
  if (!live || proof < 0 || proof >= n->more->proofs.size()) return nullptr;
  return new BeforeAfter(live->board(), n, n->more->proofs[proof], parent);
}

// A dashed box with the text of an empty media cell.
class EmptyCell : public QWidget {
 public:
  EmptyCell(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    // The height is fixed while the width follows the grid column, so an empty cell fills its side
    // of the before-and-after pair.
    setFixedHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QPen pen(QColor(BC::line2), 1);
    pen.setDashPattern({3, 3});
    p.strokePath(shape, pen);
    p.setFont(Theme::font(12));
    p.setPen(QColor(Theme::faint));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

QWidget* mediaCell(BoardWindowModel& model, const BNote& n, const MediaCell& cell, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(5);
  l->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  l->addWidget(makeMonoHead(cell.title, box));
  // A path that the model cannot resolve is treated like no path: url stays empty and the cell
  // ends as an EmptyCell with its text.
  const std::optional<QUrl> url = cell.path ? model.fileURL(*cell.path, std::nullopt) : std::nullopt;
  QWidget* content = nullptr;
  // A video tries the registered player first and then a link to the file, so a null result from
  // the player's maker still leaves something to open. Anything else with an address is shown as a
  // still picture.
  if (url && cell.video) {
    if (DetailSlots::shared().clip) content = DetailSlots::shared().clip(model, n, *cell.path, box);
    // Without a player of its own the page offers the clip to the desktop.
    if (!content) {
      // The handler needs its own copy of the address, since url is a local that ends with this
      // function.
      const QUrl address = *url;
      content = new LinkText(BoardDetailTexts::fileName(*cell.path), monoFont(11),
                             [address] { QDesktopServices::openUrl(address); }, box);
    }
  } else if (url) {
    content = new Shot(model, url, 380, 1600, box);
  }
  if (!content) content = new EmptyCell(cell.empty, box);
  l->addWidget(content);
  return box;
}

}  // namespace

// --- Chip --------------------------------------------------------------------------------

ChipView::ChipView(const ChipLook& look, QWidget* parent) : QWidget(parent), look_(look) {
  // With a fixed policy the layout gives the chip exactly its sizeHint, so the painted shape,
  // which fills rect(), is not stretched.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChipView::sizeHint() const {
  const QSizeF s = chipSize(look_);
  // Rounded up so the painted chip is not clipped: 41.2 by 18 becomes 42 by 18.
  return QSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
}

void ChipView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintChip(p, QRectF(rect()), look_);
}

// --- Wrapping row --------------------------------------------------------------------------

WrapRow::WrapRow(QWidget* first, QWidget* second, int gap, QWidget* parent)
    : QWidget(parent), first_(first), second_(second), gap_(gap) {
  // The row takes ownership of both widgets and places them itself in resizeEvent, without a
  // layout. The height-for-width flag is what makes an outer layout ask heightForWidth at all.
  first_->setParent(this);
  second_->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

bool WrapRow::wraps(int width) const {
  // An exact fit stays on one line. With widths 180 and 260 and a gap of 8, a row of 448 does not
  // wrap and one of 447 does.
  return first_->sizeHint().width() + gap_ + second_->sizeHint().width() > width;
}

int WrapRow::heightForWidth(int width) const {
  const int a = first_->sizeHint().height(), b = second_->sizeHint().height();
  // The gap also serves as the vertical distance. Heights of 20 and 30 with a gap of 8 give 58
  // when wrapped and 30 on one line.
  return wraps(width) ? a + gap_ + b : std::max(a, b);
}

QSize WrapRow::sizeHint() const {
  const QSize a = first_->sizeHint(), b = second_->sizeHint();
  return QSize(a.width() + gap_ + b.width(), std::max(a.height(), b.height()));
}

QSize WrapRow::minimumSizeHint() const {
  const QSize a = first_->sizeHint(), b = second_->sizeHint();
  // The minimum width is that of the wider child, not the sum. With the sum as minimum, a layout
  // could not make the row narrow enough to wrap.
  return QSize(std::max(a.width(), b.width()), std::max(a.height(), b.height()));
}

void WrapRow::resizeEvent(QResizeEvent*) {
  const QSize a = first_->sizeHint(), b = second_->sizeHint();
  wrapped_ = wraps(width());
  if (wrapped_) {
    first_->setGeometry(0, 0, a.width(), a.height());
    second_->setGeometry(0, a.height() + gap_, b.width(), b.height());
  } else {
    // On one line the lower child is centred against the taller one: heights of 20 and 30 put the
    // first child at y = 5.
    const int h = std::max(a.height(), b.height());
    first_->setGeometry(0, (h - a.height()) / 2, a.width(), a.height());
    // The buttons sit at the right edge.
    second_->setGeometry(width() - b.width(), (h - b.height()) / 2, b.width(), b.height());
  }
  // The height follows whether the row wrapped.
  const int h = heightForWidth(width());
  // Setting the minimum height makes the outer layout run again, which can bring another resize
  // event. The comparison ends that cycle once the height fits the width, and a row that becomes
  // wide again gets its smaller minimum back.
  if (minimumHeight() != h) setMinimumHeight(h);
}

// --- Ready-to-check bar ------------------------------------------------------------------

CheckBar::CheckBar(BoardWindowModel& model, const BNote& n, QWidget* parent)
    : QWidget(parent), face_(checkFace(n, QDateTime::currentDateTimeUtc())) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new DetailCard(Theme::accent, this);
  outer->addWidget(card);
  QVBoxLayout* c = card->content();

  QHBoxLayout* h = nullptr;
  QWidget* head = hbox(card, 8, &h);
  auto* mark = new BMarkView(head);
  mark->setMark(BMark::status(QStringLiteral("review")));
  mark->setFixedSize(14, 14);
  h->addWidget(mark);
  auto* title = new DetailText(kReadyToCheck, Theme::font(13, QFont::DemiBold), Theme::accent, head);
  title->setWordWrap(false);
  h->addWidget(title);
  if (!face_.age.isEmpty()) {
    auto* age = new DetailText(face_.age, Theme::font(13), Theme::faint, head);
    age->setWordWrap(false);
    h->addWidget(age);
  }
  // WrapRow decides from the size hints, so the head is measured here, after its last child was
  // added. A widget added later would not fit into the fixed size.
  head->setFixedSize(head->sizeHint());

  QHBoxLayout* b = nullptr;
  QWidget* buttons = hbox(card, 8, &b);
  const qint64 id = n->id;
  copy_ = new PenButton(kCopyForAgent, PenButton::Style::primary, false, false,
                        [&model] { model.copyForAgent(QGuiApplication::clipboard()); }, buttons);
  copy_->setToolTip(copyTip(id));
  works_ = new PenButton(kWorks, PenButton::Style::ok, false, false, [&model, id] { model.works(id); }, buttons);
  broken_ = new PenButton(kStillBroken, PenButton::Style::bad, false, false, [&model, id] { model.stillBroken(id); },
                          buttons);
  broken_->setToolTip(stillBrokenTip(id));
  // The buttons are fixed first and their container after the loop, because the container's hint
  // is the sum of theirs.
  for (PenButton* button : {copy_, works_, broken_}) {
    button->setFixedSize(button->sizeHint());
    b->addWidget(button);
  }
  buttons->setFixedSize(buttons->sizeHint());
  line_ = new WrapRow(head, buttons, 8, card);
  c->addWidget(line_);
  // The gap follows what the face asks for, not whether a card is really made: compareCard can
  // still return null below, and compare_ then stays null.
  c->addSpacing(face_.compare ? 14 : 10);

  if (face_.compare) {
    compare_ = compareCard(model, n, *face_.compare, card);
    if (compare_) {
      c->addWidget(compare_);
      c->addSpacing(16);
    }
  }
  DetailText* message = nullptr;
  if (face_.fallback) {
    message = new DetailText(face_.message, Theme::font(13), Theme::dim, card);
  } else {
    message = new DetailText(face_.message, Theme::font(face_.large ? 15 : 13), Theme::ink, card);
  }
  c->addWidget(message->selectable());
  c->addSpacing(8);
  if (face_.test) {
    auto* test = new QLabel(card);
    test->setTextFormat(Qt::RichText);
    test->setWordWrap(true);
    test->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    test->setFont(Theme::font(13));
    // The label reads rich text, so both strings are escaped and a < in the agent's words shows as
    // a character. All four values go into one arg call, which replaces in a single pass, so a %1
    // inside the test text is left alone.
    test->setText(QStringLiteral("<span style=\"color:%1;font-weight:500\">%2</span><span style=\"color:%3\">%4</span>")
                      .arg(hex(Theme::dim), kAgentsTest.toHtmlEscaped(), hex(BC::ink2), face_.test->toHtmlEscaped()));
    test->setObjectName(QStringLiteral("agentsTest"));
    c->addWidget(test);
  }
}

// --- Proofs --------------------------------------------------------------------------------

ProofBlock::ProofBlock(BoardWindowModel& model, const BNote& n, const ProofFace& face, QWidget* parent)
    : QWidget(parent), face_(face) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new DetailCard(std::nullopt, this);
  outer->addWidget(card);
  QVBoxLayout* c = card->content();

  QHBoxLayout* head = row(8);
  auto* title = new DetailText(kAgentTest, Theme::font(13, QFont::DemiBold), Theme::ink, card);
  title->setWordWrap(false);
  head->addWidget(title);
  head->addWidget(new ChipView(verdictPill(face.verdict), card));
  auto* age = new DetailText(face.age, Theme::font(13), Theme::faint, card);
  age->setWordWrap(false);
  head->addWidget(age);
  head->addStretch(1);
  c->addLayout(head);
  c->addSpacing(6);

  // The written result and its compare card belong to the latest attempt. Without one, the block
  // can still show the media grid and the earlier attempts.
  if (face.latest) {
    auto* text = new DetailText(face.text, Theme::font(13), face.noDescription ? Theme::dim : BC::ink2, card);
    text->setObjectName(QStringLiteral("latestProof"));
    c->addWidget(text->selectable());
    c->addSpacing(12);
    if (face.compare) {
      if (QWidget* compare = compareCard(model, n, *face.compare, card)) {
        c->addWidget(compare);
        c->addSpacing(12);
      }
    }
  }
  if (!face.grid.isEmpty()) {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    int r = 0;
    // Each pair takes one grid row, before on the left and after on the right. Equal column
    // stretch below keeps both sides the same width even when one is an empty cell.
    for (const auto& [before, after] : face.grid) {
      grid->addWidget(mediaCell(model, n, before, card), r, 0, Qt::AlignTop);
      grid->addWidget(mediaCell(model, n, after, card), r, 1, Qt::AlignTop);
      ++r;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    c->addLayout(grid);
  }
  if (!face.earlier.isEmpty()) {
    c->addSpacing(12);
    // A Box serves as the dividing line: its height is held at 1 and the expanding policy lets it
    // run across the card.
    auto* rule = new Box(QRect(0, 0, 1, 1), Theme::line, std::nullopt, 0, card);
    rule->setFixedHeight(1);
    rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    c->addWidget(rule);
    c->addSpacing(8);
    for (const EarlierAttempt& a : face.earlier) {
      QHBoxLayout* line = row(8);
      auto* label = new DetailText(a.label, Theme::font(12), Theme::dim, card);
      label->setWordWrap(false);
      line->addWidget(label);
      line->addWidget(new ChipView(verdictPill(a.verdict), card));
      if (a.shot) {
        // The address is looked up when the block is built and copied into the handler. If there
        // is none, the link is still shown and a click does nothing.
        const std::optional<QUrl> url = model.fileURL(*a.shot, std::nullopt);
        line->addWidget(new LinkText(QStringLiteral("shot"), Theme::font(12), [&model, url] {
          if (url) model.setZoom(url);
        }, card));
      }
      if (a.clip) {
        const std::optional<QUrl> url = model.fileURL(*a.clip, std::nullopt);
        line->addWidget(new LinkText(QStringLiteral("clip"), Theme::font(12), [url] {
          if (url) QDesktopServices::openUrl(*url);
        }, card));
      }
      auto* text = (new DetailText(a.text, Theme::font(12), Theme::dim, card))->oneLine();
      // The text is kept to one line in the row, so the tooltip is where a long one can be read in
      // full.
      text->setToolTip(a.text);
      line->addWidget(text, 1);
      c->addLayout(line);
      c->addSpacing(4);
    }
  }
}

// --- Agent text ----------------------------------------------------------------------------

AgentTextMemory* AgentTextMemory::of(QWidget* holder) {
  // Searches direct children only, so a memory held by some nested widget is not mistaken for this
  // holder's. A new one becomes the holder's child, is found by the next call and is deleted with
  // the holder.
  auto* memory = holder->findChild<AgentTextMemory*>(QString(), Qt::FindDirectChildrenOnly);
  return memory ? memory : new AgentTextMemory(holder);
}

AgentText::AgentText(BoardWindowModel& model, const BNote& n, AgentTextMemory* memory, QWidget* parent)
    : QWidget(parent), box_(new QLabel(this)) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(6);
  box_->setWordWrap(true);
  // Plain text, so tags and entities in the agent's text are shown as written and not interpreted.
  box_->setTextFormat(Qt::PlainText);
  box_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box_->setFont(monoFont(11.5));
  box_->setContentsMargins(14, 14, 14, 14);
  box_->setObjectName(QStringLiteral("agentTextBox"));
  l->addWidget(box_);
  l->addWidget(makeCaption(kAgentTextCaption, this));
  QPointer<AgentText> self(this);
  // The handler may use the raw memory pointer because memory is the sender: the signal cannot
  // arrive after it is gone. With this as context, the connection ends with the view.
  connect(memory, &AgentTextMemory::changed, this, [self, memory] {
    if (self) self->display(*memory);
  });
  display(*memory);
  // A load starts once per key; the text shown stays until its answer.
  const QString key = agentTextKey(n);
  // The same key means a load is running or already answered, so a rebuilt view just joins it
  // through the changed signal. The key is stored before the request, so that an answer given at
  // once already matches.
  if (key == memory->forKey) return;
  memory->forKey = key;
  // The callback holds the memory and not this view, which may be replaced before the answer
  // comes. If the key moves from A to B meanwhile, the answer for A finds B in forKey and is
  // dropped.
  QPointer<AgentTextMemory> mem(memory);
  model.agentText(n->id, [mem, key](std::optional<QString> result) {
    // A newer load owns the section; this answer is dropped.
    if (!mem || mem->forKey != key) return;
    mem->text = agentTextShown(result);
    emit mem->changed();
  });
}

QString AgentText::shown() const { return box_->text(); }

void AgentText::display(const AgentTextMemory& memory) {
  // An empty optional stands for a load without an answer yet, and the placeholder is drawn in a
  // fainter colour. An empty string counts as an answer and is shown as such.
  box_->setText(memory.text.value_or(kLoadingAgentText));
  QPalette pal = box_->palette();
  pal.setColor(QPalette::WindowText, memory.text ? QColor(BC::ink2) : QColor(Theme::faint));
  box_->setPalette(pal);
  // The selector works through the object name given in the constructor; if the two differ, the
  // box loses its background and border. The rule sets no text colour, which comes from the
  // palette above.
  box_->setStyleSheet(QStringLiteral("QLabel#agentTextBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
                          .arg(hex(Theme::field), hex(BC::line2)));
}

// --- The blocks ----------------------------------------------------------------------------

QWidget* makeReviewBlock(BoardDetailTexts::Block kind, BoardWindowModel& model, const BNote& n, QWidget* parent) {
  using B = BoardDetailTexts::Block;
  switch (kind) {
    case B::checkBar:
      return withSpaceBelow(new CheckBar(model, n, parent), 22, parent);
    case B::proofs: {
      // Null here means there is no proof to show, and the caller then places nothing.
      const auto face = proofFace(n, showsCheckBar(n), QDateTime::currentDateTimeUtc());
      if (!face) return nullptr;
      return withSpaceBelow(new ProofBlock(model, n, *face, parent), 24, parent);
    }
    case B::agentText:
      // The memory hangs on parent and not on the spacing box around the view. That box is
      // replaced with each build, and a memory inside it would lose the text and start the load
      // again.
      return withSpaceBelow(new AgentText(model, n, AgentTextMemory::of(parent), parent), 26, parent);
    case B::activity:
      // The agent's text is made anew when the For agent view comes back.
      if (!model.agentView()) AgentTextMemory::of(parent)->reset();
      return new Activity(model, n, parent);
    default:
      return nullptr;
  }
}
