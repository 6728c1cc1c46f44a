/*
 * Shows one kesp as a page and keeps it in step with the window's model. BoardDetail listens to
 * the model's `changed` signal; each time, `sync` fetches the open note, hands it to the header,
 * the main column and, when it is on, the side panel, and ends with `place`, which sets the
 * geometry by hand. The buttons write nothing into the widgets: they call the model or the shared
 * `actions`, and the page follows on the next `sync`. The parts hold references to the model and
 * to `actions`, so both must outlive them.
 */
#include "board/window/BoardDetail.h"

#include "board/window/BoardDetailSide.h"
#include "board/window/BoardDetailViews.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardViewsMainTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace BoardDetailTexts;

namespace {

// The list name: a clickable text, dimmed until the pointer is over it.
class ListName : public Control {
 public:
  ListName(std::function<void()> action, QWidget* parent) : Control(parent) { onClick = std::move(action); }
  // The width is the text's, rounded up and with one point to spare: 61.2 gives 63. Renders call
  // this again and again with the same name, so an unchanged text returns before any resize.
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setFixedSize(static_cast<int>(std::ceil(Theme::textWidth(text_, Theme::font(13)))) + 1, 20);
    update();
  }
  const QString& text() const { return text_; }
  QString axTitle() const override { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    drawText(p, text_, 0, Theme::font(13), hovering() ? QColor(Theme::ink) : QColor(Theme::dim));
  }

 private:
  QString text_;
};

// A label whose colour is looked up when it paints.
class HeaderLabel : public QLabel {
 public:
  HeaderLabel(const QFont& font, Theme::DynamicColor color, QWidget* parent) : QLabel(parent), color_(color) {
    setFont(font);
  }

 protected:
  // QLabel draws its text in the palette's WindowText, so the colour has to be in the palette
  // before the base class paints.
  void paintEvent(QPaintEvent* event) override {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color_);
    setPalette(pal);
    QLabel::paintEvent(event);
  }

 private:
  Theme::DynamicColor color_;
};

}  // namespace

// --- Header ------------------------------------------------------------------------------

DetailHeader::DetailHeader(BoardWindowModel& model, const DetailActions& actions, QWidget* parent)
    : QWidget(parent), m_(model), actions_(actions), row_(new QHBoxLayout(this)) {
  setFixedHeight(static_cast<int>(kBarHeight));
  // The 1 at the bottom keeps the row clear of the rule that `paintEvent` draws in the last pixel
  // line.
  row_->setContentsMargins(18, 0, 18, 1);
  row_->setSpacing(10);
  list_ = new ListName([this] { m_.back(); }, this);
  auto* sep = new HeaderLabel(Theme::font(13), Theme::faint, this);
  sep->setText(kSeparator);
  number_ = new HeaderLabel(Theme::font(13, QFont::Medium), Theme::ink, this);
  position_ = new HeaderLabel(Theme::font(13), Theme::dim, this);
  previous_ = new StepButton(kPreviousTitle, [this] { m_.go(-1); }, this);
  previous_->setToolTip(kPreviousTip);
  next_ = new StepButton(kNextTitle, [this] { m_.go(1); }, this);
  next_->setToolTip(kNextTip);
  // The switch only reports the key clicked; which side shows as on is set from the model in
  // `render`.
  seg_ = new Seg({{kYouKey, kForYou, std::nullopt}, {kAgentKey, kForAgent, std::nullopt}},
                 [this](const QString& key) { m_.setAgentView(key == kAgentKey); }, this);
  seg_->setToolTip(kViewTip);
  add_ = new HoverButton(DetailSymbol::viewfinder, kAddCapture, HoverButton::headerLook(),
                         [this] {
                           // `n_` is empty until the first render, and a click before that does
                           // nothing.
                           if (n_) addCaptureTo(m_, *n_, actions_);
                         },
                         this);
  toggle_ = new PanelToggle([this] { m_.setDetailsPanel(!m_.detailsPanel()); }, this);
  row_->addWidget(list_);
  row_->addWidget(sep);
  row_->addWidget(number_);
  row_->addStretch(1);
  row_->addWidget(position_);
  row_->addWidget(previous_);
  row_->addWidget(next_);
  row_->addWidget(seg_);
  row_->addWidget(add_);
  row_->addWidget(toggle_);
}

