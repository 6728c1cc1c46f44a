/*
 * Shows a kesp as a main column and a list of facts. DetailMain keeps its two text fields for as
 * long as it lives and rebuilds the blocks above and below them when the kesp or the view changes.
 * Typing flows from a field into edit_, and losing the focus turns that text into a model call;
 * render brings the board's text back the other way. DetailMain needs a render before focus
 * changes can commit anything or blocks can be made. DetailFacts works out its rows first and
 * rebuilds when they differ from those on show.
 */
#include "board/window/BoardDetail.h"

#include "board/window/BoardDetailCheck.h"

#include "board/window/BoardDetailViews.h"
#include "board/window/BoardMarks.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QVBoxLayout>

#include <cmath>

using namespace BoardDetailTexts;
using BoardMarks::monoFont;

namespace {

// Empties a layout, spacings included. The widgets are hidden at once, so they don't show among
// their successors, but deleted later, because the call may come from a signal of one of them.
// takeAt hands over the layout item, so it is deleted here.
void clear(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

QVBoxLayout* stack(QWidget* owner, QMargins margins = {}) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(margins);
  layout->setSpacing(0);
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

}  // namespace

// --- Field ---------------------------------------------------------------------------------

DetailField::DetailField(const QFont& font, Theme::DynamicColor color, qreal lineGap, QMargins inset,
                         bool submitOnReturn, QWidget* parent)
    : QTextEdit(parent), color_(color), lineGap_(lineGap), inset_(inset), submitOnReturn_(submitOnReturn) {
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setFont(font);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setTabChangesFocus(true);
  // Each edit can change the number of lines, so the height follows the contents.
  connect(document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
  applyLook();
  fit();
}

// Equal text returns early: setting it again would move the cursor and drop the undo history while
// someone types. setPlainText starts the document afresh, so the margins and the line gap have to
// be applied again.
void DetailField::showText(const QString& text) {
  if (text == toPlainText()) return;
  setPlainText(text);
  applyLook();
}

void DetailField::applyLook() {
  QPalette pal = palette();
  pal.setColor(QPalette::Text, color_);
  pal.setColor(QPalette::PlaceholderText, QColor(Theme::faint));
  pal.setColor(QPalette::Base, Qt::transparent);
  setPalette(pal);
  // The text stands inset in the field, inside the frame drawn on focus.
  QTextFrameFormat frame = document()->rootFrame()->frameFormat();
  frame.setLeftMargin(inset_.left());
  frame.setRightMargin(inset_.right());
  frame.setTopMargin(inset_.top());
  frame.setBottomMargin(inset_.bottom());
  document()->rootFrame()->setFrameFormat(frame);
  if (lineGap_ <= 0) return;
  // The gap between lines applies to every paragraph, also new ones.
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setLineHeight(lineGap_, QTextBlockFormat::LineDistanceHeight);
  // Changing the block format counts as an edit of the document, so the modified flag is put back
  // to what it was.
  const bool modified = document()->isModified();
  all.mergeBlockFormat(format);
  document()->setModified(modified);
}

// An empty field still keeps one line's height plus its insets. Fractions round up so that the
// last line is not cut: a document 40.3 high with a 27 high line gives 41.
QSize DetailField::sizeHint() const {
  const qreal lineHeight = QFontMetricsF(font()).height() + inset_.top() + inset_.bottom();
  return QSize(width(), static_cast<int>(std::ceil(std::max(document()->size().height(), lineHeight))));
}

// Wraps the text to the viewport and takes the height that results. The width is at least 1, since
// a negative text width would turn wrapping off. Setting the height resizes the field and leads
// back here through resizeEvent; the comparison ends that loop once the height is right.
void DetailField::fit() {
  document()->setTextWidth(std::max(1, viewport()->width()));
  const int h = sizeHint().height();
  if (h != height()) {
    setFixedHeight(h);
    updateGeometry();
  }
}

void DetailField::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fit();
}

void DetailField::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  viewport()->update();
  update();
  emit focusChanged(true);
}

void DetailField::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  update();
  emit focusChanged(false);
}

