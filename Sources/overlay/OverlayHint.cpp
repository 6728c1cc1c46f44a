/*
 * Builds and runs the hint bar that goes with an overlay, and the banner shown while input passes
 * through. The bar works from snapshots: lookOf gathers the overlay's state, the stored settings
 * and the permissions into a HintLook, and build turns that into widgets and keeps it as look_.
 * Comparing a new look with look_ tells serve and leave whether the widgets can stay. Small
 * changes go through refresh, which rewrites text in place and falls back to rebuild when the
 * layout would shift. Button clicks end in press, and a drag or a move of the floating window
 * stores an offset that the next look reads back.
 */
#include "overlay/OverlayHint.h"

#include "ui/KeyPanel.h"
#include "ui/PermissionHelper.h"
#include "ui/RoundedWindow.h"
#include "keys/Shortcuts.h"
#include "ui/SettingsPage.h"
#include "ui/Style.h"
#include "ui/StyleControls.h"
#include "overlay/Overlay.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/Panels.h"
#include "platform/Permissions.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>

namespace {

// The bar's card corner.
constexpr qreal kCardCorner = 8;

// The stored offset is shared: drop and eventFilter write it, lookOf reads it for the next layout.
// Changing a key name loses the place the user chose.
const QString kDX = QStringLiteral("hintBarDX");
const QString kDY = QStringLiteral("hintBarDY");
const QString kKeysHidden = QStringLiteral("hintKeysHidden");
const QString kFoldTip = QStringLiteral("Fold the keys line (Keys opens it again)");
const QString kAccessOff = QStringLiteral("Accessibility is off: a click marks a point only");
const QString kScreenOff = QStringLiteral("Screen capture is off: no screenshot");
constexpr int kButtonHeight = 22;

using Look = HintRun::Look;

// Digits of equal width keep the recording clock from jiggling. Qt 6.4 sets
// no OpenType features on a font, so the font stays as it is; the clock's
// digits then take the font's own widths.
QFont tabular(QFont f) { return f; }

QFont fontFor(Look look) {
  switch (look) {
    case Look::dot: return Theme::font(12);
    case Look::key:
    case Look::alert:
    case Look::alertKey: return tabular(Theme::font(13, QFont::Medium));
    case Look::description:
    case Look::plain: return Theme::font(13);
    case Look::meterOn:
    case Look::meterOff: return Theme::font(11);
    case Look::heard:
    case Look::quiet: return Theme::font(12.5);
  }
  return Theme::font(13);
}

QColor colourFor(Look look) {
  switch (look) {
    case Look::dot:
    case Look::alert:
    case Look::alertKey: return Theme::red;
    case Look::key: return Theme::ink;
    case Look::description:
    case Look::heard: return Theme::dim;
    case Look::meterOn: return Theme::accent;
    case Look::meterOff:
    case Look::quiet: return Theme::faint;
    case Look::plain: return Theme::ink;
  }
  return Theme::ink;
}

// There are three outcomes: none when the action has no entry, an empty string when it has an
// entry without a shortcut, and otherwise the shortcut's label.
std::optional<QString> bindingLabel(ShortcutAction action) {
  const auto& b = Shortcuts::shared().bindings();
  auto it = b.find(action);
  if (it == b.end()) return std::nullopt;
  return it->second ? it->second->label() : QString();
}

std::optional<QString> drawSymbol() {
  switch (Shortcuts::shared().drawModifier()) {
    case DrawModifier::shift: return QStringLiteral("Shift");
    case DrawModifier::control: return QStringLiteral("Ctrl");
    case DrawModifier::command: return QStringLiteral("Super");
    case DrawModifier::off: return std::nullopt;
  }
  return std::nullopt;
}

void paintCard(QWidget* w) {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(Theme::line), 1));
  p.setBrush(QColor(Theme::card));
  // The pen is 1 wide and centred on the path, so the half-point inset keeps the whole border
  // inside. On a 100 wide widget the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
  p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardCorner, kCardCorner);
}

}  // namespace