QString DetailHeader::listName() const { return static_cast<ListName*>(list_)->text(); }
QString DetailHeader::number() const { return number_->text(); }
// Asks whether the label would show inside the header, not whether it is on screen, so the answer
// also holds while the page itself is hidden.
QString DetailHeader::positionText() const { return position_->isVisibleTo(this) ? position_->text() : QString(); }

// Brings every part of the bar up to date from the note and the model. It can run any number of
// times for the same kesp; only the copy button is ever made anew.
void DetailHeader::render(const BNote& n) {
  n_ = n;
  static_cast<ListName*>(list_)->setText(BoardMainTexts::viewTitle(m_.view()));
  number_->setText(BoardMainTexts::kespNumber(n->id));
  // A kesp that is open but not among the model's rows has no place, so the "2 / 3" text and both
  // step buttons go together.
  const auto at = BoardDetailTexts::position(m_.rowIds(), n->id);
  position_->setVisible(at.has_value());
  previous_->setVisible(at.has_value());
  next_->setVisible(at.has_value());
  if (at) position_->setText(BoardDetailTexts::positionText(*at));
  seg_->setOn(m_.agentView() ? kAgentKey : kYouKey);
  add_->setToolTip(addCaptureTip(n->id));
  // The copy button names its kesp, so another kesp gets a button of its own.
  if (copy_ && copyFor_ != n->id) {
    // Deleted later, not at once, so that a click handler of the old button still running can
    // return to a living object. Clearing the pointer makes the next step build the new one.
    copy_->deleteLater();
    copy_ = nullptr;
  }
  if (!copy_) {
    copy_ = new PenButton(copyForAgentTitle(n->id), PenButton::Style::primary, true, false,
                          [this] { m_.copyForAgent(QGuiApplication::clipboard()); }, this);
    copy_->setToolTip(kCopyTip);
    copy_->setFixedSize(copy_->sizeHint());
    copyFor_ = n->id;
    // Inserted at the toggle's index, which puts it just before the toggle; a plain `addWidget`
    // would place it last.
    row_->insertWidget(row_->indexOf(toggle_), copy_);
  }
  copy_->setVisible(showsCopyForAgent(n));
  toggle_->setOn(m_.detailsPanel());
  toggle_->setToolTip(detailsTip(m_.detailsPanel()));
}

void DetailHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor(Theme::line));
}

// --- Page --------------------------------------------------------------------------------

BoardDetail::BoardDetail(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), header_(new DetailHeader(model, actions, this)), scroll_(new QScrollArea(this)),
      host_(new QWidget), main_(new DetailMain(model, actions, host_)), side_(new QScrollArea(this)),
      facts_(new DetailFacts(model, actions)), props_(new DetailProps(model)),
      actionArea_(new DetailActionArea(model)) {
  // Both areas let their content fill the width and leave the background to the page, which is why
  // the viewport's fill is switched off as well as the area's own.
  for (QScrollArea* area : {scroll_, side_}) {
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setAutoFillBackground(false);
  }
  host_->setAutoFillBackground(false);
  auto* hostRow = new QHBoxLayout(host_);
  hostRow->setSpacing(0);
  hostRow->setAlignment(Qt::AlignTop);
  hostRow->addWidget(main_, 0, Qt::AlignTop);
  // The scroll area takes ownership of `host_`, which was made without a parent; the side widgets
  // likewise get theirs when the layout of `sideBox` adds them.
  scroll_->setWidget(host_);
  auto* sideBox = new QWidget;
  auto* sideStack = new QVBoxLayout(sideBox);
  sideStack->setContentsMargins(18, 18, 18, 48);
  sideStack->setAlignment(Qt::AlignTop);
  sideStack->addWidget(props_);
  // The facts open with the separator under the property rows.
  auto* rule = new Box(QRect(0, 0, 1, 1), Theme::line, std::nullopt, 0, sideBox);
  rule->setFixedHeight(1);
  sideStack->addSpacing(10);
  sideStack->addWidget(rule);
  sideStack->addSpacing(10);
  sideStack->addWidget(facts_);
  sideStack->addWidget(actionArea_);
  side_->setWidget(sideBox);
  connect(&m_, &BoardWindowModel::changed, this, &BoardDetail::sync);
  sync();
}

