#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// What the hint bar says and where it goes, without a window: the key
// legend for each state of the overlay, the level meter with the heard
// words, the buttons, and the card's place on its screen.

// One run of the legend in one look.
struct HintRun {
  enum class Look { plain, key, description, alert, alertKey, dot, meterOn, meterOff, heard, quiet };
  QString text;
  Look look = Look::plain;
  friend bool operator==(const HintRun&, const HintRun&) = default;
};
using HintLine = std::vector<HintRun>;
QString plainText(const HintLine& line);

// The names of the keys as the legend shows them.
struct HintKeys {
  QString tapKeys;               // what starts a kesp: "tap Ctrl", or the kesp shortcut's label
  QString finishKeys;            // what finishes a recording: "Ctrl+R / tap Ctrl"
  std::optional<QString> draw;   // the draw modifier's symbol; none when drawing is off
};
// `tapKeyLabel`: the tap key's label when the tap key is on. `kespShortcut`
// and `recordShortcut`: the bound shortcuts' labels (absent: the default
// applies; empty: the user cleared it). `drawSymbol`: "Shift", "Ctrl", "Super" or none.
HintKeys hintKeys(const std::optional<QString>& tapKeyLabel, const std::optional<QString>& kespShortcut,
                  const std::optional<QString>& recordShortcut, const std::optional<QString>& drawSymbol);

// The overlay's state as the legend reads it.
struct HintState {
  std::optional<double> rec;  // seconds recorded; none when not recording
  bool keysHidden = false;
  bool confirmDiscard = false;
  bool escHint = false;
};
// A recording stops by itself after this long; the legend counts down the last 30 s.
constexpr int kRecordingLimitSeconds = 600;
constexpr int kCountdownSeconds = 30;
HintLine keysLine(const HintState& state, const HintKeys& keys);

// The microphone's level (−1 starting, 0 to 5) as five meter glyphs, then the
// heard words or what to do.
HintLine hearLine(int level, const QString& words);

// The Finish button's title for the tap key's setting.
QString finishButtonTitle(const QString& tapKeySetting);

// The bar's buttons, in order.
struct HintButton {
  QString title;
  bool primary = false;
  enum class Act { cancel, finish, discard, extra, keys, record, fold } act = Act::cancel;
  friend bool operator==(const HintButton&, const HintButton&) = default;
};
std::vector<HintButton> hintButtons(bool live, bool keysHidden, bool confirmDiscard, bool canRecord,
                                    const std::optional<QString>& extraLiveTitle, const QString& finishTitle);

// The card's top-left corner in its host (y down): centred, 40 points below
// the top, moved by the stored offset (dy positive upward), kept 8 points
// inside the host.
constexpr double kHintTopGap = 40;
constexpr double kHintInset = 8;
QPointF placeCard(QSizeF host, QSizeF card, QPointF storedOffset);
// The card's default place without the stored offset (y down).
QPointF defaultCardPlace(QSizeF host, QSizeF card);
// Where a dragged card goes: its origin moved by the drag, kept 8 points inside.
QPointF draggedCard(QPointF origin, QPointF start, QPointF now, QSizeF host, QSizeF card);
// The offset to store for a card at `place` (y down), dy positive upward.
QPointF storedOffsetFor(QPointF place, QSizeF host, QSizeF card);

// Where the pass-through banner goes in its host (y down): centred 40 points
// below the top, or as far above the bottom when the pointed window's frame
// `window` (host coordinates) lies under the top place. Kept off the window,
// the banner never shows in a picture of it.
QPointF passBannerPlace(QSizeF host, QSizeF banner, const QRectF& window);

// Whether the labels can be rewritten in place or the bar must be rebuilt:
// the legend changed size, or the heard words no longer fit.
constexpr double kHeardMaxWidth = 640;
bool refreshInPlace(QSizeF oldKeys, QSizeF newKeys, double heardX, QSizeF oldHeard, QSizeF newHeard,
                    double barWidth);