HintKeys currentHintKeys() {
  std::optional<QString> kesp = bindingLabel(ShortcutAction::kesp);
  std::optional<QString> record = bindingLabel(ShortcutAction::record);
  return hintKeys(HintSources::tapKeyLabel(), kesp, record, drawSymbol());
}

// ---- HintText ----

HintText::HintText(HintLine line, QWidget* parent, double maxWidth)
    : QWidget(parent), line_(std::move(line)), maxWidth_(maxWidth) {
  // Presses on the text fall through to the widgets below, so the bar can be dragged by its legend
  // too.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(fitted());
}

void HintText::setLine(HintLine line) {
  line_ = std::move(line);
  // The cache check compares fonts, not text, so without this a new text in the same font would
  // keep the old width. The widget keeps its size here; a caller that needs another size has to
  // compare fitted() and act.
  measured_.clear();
  QWidget::update();
}

const std::vector<HintText::Measured>& HintText::measured() const {
  measured_.resize(line_.size());
  for (std::size_t i = 0; i < line_.size(); ++i) {
    const QFont f = fontFor(line_[i].look);
    Measured& m = measured_[i];
    // An advance of 0 marks a slot that was just added and not yet measured. An empty run has that
    // advance too and is simply measured again each time.
    if (m.font == f && m.font.resolveMask() == f.resolveMask() && m.advance > 0) continue;
    const QFontMetricsF metrics(f);
    m = {f, metrics.horizontalAdvance(line_[i].text), metrics.ascent(), metrics.descent()};
  }
  return measured_;
}

QSize HintText::fitted() const {
  double w = 0, h = 0;
  for (const Measured& m : measured()) {
    w += m.advance;
    h = std::max(h, QFontMetricsF(m.font).height());
  }
  // A maxWidth_ of 0 means no limit. Widths are rounded up afterwards, so advances of 40.3 and
  // 60.4 give 101 rather than a label that cuts its last pixel.
  if (maxWidth_ > 0) w = std::min(w, maxWidth_);
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void HintText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const std::vector<Measured>& measures = measured();
  // A line longer than the label shows its end: what was heard last.
  double total = 0;
  for (const Measured& m : measures) total += m.advance;
  // A 360 wide line in a 300 wide label starts at -60, so its last 300 show. A line that fits
  // starts at 0.
  double x = std::min(0.0, width() - total);
  for (std::size_t i = 0; i < line_.size(); ++i) {
    const Measured& m = measures[i];
    p.setFont(m.font);
    p.setPen(colourFor(line_[i].look));
    // This is the baseline that centres the run: with height 20, ascent 12 and descent 4 it lies
    // at 14, and the text spans 2 to 18.
    p.drawText(QPointF(x, (height() + m.ascent - m.descent) / 2), line_[i].text);
    x += m.advance;
  }
}

// ---- HintBar ----

HintBar::HintBar(Overlay* overlay, QWidget* host) : QWidget(host), overlay_(overlay), host_(host) {
  setCursor(Qt::ArrowCursor);
}

// If the bar goes first, its floating window must go too. If the window's deletion after unfloat
// takes the bar along, floatWindow_ is already null and this does nothing.
HintBar::~HintBar() { unfloat(); }

namespace {

// The legend's state for `o`'s bar; none: a pointing overlay's as it opens.
HintState stateOf(const Overlay* o) {
  HintState s;
  s.keysHidden = Defaults::standard().boolean(kKeysHidden);
  // The seconds are set only for a live overlay, as 0 while it has none to report.
  if (o && o->live) s.rec = double(o->recSeconds.value_or(0));
  s.confirmDiscard = o && o->escArmed;
  s.escHint = o && o->escHintUntil;
  return s;
}

}  // namespace

HintState HintBar::state() const { return stateOf(overlay_.data()); }

QSizeF HintBar::hostSize() const { return host_ ? QSizeF(host_->size()) : QSizeF(size()); }

QStringList HintBar::buttonTitles() const {
  QStringList out;
  for (QWidget* b : buttons_) {
    if (auto* ab = qobject_cast<ActionButton*>(b)) out << ab->title();
  }
  return out;
}