void DetailField::keyPressEvent(QKeyEvent* event) {
  const bool ret = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Giving up the focus is what submits: focusOutEvent emits focusChanged(false), and DetailMain
  // commits on it. Without submitOnReturn_ the key falls through and starts a new line.
  if (submitOnReturn_ && ret) {
    clearFocus();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void DetailField::paintEvent(QPaintEvent* event) {
  // The colours are looked up as it paints, so a switch between dark and
  // light never leaves the text in the other appearance's colour.
  if (palette().color(QPalette::Text) != QColor(color_) ||
      palette().color(QPalette::PlaceholderText) != QColor(Theme::faint)) {
    QPalette pal = palette();
    pal.setColor(QPalette::Text, color_);
    pal.setColor(QPalette::PlaceholderText, QColor(Theme::faint));
    setPalette(pal);
  }
  if (hasFocus()) {
    // The focus frame is drawn on the viewport's parent, behind the text.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1 pixel pen on whole pixels: a box 100 wide is stroked from
    // 0.5 to 99.5, so no edge is clipped.
    const QRectF box = QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    p.fillPath(shape, QColor(Theme::field));
    p.strokePath(shape, QPen(QColor(Theme::accent), 1));
  }
  // The frame's painter has ended with its block by now, which it must, as the base class opens
  // its own painter on the same viewport.
  QTextEdit::paintEvent(event);
}

// --- Main column -------------------------------------------------------------------------------

DetailMain::DetailMain(BoardWindowModel& model, const DetailActions& actions, QWidget* parent)
    : QWidget(parent), m_(model), actions_(actions) {
  QVBoxLayout* column = stack(this);
  auto* above = new QWidget(this);
  // The side margins of 4 equal the fields' own insets, so blocks and text share one left edge.
  above_ = stack(above, QMargins(4, 0, 4, 0));
  title_ = new DetailField(Theme::font(22, QFont::DemiBold), Theme::ink, 0, QMargins(4, 2, 4, 2), true, this);
  title_->setPlaceholderText(kTitlePlaceholder);
  desc_ = new DetailField(Theme::font(15), BC::ink2, 4, QMargins(4, 4, 4, 4), false, this);
  desc_->setPlaceholderText(kDescPlaceholder);
  auto* below = new QWidget(this);
  below_ = stack(below, QMargins(4, 0, 4, 0));
  column->addWidget(above);
  column->addWidget(title_);
  column->addSpacing(10);
  column->addWidget(desc_);
  column->addSpacing(20);
  column->addWidget(below);

  using Field = DetailEdit::Field;
  connect(title_, &DetailField::focusChanged, this,
          [this](bool in) { focusMoved(in ? std::optional<Field>(Field::title) : std::nullopt); });
  connect(desc_, &DetailField::focusChanged, this,
          [this](bool in) { focusMoved(in ? std::optional<Field>(Field::desc) : std::nullopt); });
  // edit_ mirrors the text as it is typed, because setFocus reads the text to commit from there
  // and not from the widget.
  connect(title_, &QTextEdit::textChanged, this, [this] { edit_.title = title_->text(); });
  connect(desc_, &QTextEdit::textChanged, this, [this] { edit_.desc = desc_->text(); });
}

// Commits the field being left. The order matters: `against` is taken before setFocus, which
// records the new text as sent. Taken afterwards, it would already hold that text, and the model
// would be given an edit that changes nothing.
void DetailMain::focusMoved(std::optional<DetailEdit::Field> to) {
  if (!n_) return;
  // Leaving one field for the other passes through "no focus", which commits.
  if (to && edit_.focus && edit_.focus != to) focusMoved(std::nullopt);
  const BNote against = edit_.withDrafts(*n_);
  const auto commit = edit_.setFocus(to, *n_);
  if (!commit) return;
  if (commit->field == DetailEdit::Field::title) m_.setTitle(against, commit->text);
  else m_.setDesc(against, commit->text);
}

void DetailMain::render(const BNote& n, bool agentView) {
  // Compared before the members below are overwritten. When nothing differs the blocks stay as
  // they are, with whatever state they hold, and just the fields are synced. After close() a build
  // is due even for the same kesp.
  const bool changed = closed_ || !n_ || !(*n_ == n) || agentView != agentView_ || m_.dismissing() != dismissing_;
  closed_ = false;
  const bool moved = !n_ || (*n_)->id != n->id;
  // The expanded state lives in the region widget, which build() throws away, so it is read out
  // first. Another kesp starts collapsed.
  if (moved) regionExpanded_ = false;
  else if (region_) regionExpanded_ = region_->expanded();
  n_ = n;
  agentView_ = agentView;
  dismissing_ = m_.dismissing();
  edit_.sync(n);
  title_->showText(edit_.title);
  desc_->showText(edit_.desc);
  if (changed) build();
}

// Makes the widget for one block, or null when the kind has none. Kinds with a direct return here
// never reach the registered makers; the others ask DetailSlots first and fall back to
// makeReviewBlock. A region block is also remembered in region_.
QWidget* DetailMain::makeBlock(const BlockSpec& spec, QWidget* parent) {
  const BNote& n = *n_;
  switch (spec.kind) {
    case Block::banner:
      return makeBanner(m_, n, parent);
    case Block::shots:
      return makeAgentShots(m_, n, parent);
    case Block::humanShots:
      return makeHumanShots(m_, n, parent);
    case Block::region: {
      auto* region = new RegionBlock(n->items, regionExpanded_, parent);
      region_ = region;
      return region;
    }
    case Block::pasted:
      return makePastedShots(m_, n, parent);
    case Block::captures:
      return makeCapturesBlock(m_, n, actions_, parent);
    case Block::info:
      return makeInfoBlock(spec.title, spec.lines, parent);
    case Block::title:
    case Block::desc:
      return nullptr;
    case Block::checkBar:
    case Block::proofs:
    case Block::agentText:
    case Block::media:
    case Block::talkFrames:
    case Block::clip:
    case Block::activity:
      break;
  }
  // The blocks that come with other features stand here once they are there.
  const auto& makers = DetailSlots::shared().blocks;
  const auto maker = makers.find(spec.kind);
  return maker == makers.end() ? makeReviewBlock(spec.kind, m_, n, parent) : maker->second(m_, n, parent);
}

// Drops the blocks but keeps the fields and edit_, so drafts survive. region_ must be cleared with
// them, or the next render would read a deleted widget.
void DetailMain::close() {
  if (region_) regionExpanded_ = region_->expanded();
  clear(above_);
  clear(below_);
  region_ = nullptr;
  placed_.clear();
  closed_ = true;
}

// Blocks go above the fields until the first title or desc entry, and below them from then on. For
// banner, title, desc, captures, the banner lands above and the captures below, and placed_ lists
// all four. A kind that yields no widget is left out of placed_.
void DetailMain::build() {
  clear(above_);
  clear(below_);
  region_ = nullptr;
  placed_.clear();
  bool beforeTitle = true;
  for (const BlockSpec& spec : mainBlocks(*n_, agentView_)) {
    if (spec.kind == Block::title || spec.kind == Block::desc) {
      beforeTitle = false;
      placed_ << spec.kind;
      continue;
    }
    QVBoxLayout* into = beforeTitle ? above_ : below_;
    QWidget* block = makeBlock(spec, into->parentWidget());
    if (!block) continue;
    into->addWidget(block);
    // A child added to a parent already on screen starts hidden, so it is shown explicitly.
    block->show();
    placed_ << spec.kind;
  }
}

// --- Facts and files ---------------------------------------------------------------------------

DetailFacts::DetailFacts(BoardWindowModel& model, const DetailActions& actions, QWidget* parent)
    : QWidget(parent), m_(model), actions_(actions), rows_(stack(this)) {}

// Does nothing when openTarget finds no target or no openExternal action was set.
void DetailFacts::openFile(const QString& path) {
  const auto target = openTarget(m_.localFile(path), m_.fileURL(path, std::nullopt));
  if (target && actions_.openExternal) actions_.openExternal(*target);
}

namespace {

QWidget* factRow(const FactRow& row, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 3, 0, 3);
  line->setSpacing(8);
  auto* label = new DetailText(row.label, Theme::font(12), Theme::dim, box);
  label->setWordWrap(false);
  // A fixed label width lines up the values of separate rows, which share no grid.
  label->setFixedWidth(74);
  line->addWidget(label, 0, Qt::AlignTop);
  auto* lines = new QWidget(box);
  auto* l = new QVBoxLayout(lines);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  for (const QString& text : row.lines) l->addWidget(new BreakingText(text, Theme::font(12), Theme::ink, lines));
  line->addWidget(lines, 1);
  return box;
}

QWidget* separator(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 10, 0, 10);
  auto* rule = new Box(QRect(0, 0, 1, 1), Theme::line, std::nullopt, 0, box);
  rule->setFixedHeight(1);
  rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  l->addWidget(rule);
  return box;
}

}  // namespace

