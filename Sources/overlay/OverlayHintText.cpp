/*
 * Turns the overlay's state into the hint bar's styled text runs, buttons and positions, all
 * computed from the arguments with nothing kept between calls. hintKeys settles the key names
 * first, and keysLine combines them with the state to write the legend; hearLine does the same for
 * the microphone. The placement functions return a top-left corner with y down, while a stored
 * offset counts dy upward, so placeCard and storedOffsetFor convert in opposite directions.
 */
#include "overlay/OverlayHintText.h"

#include "keys/Shortcuts.h"

#include <algorithm>
#include <cmath>

namespace {

using Look = HintRun::Look;

}  // namespace

QString plainText(const HintLine& line) {
  QString s;
  for (const HintRun& r : line) s += r.text;
  return s;
}

// The tap key's label wins when it is present and not empty, then the kesp shortcut's, then the
// default. finishKeys is built from the result, so tapKeys must be settled first.
HintKeys hintKeys(const std::optional<QString>& tapKeyLabel, const std::optional<QString>& kespShortcut,
                  const std::optional<QString>& recordShortcut, const std::optional<QString>& drawSymbol) {
  HintKeys k;
  if (tapKeyLabel && !tapKeyLabel->isEmpty()) {
    k.tapKeys = *tapKeyLabel;
  } else if (kespShortcut) {
    k.tapKeys = kespShortcut->isEmpty() ? defaultShortcut(ShortcutAction::kesp).label() : *kespShortcut;
  } else {
    k.tapKeys = defaultShortcut(ShortcutAction::kesp).label();
  }
  // Only an absent label gets the default. An empty one stays empty and takes the branch where the
  // tap keys alone finish.
  const QString record = recordShortcut.value_or(defaultShortcut(ShortcutAction::record).label());
  if (record.isEmpty() || record == k.tapKeys) {
    k.finishKeys = k.tapKeys;
    // With "tap Ctrl" and no separate record label this gives "tap Ctrl / Ctrl+Enter"; with the
    // record label "Ctrl+R" the other branch gives "Ctrl+R / tap Ctrl".
    if (k.tapKeys.contains(QStringLiteral("Ctrl"))) k.finishKeys += QStringLiteral(" / Ctrl+Enter");
  } else {
    k.finishKeys = record + QStringLiteral(" / ") + k.tapKeys;
  }
  k.draw = drawSymbol;
  return k;
}