void HintBar::press(const HintButton& b) {
  QPointer<Overlay> o = overlay_;
  if (!o) return;
  using Act = HintButton::Act;
  switch (b.act) {
    case Act::cancel:
    case Act::discard:
      // With no panels on the overlay, neither dismiss nor done runs.
      if (!o->panels.empty()) {
        o->dismiss();
        o->done(std::nullopt);
      }
      return;
    case Act::finish: o->onFinish(); return;
    case Act::extra:
      // The action may replace the button, so it runs from a copy.
      if (const auto extra = o->extraLiveButton(); extra && extra->action) extra->action();
      return;
    case Act::record:
      if (o->onRecord) o->onRecord();
      return;
    case Act::keys:
    case Act::fold: {
      auto& d = Defaults::standard();
      // Both buttons flip the same stored flag. It must be written before rebuild, which reads it
      // back through stateOf.
      d.set(kKeysHidden, !d.boolean(kKeysHidden));
      rebuild();
      return;
    }
  }
}

HintLook HintBar::lookOf(const Overlay* o) const {
  HintLook l;
  const HintState s = stateOf(o);
  const bool live = o && o->live;
  l.keys = keysLine(s, currentHintKeys());
  const std::optional<Overlay::LiveButton> none;
  const auto& extra = o ? o->extraLiveButton() : none;
  l.buttons = hintButtons(live, s.keysHidden, s.confirmDiscard, o && bool(o->onRecord),
                          extra ? std::optional<QString>(extra->title) : std::nullopt,
                          finishButtonTitle(HintSources::tapKeySetting()));
  // The heard row exists only while live with the keys line unfolded; refresh tests the same
  // condition to notice that the row is due.
  if (live && !s.keysHidden) l.heard = hearLine(o->recHear.level, o->recHear.words);
  // An overlay answers from its own flags; without one, the platform is asked for the present
  // permission.
  l.accessOff = o ? !o->axOn : !platform::accessibilityGranted();
  l.screenOff = o ? !o->shotOn : !platform::screenRecordingGranted();
  l.host = hostSize();
  const auto& d = Defaults::standard();
  l.storedOffset = QPointF(d.optDouble(kDX).value_or(0), d.optDouble(kDY).value_or(0));
  return l;
}

HintBar* HintBar::ahead(QWidget* host) {
  auto* bar = new HintBar(nullptr, host);
  bar->resize(1, 1);
  bar->build(bar->lookOf(nullptr));
  QImage scratch(bar->size(), QImage::Format_ARGB32_Premultiplied);
  if (!scratch.isNull()) {
    scratch.fill(Qt::transparent);
    bar->render(&scratch);
  }
  return bar;
}

void HintBar::serve(Overlay* overlay) {
  // The overlay must be set before the comparison leads to rebuild, since rebuild does nothing
  // without one.
  overlay_ = overlay;
  if (lookOf(overlay) != look_) rebuild();
}

void HintBar::leave() {
  overlay_ = nullptr;
  grab_.reset();
  setCursor(Qt::ArrowCursor);
  // Made as the next overlay, a pointing one most of the time, will show
  // it, rather than when it opens; once the event that ended this overlay
  // is done, since it may have come from one of the bar's buttons.
  QPointer<HintBar> self(this);
  platform::onMain([self] {
    // By the time this runs another overlay may have taken the bar, and serve has then already
    // compared the looks, so building for a pointing overlay here would undo its content.
    if (!self || self->overlay_ || self->floating_) return;
    HintLook next = self->lookOf(nullptr);
    if (next != self->look_) self->build(std::move(next));
  });
}

void HintBar::rebuild() {
  if (!overlay_) return;
  build(lookOf(overlay_.data()));
}

