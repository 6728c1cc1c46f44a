/*
 * Puts together the board window's view tree and draws the server-state page and the toast. The
 * root listens to the model's change signal, and its sync decides what the main column holds,
 * makes views that are first needed, sets visibility and geometry, then restacks the overlays with
 * the toast on top. The server-state page lays itself out from the model and skips that work while
 * hidden, whereas the toast is shown, placed and repainted by the root. Sizes are worked out by
 * shared helpers that layout, painting and hit testing call with the same inputs, so those must
 * change together.
 */
#include "board/window/BoardViews.h"

#include "board/window/BoardSheetHost.h"
#include "board/window/BoardDetail.h"
#include "board/window/BoardFirstProject.h"
#include "board/window/BoardViewsInbox.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardViewsSidebar.h"
#include "board/window/BoardViewsZoom.h"

#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>

#include <cmath>

// The texts BoardViews.h names, made once at start rather than in every file that includes it.
const QString kBoardStarting = QStringLiteral("The board is starting…");
const QString kBoardStartingBody = QStringLiteral("Your kesps show up here in a moment.");
const QString kBoardNotRunning = QStringLiteral("The board is not running");
const QString kBoardNotRunningBody =
    QStringLiteral("ostrevin starts it by itself and keeps trying every few seconds.");
const QString kTryAgain = QStringLiteral("Try again");

// --- Server state ------------------------------------------------------------------

ServerStateTexts serverStateTexts(BoardWindowModel::Server server, const QString& message) {
  // Only the down state carries the server's message and the button. Any other value, even ok,
  // gets the starting texts.
  if (server == BoardWindowModel::Server::down) return {kBoardNotRunning, kBoardNotRunningBody, message, true};
  return {kBoardStarting, kBoardStartingBody, std::nullopt, false};
}

namespace {
constexpr qreal kMarkSize = 34;
// Added on top of kSpacing, so the title starts 6 + 10 = 16 below the mark.
constexpr qreal kMarkBelow = 6;
constexpr qreal kSpacing = 10;
constexpr qreal kButtonAbove = 6;
constexpr qreal kTextMargin = 24;

QFont titleFont() { return Theme::font(16, QFont::Medium); }
QFont bodyFont() { return Theme::font(13); }
QFont detailFont() { return Theme::font(12); }

// Height of the text wrapped to the width, in a box tall enough not to limit it. The font and
// flags must match those paintEvent draws with, or lines would overlap or the button would sit off
// its place.
qreal textHeight(const QFont& font, const QString& text, qreal width) {
  return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text).height();
}
}  // namespace

ServerState::ServerState(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), mark_(new BMarkView(this)),
      tryAgain_(new PenButton(kTryAgain, PenButton::Style::plain, false, false, [this] { m_.refresh(); }, this)) {
  mark_->setMark(BMark::logo());
  mark_->resize(static_cast<int>(kMarkSize), static_cast<int>(kMarkSize));
  connect(&m_, &BoardWindowModel::changed, this, &ServerState::sync);
  tryAgain_->hide();  // until the state shows and knows whether it is down
  // A new widget is not visible yet, so this call returns early and the first layout comes from
  // showEvent.
  sync();
}

ServerStateTexts ServerState::texts() const { return serverStateTexts(m_.server(), m_.serverMessage()); }

// Top edge that centres the whole stack vertically: a stack 200 high in a page of 600 starts at
// 200. A stack taller than the page starts at 0, so that its head stays in view and the overflow
// goes off the bottom.
qreal ServerState::stackTop() const {
  const ServerStateTexts t = texts();
  const qreal w = std::max<qreal>(1, width() - 2 * kTextMargin);
  qreal h = kMarkSize + kMarkBelow + kSpacing + textHeight(titleFont(), t.title, w) + kSpacing +
            textHeight(bodyFont(), t.body, w);
  // When the board is down the detail is set even if the message is empty, so its spacing still
  // counts, here and in the two places that repeat this sum.
  if (t.detail) h += kSpacing + textHeight(detailFont(), *t.detail, w);
  if (t.tryAgain) h += kSpacing + kButtonAbove + tryAgain_->height();
  return std::max<qreal>(0, (height() - h) / 2);
}