// Empty in two cases: no kesp is open, or the model does not hold the open one.
std::optional<BNote> BoardDetail::kesp() const {
  const auto open = m_.open();
  if (!open) return std::nullopt;
  return m_.note(*open);
}

// The one path from the model to the page. Without a kesp it returns at once and the widgets keep
// what they last showed.
void BoardDetail::sync() {
  const auto n = kesp();
  if (!n) return;
  header_->render(*n);
  main_->render(*n, m_.agentView());
  side_->setVisible(m_.detailsPanel());
  // A hidden panel is not rendered. Its parts may be out of date meanwhile, but the `sync` that
  // shows the panel also renders them.
  if (m_.detailsPanel()) {
    props_->render(*n);
    facts_->render(*n, m_.agentView(), m_.batchOf((*n)->id));
    actionArea_->render(*n);
  }
  // Each kesp opened starts at the top of its page; the first showing does
  // not count as a change.
  const int top = m_.detailTop();
  if (detailTop_ && *detailTop_ != top) scroll_->verticalScrollBar()->setValue(0);
  detailTop_ = top;
  place();
}

// Reads the model's panel state and the widget's size, so it has to run after either changes:
// `sync` covers the first, `resizeEvent` the second.
void BoardDetail::place() {
  const int headerHeight = static_cast<int>(kBarHeight);
  header_->setGeometry(0, 0, width(), headerHeight);
  const bool panel = m_.detailsPanel();
  const int sideWidth = panel ? static_cast<int>(kSidePanelWidth) + 1 : 0;
  const int areaWidth = std::max(0, width() - sideWidth);
  scroll_->setGeometry(0, headerHeight, areaWidth, std::max(0, height() - headerHeight));
  // The panel starts one point right of the scroll area. The free column at `areaWidth` is where
  // `paintEvent` draws the dividing line.
  if (panel) side_->setGeometry(areaWidth + 1, headerHeight, static_cast<int>(kSidePanelWidth), height() - headerHeight);
  geometry_ = columnGeometry(areaWidth, panel);
  // The fields stand 4 points out on each side, so their text lines up with
  // the column's edges.
  const int pad = static_cast<int>(geometry_.pad) - 4;
  // The 8 is the 4 points on both sides. A column 700 wide with a pad of 40 gives a widget of 708
  // at margin 36, and its text starts at 40 again.
  main_->setFixedWidth(static_cast<int>(geometry_.width) + 8);
  auto* hostRow = static_cast<QHBoxLayout*>(host_->layout());
  hostRow->setContentsMargins(pad, static_cast<int>(geometry_.top), pad, 80);
  // Replaces the alignment given when `main_` was added, since the column can change between
  // centred and left with the width and the panel.
  hostRow->setAlignment(main_, Qt::AlignTop | (geometry_.centred ? Qt::AlignHCenter : Qt::AlignLeft));
}

void BoardDetail::resizeEvent(QResizeEvent*) { place(); }

// Hiding dropped the blocks of the main column, so showing has to render again to bring them back.
void BoardDetail::showEvent(QShowEvent*) { sync(); }

// A page that is not shown keeps no clip looping behind it.
void BoardDetail::hideEvent(QHideEvent*) { main_->close(); }

void BoardDetail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (m_.detailsPanel()) {
    // The same x as `areaWidth` in `place`; the two sums must change together or the line slips
    // under a neighbour.
    const int x = std::max(0, width() - static_cast<int>(kSidePanelWidth) - 1);
    p.fillRect(QRect(x, static_cast<int>(kBarHeight), 1, height()), QColor(Theme::line));
  }
}