void HintBar::build(HintLook look) {
  // A new widget counts as hidden until it is shown, so a bar made ahead stays out of sight
  // through build, and one that was visible stays visible.
  const bool wasHidden = isHidden();
  // The content is made anew; the old one goes at once.
  if (content_) {
    content_->hide();
    // Freed later because build can run from a click on one of these very buttons, such as fold,
    // whose handler has not returned yet.
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  QWidget* const card = content_;
  buttons_.clear();
  legend_ = heard_ = nullptr;

  // The keys row: the legend, then the buttons.
  auto* row = new QWidget(card);
  legend_ = new HintText(look.keys, row);
  legend_->setObjectName(QStringLiteral("hintKeys"));
  const QSize lsize = legend_->fitted();
  legend_->setGeometry(0, (kButtonHeight - lsize.height()) / 2, lsize.width(), lsize.height());
  // With a 200 wide legend the first button starts at 214. If it is 60 wide the next would start
  // at 280, and the row, less the trailing 6, is 274 wide.
  int x = lsize.width() > 0 ? lsize.width() + 14 : 0;
  for (const HintButton& b : look.buttons) {
    QPointer<HintBar> self(this);
    // The button's data is copied into the action, because the look it comes from is moved away at
    // the end of build.
    auto* button = new ActionButton(b.title, b.primary, [self, b] {
      if (self) self->press(b);
    }, row);
    const int w = b.act == HintButton::Act::fold ? kButtonHeight : button->sizeHint().width();
    if (b.act == HintButton::Act::fold) button->setToolTip(kFoldTip);
    button->setGeometry(x, 0, w, kButtonHeight);
    buttons_.push_back(button);
    x += w + 6;
  }
  row->resize(std::max(x - 6, lsize.width()), kButtonHeight);

  struct Row {
    QWidget* view;
    std::optional<platform::Permission> notice;
  };
  std::vector<Row> rows{{row, std::nullopt}};
  if (look.heard) {
    heard_ = new HintText(*look.heard, card, kHeardMaxWidth);
    heard_->setObjectName(QStringLiteral("hintHear"));
    heard_->resize(heard_->fitted());
    rows.push_back({heard_, std::nullopt});
  }
  if (look.accessOff) rows.push_back({new HintText({{kAccessOff, Look::plain}}, card), platform::Permission::accessibility});
  if (look.screenOff) rows.push_back({new HintText({{kScreenOff, Look::plain}}, card), platform::Permission::screenRecording});

  // The card: rows from the top, 10 points in, 6 apart.
  int y = 10, right = 0;
  for (const Row& r : rows) {
    if (r.notice) {
      // A notice row is 26 high: the 10 high mark sits 8 down and the 22 high button 2 down, so
      // both are centred.
      new MarkView(Theme::Mark::warn, QRect(16, y + 8, 10, 10), card);
      r.view->resize(static_cast<HintText*>(r.view)->fitted());
      r.view->move(32, y + (26 - r.view->height()) / 2);
      const QString pane =
          *r.notice == platform::Permission::accessibility ? SettingsPage::accessibility : SettingsPage::screenCapture;
      QPointer<HintBar> self(this);
      auto* settings = new ActionButton(QStringLiteral("Settings"), false, [self, pane] {
        askPermission(pane);
        // Asks for the permission first, then ends the overlay as the Cancel button would. The bar
        // is checked after the request, since it may be gone by then.
        if (self) self->press({QStringLiteral("Cancel"), false, HintButton::Act::cancel});
      }, card);
      settings->setGeometry(r.view->geometry().right() + 10, y + 2, settings->sizeHint().width() - 6, kButtonHeight);
      auto* hint = new QLabel(QStringLiteral("then quit and reopen ostrevin"), card);
      hint->setFont(Theme::font(11));
      hint->adjustSize();
      hint->move(settings->geometry().right() + 10, y + (26 - hint->height()) / 2);
      right = std::max(right, hint->geometry().right() + 1);
      y += 26 + 6;
    } else {
      const int h = std::max(r.view->height(), 20);
      r.view->move(16, y + (h - r.view->height()) / 2);
      // QRect's right() is the last pixel inside, so 1 is added to get the edge: a 274 wide row at
      // 16 has right() 289 and ends at 290.
      right = std::max(right, r.view->geometry().right() + 1);
      y += h + 6;
    }
  }
  // The last gap of 6 is swapped for a bottom margin of 10. A 22 high keys row alone takes y from
  // 10 to 38 and gives a height of 42; one notice row more gives 74.
  const QSize cardSize(right + 16, rows.empty() ? 14 : y - 6 + 10);
  card->resize(cardSize);
  resize(cardSize);
  // A floating bar sits at the origin of its own window, so only a bar inside its host is placed
  // from the stored offset.
  if (!floating_) move(placeCard(hostSize(), QSizeF(cardSize), look.storedOffset).toPoint());
  card->show();
  setVisible(!wasHidden);
  QWidget::update();
  // Kept last, once nothing reads look any more, so that later comparisons are made against what
  // is really shown.
  look_ = std::move(look);
}

void HintBar::refresh() {
  // A live overlay without its heard row needs that row made, which only a rebuild can do. Without
  // an overlay, rebuild returns and the content stays as it is.
  if (!overlay_ || !legend_ || (overlay_->live && !heard_ && !state().keysHidden)) {
    rebuild();
    return;
  }
  const QSize oldKeys = legend_->size();
  legend_->setLine(keysLine(state(), currentHintKeys()));
  // look_ follows each rewrite in place; otherwise serve and leave would compare against text that
  // is no longer shown.
  look_.keys = legend_->line();
  // The buttons stand to the right of the legend, so a legend of another size moves them and needs
  // a full layout.
  if (legend_->fitted() != oldKeys) {
    rebuild();
    return;
  }
  if (!heard_) return;
  const QSize oldHeard = heard_->size();
  heard_->setLine(hearLine(overlay_->recHear.level, overlay_->recHear.words));
  look_.heard = heard_->line();
  const QSize fresh = heard_->fitted();
  if (!refreshInPlace(QSizeF(oldKeys), QSizeF(legend_->fitted()), heard_->x(), QSizeF(oldHeard), QSizeF(fresh),
                      width())) {
    rebuild();
    return;
  }
  // The row may grow but does not shrink here: at 180 wide, words that need 150 leave it at 180.
  // The height stays as laid out.
  heard_->resize(std::max(std::min(fresh.width(), int(kHeardMaxWidth)), oldHeard.width()), oldHeard.height());
}

bool HintBar::grab(QPointF p) {
  // The point is in the parent's coordinates, like geometry(). A floating bar is refused, as its
  // parent is then its own window.
  if (!parentWidget() || floating_ || !geometry().contains(p.toPoint())) return false;
  grab_ = Grab{p, QPointF(pos())};
  setCursor(Qt::ClosedHandCursor);
  return true;
}

bool HintBar::dragTo(QPointF p) {
  if (!grab_ || !parentWidget()) return false;
  // Each move is worked out from where the drag began, not from the last step, so rounding to
  // whole pixels does not add up.
  move(draggedCard(grab_->origin, grab_->start, p, hostSize(), QSizeF(size())).toPoint());
  return true;
}

bool HintBar::drop() {
  if (!grab_) return false;
  grab_.reset();
  // Without a grab nothing is stored. What is stored is an offset, not a position; lookOf reads it
  // and build hands it to placeCard.
  const QPointF offset = storedOffsetFor(QPointF(pos()), hostSize(), QSizeF(size()));
  Defaults::standard().set(kDX, offset.x());
  Defaults::standard().set(kDY, offset.y());
  setCursor(Qt::ArrowCursor);
  return true;
}

void HintBar::mousePressEvent(QMouseEvent* e) {
  // Once a pointer event reaches the bar, the toolkit knows where the pointer is.
  if (overlay_) overlay_->panelMoved();
  if (e->button() == Qt::LeftButton) grab(mapToParent(e->position()));
}

void HintBar::mouseMoveEvent(QMouseEvent* e) {
  if (overlay_) overlay_->panelMoved();
  if (floating_ && floatWindow_ && grab_) {
    // The grab's start minus its origin is the point where the bar is held. With start (110, 25)
    // and origin (100, 20) that is (10, 5), so a pointer at (500, 300) puts the window at (490,
    // 295).
    floatWindow_->move((e->globalPosition() - grab_->start + grab_->origin).toPoint());
    return;
  }
  dragTo(mapToParent(e->position()));
}

void HintBar::mouseReleaseEvent(QMouseEvent*) {
  if (floating_) {
    // Nothing needs storing here, because eventFilter saves the offset on each move of the window.
    grab_.reset();
    return;
  }
  drop();
}

void HintBar::floatAbove() {
  if (floating_ || !host_) return;
  // Taken before setParent, after which the same call would map through the new window instead of
  // the host.
  const QPoint global = mapToGlobal(QPoint(0, 0));
  floatWindow_ = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                                          Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
  floatWindow_->setAttribute(Qt::WA_TranslucentBackground);
  keepRounded(floatWindow_, kCardCorner, Theme::card);
  KeyPanel::setInvisibleToAX(floatWindow_, true);
  floating_ = true;
  // From here the floating window owns the bar, so deleting the host no longer frees it; unfloat
  // does. Changing the parent also hides a widget, which is why show() follows.
  setParent(floatWindow_);
  move(0, 0);
  floatWindow_->setGeometry(QRect(global, size()));
  // Moving the window keeps the offset for the next bar.
  floatWindow_->installEventFilter(this);
  show();
  floatWindow_->show();
}

bool HintBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == floatWindow_ && event->type() == QEvent::Move && host_) {
    // The window's position is global and the offset is kept relative to the host, so it is mapped
    // first. With the host gone, moves are not stored.
    const QPointF inHost = host_->mapFromGlobal(floatWindow_->pos());
    const QPointF offset = storedOffsetFor(inHost, hostSize(), QSizeF(size()));
    Defaults::standard().set(kDX, offset.x());
    Defaults::standard().set(kDY, offset.y());
  }
  return QWidget::eventFilter(watched, event);
}