void ServerState::sync() {
  // Hidden behind the kesps, it lays nothing out for every change announced
  // (a search's result too); it does when it shows.
  if (!isVisible()) return;
  tryAgain_->setVisible(texts().tryAgain);
  // The handler never reads its event, so a null one is fine; this reuses the resize layout after
  // the texts changed.
  resizeEvent(nullptr);
  update();
}

// Catches up on changes that sync skipped while the page was hidden.
void ServerState::showEvent(QShowEvent*) { sync(); }

void ServerState::resizeEvent(QResizeEvent*) {
  const qreal top = stackTop();
  mark_->move(static_cast<int>(std::round((width() - kMarkSize) / 2)), static_cast<int>(std::round(top)));
  // Without a button only the mark needs moving; the texts get their place at paint time.
  if (!tryAgain_->isVisible() && !texts().tryAgain) return;
  const ServerStateTexts t = texts();
  const qreal w = std::max<qreal>(1, width() - 2 * kTextMargin);
  // The same sum as in stackTop, stopped short of the button. An item added to the stack has to go
  // into stackTop, here and paintEvent alike.
  qreal y = top + kMarkSize + kMarkBelow + kSpacing + textHeight(titleFont(), t.title, w) + kSpacing +
            textHeight(bodyFont(), t.body, w);
  if (t.detail) y += kSpacing + textHeight(detailFont(), *t.detail, w);
  y += kSpacing + kButtonAbove;
  tryAgain_->move(static_cast<int>(std::round((width() - tryAgain_->width()) / 2.0)), static_cast<int>(std::round(y)));
}

void ServerState::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const ServerStateTexts t = texts();
  const qreal w = std::max<qreal>(1, width() - 2 * kTextMargin);
  qreal y = stackTop() + kMarkSize + kMarkBelow + kSpacing;
  // Draws one centred text at y and moves y past it and one spacing, which leaves the next item
  // where resizeEvent counted it.
  const auto line = [&](const QFont& font, const QColor& color, const QString& text) {
    const qreal h = textHeight(font, text, w);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(kTextMargin, y, w, h), Qt::AlignHCenter | Qt::TextWordWrap, text);
    y += h + kSpacing;
  };
  line(titleFont(), Theme::ink, t.title);
  line(bodyFont(), Theme::dim, t.body);
  if (t.detail) line(detailFont(), Theme::faint, *t.detail);
}

// --- Toast -----------------------------------------------------------------------------

namespace {
constexpr qreal kToastPadH = 14;
constexpr qreal kToastPadV = 8;
constexpr qreal kToastGap = 10;
constexpr qreal kToastRadius = 10;
constexpr qreal kShadowRadius = 12;
constexpr qreal kShadowDrop = 6;
QFont toastFont() { return Theme::font(13); }
QFont toastButtonFont() { return Theme::font(13, QFont::DemiBold); }
}  // namespace

// Size of the card with its padding and, if there is a label, the gap and the button. With a
// maxWidth of 300 and no label the text has 300 - 28 = 272: a text 200 wide gives a one-line card
// of 228, one 400 wide wraps and the card is at most 300.
QSizeF BoardToast::cardSize(const QString& text, const std::optional<QString>& label, qreal maxWidth) {
  const QFontMetricsF fm(toastFont());
  const qreal button = label ? kToastGap + QFontMetricsF(toastButtonFont()).horizontalAdvance(*label) : 0;
  const qreal one = fm.horizontalAdvance(text);
  // The text keeps room for eight average characters, so in a very narrow window the card may come
  // out wider than maxWidth rather than wrap to nothing.
  const qreal room = std::max<qreal>(fm.averageCharWidth() * 8, maxWidth - 2 * kToastPadH - button);
  if (one <= room) return QSizeF(std::ceil(one + button + 2 * kToastPadH), std::ceil(fm.height() + 2 * kToastPadV));
  const QRectF wrapped = fm.boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap | Qt::AlignLeft, text);
  return QSizeF(std::ceil(std::min(room, wrapped.width()) + button + 2 * kToastPadH),
                std::ceil(wrapped.height() + 2 * kToastPadV));
}