// Writes the recording time first, then exactly one of three endings: the discard question, the
// esc hint or the list of keys. The early returns set that priority.
HintLine keysLine(const HintState& state, const HintKeys& keys) {
  HintLine line;
  const bool recording = state.rec.has_value();
  if (recording) {
    // Fractions are cut, not rounded: 65.9 becomes 65 and shows as "1:05", the seconds padded to
    // two digits.
    const int s = int(std::trunc(*state.rec));
    line.push_back({QStringLiteral("● "), Look::dot});
    line.push_back({QStringLiteral("Recording %1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0')), Look::key});
    const int left = kRecordingLimitSeconds - s;
    // The countdown appears at 570 s, when 30 are left, and stays at 0 if the time runs past the
    // limit.
    if (left <= kCountdownSeconds) {
      line.push_back({QStringLiteral("  stops in %1 s").arg(std::max(left, 0)), Look::alertKey});
    }
    line.push_back({QStringLiteral("    "), Look::plain});
  }
  if (state.confirmDiscard) {
    // Drops the time already written, so the question stands alone in the bar.
    line.clear();
    line.push_back({recording ? QStringLiteral("Throw away this recording?  ") : QStringLiteral("Throw away the kesp?  "),
                    Look::alert});
    line.push_back({recording ? QStringLiteral("Ctrl esc") : QStringLiteral("esc"), Look::key});
    line.push_back({QStringLiteral(" again to throw it away    "), Look::description});
    line.push_back({QStringLiteral("any other key"), Look::key});
    line.push_back({recording ? QStringLiteral(" keeps recording") : QStringLiteral(" keeps it"), Look::description});
    return line;
  }
  if (recording && state.escHint) {
    line.push_back({QStringLiteral("Press "), Look::description});
    line.push_back({QStringLiteral("Ctrl esc"), Look::key});
    line.push_back({QStringLiteral(" to discard"), Look::description});
    return line;
  }
  std::vector<std::pair<QString, QString>> items;
  if (!recording) {
    items = {{QStringLiteral("Click"), QStringLiteral("a thing")}, {QStringLiteral("Drag"), QStringLiteral("a region")}};
    if (keys.draw) items.push_back({*keys.draw + QStringLiteral(" move"), QStringLiteral("draw and record")});
    items.push_back({keys.tapKeys, QStringLiteral("whole window")});
    items.push_back({QStringLiteral("esc"), QStringLiteral("back")});
  } else {
    items = {{keys.finishKeys, QStringLiteral("finish")}, {QStringLiteral("Ctrl esc"), QStringLiteral("discard")}};
    if (keys.draw) {
      items.push_back({*keys.draw + QStringLiteral(" move"), QStringLiteral("draw")});
      items.push_back({*keys.draw + QStringLiteral(" click"), QStringLiteral("a thing")});
      items.push_back({*keys.draw + QStringLiteral(" drag"), QStringLiteral("a region")});
    }
  }
  // Hiding the keys removes only this list. The recording time stays, and the question and the esc
  // hint have already returned above.
  if (state.keysHidden) items.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line.push_back({QStringLiteral("    "), Look::plain});
    line.push_back({items[i].first, Look::key});
    line.push_back({QStringLiteral(" ") + items[i].second, Look::description});
  }
  return line;
}

HintLine hearLine(int level, const QString& words) {
  HintLine line;
  for (int i = 0; i < 5; ++i) {
    // The glyph and its look are chosen separately. Level 3 gives three filled glyphs in meterOn
    // and two hollow ones; level 0 or below still fills the first glyph, but in meterOff, since no
    // index is below the level.
    const bool full = (level > 0 && i < level) || (level <= 0 && i == 0);
    line.push_back({full ? QStringLiteral("▮") : QStringLiteral("▯"), i < level ? Look::meterOn : Look::meterOff});
  }
  line.push_back({QStringLiteral("  "), Look::plain});
  // Heard words replace any status text. Without them, levels 0 and 1 both show the instruction,
  // and "listening…" starts at 2.
  if (!words.isEmpty()) {
    line.push_back({words, Look::heard});
  } else if (level < 0) {
    line.push_back({QStringLiteral("starting mic…"), Look::quiet});
  } else if (level <= 1) {
    line.push_back({QStringLiteral("talk while you point: what you say goes with what you point at"), Look::quiet});
  } else {
    line.push_back({QStringLiteral("listening…"), Look::quiet});
  }
  return line;
}

// A setting not listed here gives the title without a key name.
QString finishButtonTitle(const QString& tapKeySetting) {
  if (tapKeySetting == QLatin1String("control")) return QStringLiteral("■ Finish  Ctrl");
  if (tapKeySetting == QLatin1String("left") || tapKeySetting == QLatin1String("right") ||
      tapKeySetting == QLatin1String("tap")) {
    return QStringLiteral("■ Finish  Alt");
  }
  return QStringLiteral("■ Finish");
}

std::vector<HintButton> hintButtons(bool live, bool keysHidden, bool confirmDiscard, bool canRecord,
                                    const std::optional<QString>& extraLiveTitle, const QString& finishTitle) {
  using Act = HintButton::Act;
  std::vector<HintButton> out;
  // This button and the fold button at the end exclude each other, as they test keysHidden in
  // opposite ways.
  if (keysHidden) out.push_back({QStringLiteral("Keys"), false, Act::keys});
  if (canRecord && !live) out.push_back({QStringLiteral("● Record"), false, Act::record});
  if (!live) {
    out.push_back({QStringLiteral("Cancel"), false, Act::cancel});
  } else {
    if (extraLiveTitle) out.push_back({*extraLiveTitle, false, Act::extra});
    out.push_back({finishTitle, true, Act::finish});
    out.push_back({QStringLiteral("Discard"), false, Act::discard});
  }
  // Folding is not offered while the discard question is open.
  if (!keysHidden && !confirmDiscard) out.push_back({QStringLiteral("×"), false, Act::fold});
  return out;
}

namespace {

// The host's y axis points up in the stored offsets: convert from and to it.
double upFromTop(double top, double hostHeight, double cardHeight) { return hostHeight - cardHeight - top; }

}  // namespace

// Nothing is clamped here: a card wider than its host gets a negative x.
QPointF defaultCardPlace(QSizeF host, QSizeF card) {
  return {(host.width() - card.width()) / 2, kHintTopGap};
}

QPointF passBannerPlace(QSizeF host, QSizeF banner, const QRectF& window) {
  const QPointF top = defaultCardPlace(host, banner);
  if (!window.intersects(QRectF(top, banner))) return top;
  const QPointF bottom(top.x(), host.height() - banner.height() - kHintTopGap);
  // A window that overlaps both places leaves the banner at the top.
  return window.intersects(QRectF(bottom, banner)) ? top : bottom;
}

// Works with y measured up from the host's bottom and flips it at the end. For a host 800 high and
// a card 60 high, y0 is 700, which flips back to 40 from the top. An offset of dy 50 gives 750, is
// clamped to 732 and lands 8 from the top.
QPointF placeCard(QSizeF host, QSizeF card, QPointF stored) {
  const double x0 = (host.width() - card.width()) / 2;
  const double y0 = host.height() - card.height() - kHintTopGap;
  // The upper bound is applied last, so it wins when the card does not fit: a card 320 wide in a
  // host 300 wide gets x = -28.
  const double x = std::min(std::max(x0 + stored.x(), kHintInset), host.width() - card.width() - kHintInset);
  const double y = std::min(std::max(y0 + stored.y(), kHintInset), host.height() - card.height() - kHintInset);
  return {x, upFromTop(y, host.height(), card.height())};
}

// Adds the whole movement since the drag began to the original corner, so clamping in one step
// does not shift later ones. Both points must use the same y-down axis as the origin.
QPointF draggedCard(QPointF origin, QPointF start, QPointF now, QSizeF host, QSizeF card) {
  const QPointF p = origin + (now - start);
  return {std::min(std::max(p.x(), kHintInset), host.width() - card.width() - kHintInset),
          std::min(std::max(p.y(), kHintInset), host.height() - card.height() - kHintInset)};
}

// The inverse of placeCard for places that keep the inset. With the default top at 40, a card at y
// 10 stores dy 30, which is upward.
QPointF storedOffsetFor(QPointF place, QSizeF host, QSizeF card) {
  const QPointF base = defaultCardPlace(host, card);
  return {place.x() - base.x(), base.y() - place.y()};
}

bool refreshInPlace(QSizeF oldKeys, QSizeF newKeys, double heardX, QSizeF oldHeard, QSizeF newHeard,
                    double barWidth) {
  if (oldKeys != newKeys) return false;
  if (newHeard.height() != oldHeard.height()) return false;
  // The width counts only up to kHeardMaxWidth, and 16 stay free at the bar's right end. With
  // heardX 20, the widest text needs a barWidth of at least 676.
  return std::min(newHeard.width(), kHeardMaxWidth) + heardX <= barWidth - 16;
}