void HintBar::unfloat() {
  if (!floatWindow_) return;
  // The filter goes first, so that no move event while the window closes overwrites the stored
  // offset. floatWindow_ is then cleared before the deletion, which makes a second call harmless.
  floatWindow_->removeEventFilter(this);
  QWidget* window = floatWindow_;
  floatWindow_ = nullptr;
  floating_ = false;
  window->hide();
  // The bar is the window's child and goes with it.
  window->deleteLater();
}

void HintBar::paintEvent(QPaintEvent*) { paintCard(this); }

// A bar floating in a window of its own takes the window along when it grows
// or shrinks: a window left larger than the bar shows clear pixels, black
// where no compositing manager blends them.
void HintBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (floating_ && floatWindow_) floatWindow_->resize(size());
}

// ---- HintBanner ----

HintBanner::HintBanner(const QString& app, const QString& tapKeys, QWidget* host, const QRectF& window)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::X11BypassWindowManagerHint) {
  // Showing the banner must not take activation away from the application the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  text_ = new HintText({{QStringLiteral("Using ") + app, Look::key},
                        {QStringLiteral("    ") + tapKeys, Look::key},
                        {QStringLiteral(" to point again"), Look::description}},
                       this);
  const QSize t = text_->fitted();
  // The text has 16 on each side and is centred in a height of 36, so a 16 high line starts at 10.
  text_->setGeometry(16, (36 - t.height()) / 2, t.width(), t.height());
  resize(t.width() + 32, 36);
  if (host) {
    setScreen(host->screen());
    move(host->mapToGlobal(passBannerPlace(host->size(), size(), window).toPoint()));
  }
  // winId() creates the native window if there is none yet, so the calls below have a window to
  // act on before the banner is shown.
  const auto id = static_cast<platform::WindowId>(winId());
  platform::Panels::shared().keepAboveAll(id);
  platform::Panels::shared().setPassesInput(id, true);
  // The size and corner are given in device pixels: at a ratio of 2 the height of 36 becomes 72
  // and the corner of 8 becomes 16.
  platform::Panels::shared().roundCorners(id, size() * devicePixelRatioF(), qRound(8 * devicePixelRatioF()));
}

void HintBanner::paintEvent(QPaintEvent*) { paintCard(this); }