// Takes off what cardSize added, so the two must use the same paddings, gap and button font.
QRectF BoardToast::textRect(const QSizeF& card, const std::optional<QString>& label) {
  const qreal button = label ? kToastGap + QFontMetricsF(toastButtonFont()).horizontalAdvance(*label) : 0;
  return QRectF(kToastPadH, kToastPadV, card.width() - 2 * kToastPadH - button, card.height() - 2 * kToastPadV);
}

QRectF BoardToast::buttonRect(const QSizeF& card, const QString&, const QString& label) {
  const qreal x = textRect(card, label).right() + kToastGap;
  // The clickable area reaches half the gap, 5, beyond the label on both sides and spans the
  // card's full height.
  return QRectF(x - kToastGap / 2, 0, QFontMetricsF(toastButtonFont()).horizontalAdvance(label) + kToastGap,
                card.height());
}

BoardToast::BoardToast(BoardWindowModel& model, QWidget* parent) : QWidget(parent), m_(model) {
  // The widget is larger than the card, and the board has to show through around the card and its
  // shadow.
  setAttribute(Qt::WA_TranslucentBackground);
}

void BoardToast::pressAction() {
  const auto action = m_.toastAction();
  if (!action) return;
  // Hidden first, so an action that shows a new toast keeps it.
  m_.clearToast();
  if (action->act) action->act();
}

void BoardToast::mouseReleaseEvent(QMouseEvent* event) {
  const auto text = m_.toastText();
  const auto action = m_.toastAction();
  if (!text || !action) return;
  // Worked out from the same texts and width as in paintEvent, so the click is tested against the
  // card as drawn: centred, with its top at 0.
  const QSizeF card = cardSize(*text, action->label, width());
  const QPointF origin((width() - card.width()) / 2, 0);
  if (buttonRect(card, *text, action->label).translated(origin).contains(event->position())) pressAction();
}

void BoardToast::paintEvent(QPaintEvent*) {
  const auto text = m_.toastText();
  if (!text) return;
  const auto action = m_.toastAction();
  const std::optional<QString> label = action ? std::optional<QString>(action->label) : std::nullopt;
  const QSizeF card = cardSize(*text, label, width());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(QPointF((width() - card.width()) / 2, 0), card);
  // A soft shadow below the card.
  for (int i = 0; i < 4; ++i) {
    QColor shade(0, 0, 0);
    shade.setAlphaF(static_cast<float>(0.14 / 4));
    // The four layers reach 1.5, 3, 4.5 and 6 beyond the card, each black at 0.035 opacity. They
    // overlap near the card and thin out outward, which makes the edge soft.
    const qreal grow = kShadowRadius * (i + 1) / 8;
    QPainterPath halo;
    halo.addRoundedRect(box.translated(0, kShadowDrop).adjusted(-grow, -grow, grow, grow), kToastRadius + grow,
                        kToastRadius + grow);
    p.fillPath(halo, shade);
  }
  QPainterPath shape;
  // Inset by half a unit so that the outline, 1 wide and centred on its path, stays inside the
  // card.
  shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kToastRadius, kToastRadius);
  p.fillPath(shape, QColor(Theme::field));
  p.strokePath(shape, QPen(QColor(BC::line2), 1));
  const QFontMetricsF fm(toastFont());
  // The label is drawn by its baseline, so it lines up with the first line of the text even when
  // the text wraps.
  const qreal baseline = box.top() + kToastPadV + fm.ascent();
  p.setFont(toastFont());
  p.setPen(QColor(Theme::ink));
  const QRectF words = textRect(card, label).translated(box.topLeft());
  p.drawText(words, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, *text);
  if (action) {
    p.setFont(toastButtonFont());
    p.setPen(QColor(Theme::accent));
    p.drawText(QPointF(words.right() + kToastGap, baseline), action->label);
  }
}

// --- Root -----------------------------------------------------------------------------------

BoardRoot::Content BoardRoot::contentFor(BoardWindowModel::Server server, const std::optional<QString>& projectId,
                                         bool openKespLoaded) {
  // The order of the tests is the precedence: a server that is not ok hides everything else, and
  // the inbox wins over a loaded kesp, so ok with "all" and a loaded kesp gives the inbox. No
  // project at all is not equal to "all" and falls through.
  if (server != BoardWindowModel::Server::ok) return Content::serverState;
  if (projectId == QStringLiteral("all")) return Content::inbox;
  if (openKespLoaded) return Content::detail;
  return Content::main;
}

