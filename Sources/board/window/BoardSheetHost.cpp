#include "board/window/BoardSheetHost.h"

#include "board/window/BoardMarks.h"
#include "board/window/BoardWindow.h"
#include "board/window/PluginsSheet.h"
#include "board/window/SettingsSheet.h"
#include "board/window/StatsSheet.h"
#include "ui/Style.h"

#include <QLineEdit>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <map>

namespace {

// The card: a rounded surface that takes its own clicks, so they never reach
// the veil.
class SheetCard : public QWidget {
 public:
  explicit SheetCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sheetCard"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(0.18 * 255)));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 10);
    setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(CloudSheet::kPadding, CloudSheet::kPadding, CloudSheet::kPadding, CloudSheet::kPadding);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetNoConstraint);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CloudSheet::kRadius, CloudSheet::kRadius);
    p.fillPath(shape, QColor(Theme::card));
    p.setPen(QPen(QColor(BC::line2), 1));
    p.drawPath(shape);
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
};

}  // namespace

CloudSheet::PageMaker& CloudSheet::pageMaker(BoardSheet::Kind kind) {
  // The settings and statistics pages live with the board window; the
  // others are set by the features that own them.
  static std::map<BoardSheet::Kind, PageMaker> makers{
      {BoardSheet::Kind::settings,
       [](BoardWindowModel& m, const BoardSheet&, QWidget* parent) -> QWidget* { return new SettingsSheet(m, parent); }},
      {BoardSheet::Kind::plugins,
       [](BoardWindowModel& m, const BoardSheet&, QWidget* parent) -> QWidget* { return new PluginsSheet(m, parent); }},
      {BoardSheet::Kind::stats,
       [](BoardWindowModel& m, const BoardSheet&, QWidget* parent) -> QWidget* { return new StatsSheet(m, parent); }},
  };
  return makers[kind];
}

QString CloudSheet::cardLabel(BoardSheet::Kind kind) {
  switch (kind) {
    case BoardSheet::Kind::share:
    case BoardSheet::Kind::members: return QStringLiteral("Share project");
    case BoardSheet::Kind::signIn: return QStringLiteral("Sign in");
    case BoardSheet::Kind::plugins: return QStringLiteral("Plugins");
    case BoardSheet::Kind::settings: return QStringLiteral("Settings");
    case BoardSheet::Kind::stats: return QStringLiteral("Your stats");
  }
  return {};
}

CloudSheet::CloudSheet(BoardWindowModel& model, QWidget* parent) : QWidget(parent), m_(model) {
  setObjectName(QStringLiteral("cloudSheet"));
  card_ = new SheetCard(this);
  // The page scrolls when the window is too low for it.
  scroll_ = new QScrollArea(card_);
  scroll_->setObjectName(QStringLiteral("sheetScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  card_->layout()->addWidget(scroll_);
  connect(&m_, &BoardWindowModel::changed, this, &CloudSheet::sync);
  sync();
}

void CloudSheet::sync() {
  const std::optional<BoardSheet> want = m_.sheet();
  if (!want) {
    shown_.reset();
    dropPage();
    hide();
    return;
  }
  // Share and members pick their page themselves; another case, or another
  // project, replaces the page inside the same card.
  if (shown_ != want || !page_) {
    dropPage();
    shown_ = want;
    if (const PageMaker& make = pageMaker(want->kind)) page_ = make(m_, *want, card_);
    if (page_) {
      scroll_->setWidget(page_);
      page_->installEventFilter(this);
      // The page's first field takes the keys as it appears, so that what the
      // person types next (an address, a name) lands in it.
      if (auto* first = page_->findChild<QLineEdit*>()) first->setFocus(Qt::OtherFocusReason);
    }
    card_->setAccessibleName(cardLabel(want->kind));
  }
  show();
  raise();
  place();
}

bool CloudSheet::eventFilter(QObject* watched, QEvent* event) {
  // A page that grows or shrinks (figures arriving, rows coming and going)
  // sets the card's height again.
  if (watched == page_ && event->type() == QEvent::LayoutRequest) {
    place();
    // The part just opened is brought into the card once the page has laid
    // it out, which it does on this same event, after this filter.
    if (reveal_) {
      const QPointer<CloudSheet> self(this);
      QMetaObject::invokeMethod(this, [self] {
        if (!self) return;
        if (self->reveal_ && self->page_ && self->page_->isAncestorOf(self->reveal_))
          self->scroll_->ensureWidgetVisible(self->reveal_, 0, 0);
        self->reveal_ = nullptr;
      }, Qt::QueuedConnection);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CloudSheet::reveal(QWidget* part) {
  for (QWidget* w = part ? part->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<CloudSheet*>(w)) {
      host->reveal_ = part;
      return;
    }
  }
}

// The page leaves the card at once (the scroll area would delete it at
// the next page) and goes once the events in hand are done.
void CloudSheet::dropPage() {
  if (page_ && scroll_->widget() == page_) scroll_->takeWidget();
  if (page_) {
    page_->hide();
    page_->deleteLater();
  }
  page_ = nullptr;
}

void CloudSheet::place() {
  if (!card_) return;
  const int inner = kCardWidth - 2 * kPadding;
  const int most = std::max(height() - 2 * kPadding, 2 * kPadding);
  int h = 2 * kPadding;
  if (page_) {
    const auto heightAt = [this](int w) {
      const int ph = page_->hasHeightForWidth() ? page_->heightForWidth(w) : page_->sizeHint().height();
      return std::max(ph, page_->minimumSizeHint().height());
    };
    int w = inner;
    int ph = heightAt(w);
    if (h + ph > most) {
      // Too tall for the window. A page that can give up height (its own
      // list scrolls, its title and buttons stay) takes the room there is;
      // any other page scrolls in the card, beside the scroll bar. A page
      // whose height follows its width has no minimum to trust.
      const int least = page_->hasHeightForWidth() ? ph : page_->minimumSizeHint().height();
      if (h + least <= most) {
        ph = most - h;
      } else {
        w = inner - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
        ph = heightAt(w);
      }
    }
    page_->setFixedWidth(w);
    page_->setMinimumHeight(ph);
    h += ph;
  }
  h = std::min(h, most);
  card_->setGeometry((width() - kCardWidth) / 2, (height() - h) / 2, kCardWidth, h);
  if (shown_ && isVisible()) {
    if (const auto& tell = BoardWindowController::hooks().sheetShown)
      tell(QRectF(QPointF(card_->mapToGlobal(QPoint(0, 0))), QSizeF(card_->size())));
  }
}

void CloudSheet::clickVeil() {
  if (m_.sheetBusy()) return;
  m_.setSheet(std::nullopt);
}

void CloudSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(kVeilOpacity);
  p.fillRect(rect(), QColor(BC::veil));
}

void CloudSheet::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && !card_->geometry().contains(e->position().toPoint())) clickVeil();
}

void CloudSheet::resizeEvent(QResizeEvent*) { place(); }

// A sheet set while the board was out of sight shows with the board.
void CloudSheet::showEvent(QShowEvent*) { place(); }

void CloudSheet::hideEvent(QHideEvent*) {
  if (const auto& tell = BoardWindowController::hooks().sheetShown) tell(std::nullopt);
}