void DetailFacts::render(const BNote& n, bool agentView, const std::optional<QString>& batch) {
  const Facts next = BoardDetailTexts::facts(n, agentView, batch);
  // Compares the derived facts, not the kesp, so a change that doesn't reach them keeps the rows.
  // n_ then still holds the earlier kesp.
  if (n_ && next == facts_) return;
  n_ = n;
  facts_ = next;
  clear(rows_);
  for (const FactRow& row : facts_.rows) rows_->addWidget(factRow(row, this));
  if (facts_.context) {
    rows_->addWidget(separator(this));
    rows_->addWidget(makeCaption(kContext, this));
    rows_->addSpacing(4);
    for (const FactRow& row : *facts_.context) rows_->addWidget(factRow(row, this));
  }
  // The code hints further down belong to this section too, so without files they are not shown
  // either.
  if (!facts_.files) return;
  rows_->addWidget(separator(this));
  rows_->addWidget(makeCaption(kFiles, this));
  rows_->addSpacing(4);
  for (const FileEntry& file : facts_.fileList) {
    auto* box = new QWidget(this);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 3, 0, 3);
    line->setSpacing(6);
    auto* label = new DetailText(file.label, Theme::font(12), Theme::dim, box);
    label->setWordWrap(false);
    line->addWidget(label);
    // The link's handler keeps its own copy of the path, since `file` refers into facts_, which a
    // later render replaces.
    const QString path = file.path;
    line->addWidget(new LinkText(fileName(path), monoFont(11), [this, path] { openFile(path); }, box));
    line->addStretch(1);
    rows_->addWidget(box);
  }
  // An empty list still gets its caption, with a line saying so beneath it.
  if (facts_.fileList.isEmpty()) rows_->addWidget(new DetailText(kNoFiles, Theme::font(12), Theme::faint, this));
  if (!facts_.code.isEmpty()) {
    rows_->addSpacing(10);
    rows_->addWidget(makeCaption(kCodeHints, this));
    for (const QString& code : facts_.code)
      rows_->addWidget((new DetailText(code, monoFont(11), BC::code, this))->selectable());
  }
}