// A static inside the function is built at the first call, so it can be set through the returned
// reference during start-up, whatever order the source files initialise in.
SignInGateMaker& signInGateMaker() {
  static SignInGateMaker maker;
  return maker;
}

std::function<bool()>& signInGateOn() {
  static std::function<bool()> on;
  return on;
}

bool signInGateShown(const BoardWindowModel& model, bool gateOn) {
  const std::optional<BoardSheet> sheet = model.sheet();
  // Only the settings sheet lifts the card; with another sheet open the card still counts as
  // shown.
  return gateOn && !model.signedIn() && !(sheet && sheet->kind == BoardSheet::Kind::settings);
}

BoardRoot::Content BoardRoot::content() const {
  const auto open = m_.open();
  // An open kesp counts only once the model has its note; until then the main column keeps the
  // list.
  return contentFor(m_.server(), m_.projectId(), open && m_.note(*open).has_value());
}

BoardRoot::BoardRoot(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), sidebar_(new BoardSidebar(model, this)),
      serverState_(new ServerState(model, this)),
      main_(new BoardMain(model, this)),
      toast_(new BoardToast(model, this)) {
  setAutoFillBackground(false);
  // Its paint covers it with the paper colour, which is opaque: the toolkit
  // need not fill the window's ground under it first, a whole window's
  // pixels at each show and under every part painted again.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // With no project yet, the empty list offers to make the first.
  new FirstProjectButton(model, main_);
  // The connection is kept so that adopt can drop it and make it anew behind those of later views.
  follow_ = connect(&m_, &BoardWindowModel::changed, this, &BoardRoot::sync);
  sync();
}

// Defined here because the header only declares DetailActions, and the unique_ptr needs the full
// type to delete it.
BoardRoot::~BoardRoot() = default;

InboxView* BoardRoot::inbox() {
  if (!inbox_) {
    // The member is set before adopt, whose sync may ask for the inbox again and must find it
    // rather than make a second one. The other getters below follow the same order.
    inbox_ = new InboxView(m_, this);
    // The empty inbox offers the first project as the empty list does.
    new FirstProjectButton(m_, inbox_);
    adopt();
  }
  return inbox_;
}

BoardDetail* BoardRoot::detail() {
  if (!detail_) {
    detail_ = new BoardDetail(m_, this);
    // Actions set before the page existed reach it here.
    if (detailActions_) detail_->actions = *detailActions_;
    adopt();
  }
  return detail_;
}

ZoomOverlay* BoardRoot::zoom() {
  if (!zoom_) {
    zoom_ = new ZoomOverlay(m_, this);
    adopt();
  }
  return zoom_;
}

CloudSheet* BoardRoot::sheet() {
  if (!sheet_) {
    sheet_ = new CloudSheet(m_, this);
    adopt();
  }
  return sheet_;
}

void BoardRoot::setDetailActions(const DetailActions& actions) {
  detailActions_ = std::make_unique<DetailActions>(actions);
  if (detail_) detail_->actions = actions;
}

void BoardRoot::adopt() {
  // The zoom and the sheet raise themselves as they show; the root puts
  // them back under the toast, so it follows the model after every view it
  // holds, the one just made too.
  disconnect(follow_);
  // Qt calls slots in the order they were connected, so connecting again puts the root last. A
  // connection made while the signal is being sent first runs at the next one; a sync already
  // under way finishes the present change itself.
  follow_ = connect(&m_, &BoardWindowModel::changed, this, &BoardRoot::sync);
  // Made from outside the root's own following: placed and stacked now.
  if (!syncing_) sync();
}

void BoardRoot::sync() {
  // Tells adopt that a sync is running, so a view made below does not start a nested one. The old
  // value returns on every way out.
  const QScopedValueRollback<bool> syncing(syncing_, true);
  // The first-run gate: the sign-in card in place of the whole board.
  const bool gateOn = signInGateOn() && signInGateOn()();
  // Stays true while the settings are open, unlike cardOnTop, so that the board does not appear
  // behind them.
  const bool gate = signInGateMaker() && gateOn && !m_.signedIn();
  // The settings lie over the card, the board still hidden under it.
  const bool cardOnTop = gate && signInGateShown(m_, gateOn);
  // Made at the first need and then kept hidden; should the card be deleted elsewhere, the
  // QPointer turns null and a new one is made.
  if (gate && !gate_) gate_ = signInGateMaker()(m_, this);
  if (gate_) gate_->setVisible(gate);
  sidebar_->setVisible(!gate);
  // Behind the gate the content counts as serverState only so that no inbox or kesp page is made
  // or shown; the server-state page itself is hidden by the !gate test below.
  const Content now = gate ? Content::serverState : content();
  // Views are made before the visibility and geometry steps, so that a new one takes part in both
  // at once.
  if (now == Content::inbox) inbox();
  if (now == Content::detail) detail();
  if (zoomShown(m_.zoomPair(), m_.gallery(), m_.zoomImage().has_value(), m_.zoom().has_value()) != ZoomShown::nothing)
    zoom();
  if (m_.sheet()) sheet();
  serverState_->setVisible(!gate && now == Content::serverState);
  main_->setVisible(now == Content::main);
  if (inbox_) inbox_->setVisible(now == Content::inbox);
  if (detail_) detail_->setVisible(now == Content::detail);
  toast_->setVisible(m_.toastText().has_value());
  place();
  // Each raise goes above the one before, so this order is the stacking. With the settings open
  // the card is not raised and the sheet stays above it.
  if (zoom_) zoom_->raise();
  if (sheet_) sheet_->raise();
  if (gate_ && cardOnTop) gate_->raise();
  toast_->raise();
  if (cardOnTop != gateShown_) {
    // Stored before the callback runs, so a sync started from within it does not report the same
    // change again. Opening the settings over the card counts as a change too.
    gateShown_ = cardOnTop;
    if (gateChanged) gateChanged();
  }
  // The root paints only the ground and the rule: painting it again would
  // paint everything over it, the cards too, for any change announced.
  if (shownTheme_ != m_.themePref()) {
    shownTheme_ = m_.themePref();
    update();
  }
  // The toast does not follow the model itself, so new text or a new action gets painted only
  // through this call.
  toast_->update();
}

QRect BoardRoot::mainRect() const {
  // The extra 1 is the column of the rule that paintEvent draws.
  const int left = BoardSidebar::kWidth + 1;
  return QRect(left, 0, std::max(0, width() - left), height());
}

void BoardRoot::place() {
  sidebar_->setGeometry(0, 0, BoardSidebar::kWidth, height());
  serverState_->setGeometry(mainRect());
  main_->setGeometry(mainRect());
  if (inbox_) inbox_->setGeometry(mainRect());
  if (detail_) detail_->setGeometry(mainRect());
  if (zoom_) zoom_->setGeometry(rect());
  // The zoom, the sheet and the sign-in card cover the sidebar as well, unlike the views of the
  // main column.
  if (sheet_) sheet_->setGeometry(rect());
  if (gate_) gate_->setGeometry(rect());
  const auto text = m_.toastText();
  if (text) {
    const auto action = m_.toastAction();
    const QSizeF card =
        BoardToast::cardSize(*text, action ? std::optional<QString>(action->label) : std::nullopt, width() - 40);
    // The 40 extra in width and 20 in height give the shadow room. In a root of 800 by 600, a card
    // of 300 by 34 gives a widget 340 by 54 at 230, 548: the card ends 18 above the window's
    // bottom, and the widget's last 2 rows fall outside it.
    const int w = std::min(width(), static_cast<int>(card.width()) + 40);
    const int h = static_cast<int>(card.height()) + 20;
    toast_->setGeometry((width() - w) / 2, height() - static_cast<int>(BoardToast::kBelow) - static_cast<int>(card.height()),
                        w, h);
  }
}

// A resize changes no visibility, so placing is enough; the toast's card is measured again for the
// new width.
void BoardRoot::resizeEvent(QResizeEvent*) { place(); }

void BoardRoot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Has to cover the whole widget, since WA_OpaquePaintEvent promises Qt that no pixel is left
  // unpainted.
  p.fillRect(rect(), QColor(Theme::paper));
  p.fillRect(QRect(BoardSidebar::kWidth, 0, 1, height()), QColor(Theme::line));
}
