#pragma once

// One card of the board layout: where its parts lie for a width, and its
// paint from the card's face. Pure of any widget, so the column, the drag
// image and the tests draw the same card.

#include "board/window/BoardMarksChips.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsMainTexts.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QStringList>

#include <utility>

using BoardMainTexts::CardFace;

// Where each part of a card lies, in the card's own coordinates.
struct CardLayout {
  QRectF number, prio, cancel, title, chips, tag, area, thumb, meta, actions, approve, dismiss, reason, reasonSend,
      reasonCancel;
  qreal height = 0;
  // The title as broken into lines for the card's width (at most two).
  QStringList titleLines;
};
inline constexpr qreal kColumnWidth = 304;
inline constexpr qreal kCardWidth = kColumnWidth - 16;
inline constexpr qreal kThumbHeight = 86;
// What a card's height depends on besides its title: the parts it shows.
// A tag's or an area's text changes a chip's width, never its height.
struct CardShape {
  bool tag = false;
  bool area = false;
  bool thumb = false;
  bool suggested = false;
  bool operator==(const CardShape&) const = default;
};
CardShape cardShape(const CardFace& face);
// The same, read from the kesp without making its face.
CardShape cardShape(const BNote& n);

// A card title's lines by text and width. Breaking the title into lines is
// the dearest part of a card, and a column sizes and paints its cards again
// on every scroll step while the titles stay the same. The lines hold for
// the font they were laid out in: another title font empties the cache.
// A column sizes every card but paints few: for sizing only the number of
// lines is kept, and the lines themselves for the cards laid out to paint.
class CardTitles {
 public:
  QStringList lines(const QString& title, qreal width);
  // While set, a title not broken yet is not broken now: its lines are
  // guessed from its length (one line, or two past the width), for a card
  // far from what a column shows, measured later.
  bool guessing = false;
  // While set, a title measured now keeps its lines for the paint that
  // follows: a card laid out near what its column shows is painted next,
  // and breaking its title again there doubled the text work of each new
  // card a search's result or an open brings on screen.
  bool keepLines = false;
  // A column's layout begins: the title font is read now, and the cards it
  // only guesses take it from here rather than each reading it again.
  void startPass();
  // Lets go of every title measured so far: a closed window's columns keep
  // nothing for kesps they no longer hold.
  void forget();

 private:
  // Drops what was kept for another title font.
  void follow(const QFont& font);
  // How many lines `lines` gives, at most two.
  int lineCount(const QString& title, qreal width);
  // The count `lineCount` guesses for a title of this many characters.
  int guessedLineCount(qsizetype titleLength, qreal width);
  // The height of a card of this shape whose title takes `lines` lines.
  int heightOfLines(int lines, const CardShape& shape, qreal width);
  QFont font_;
  bool fontRead_ = false;  // font_ was read by startPass
  qreal averageChar_ = 0;
  QHash<std::pair<QString, qreal>, QStringList> lines_;
  // A count is kept by one 64-bit mix of the title's hash, its length and
  // the width rather than by its text: a column counts every card's lines,
  // and a copy of each title would cost as much as the kesps' own texts.
  // Two titles would have to agree in all 64 bits to share a count.
  static quint64 countKey(const QString& title, qreal width);
  QHash<quint64, quint8> counts_;
  // Card heights by shape, line count and width (`cardHeight`).
  QHash<std::pair<int, qreal>, int> heights_;
  friend int cardHeight(const QString& title, const CardShape& shape, qreal width, CardTitles& titles);
  friend int guessedCardHeight(qsizetype titleLength, const CardShape& shape, qreal width, CardTitles& titles);
};

// `dismissing`: the card shows the reason field in place of its buttons.
// `titles`, when given, keeps the title's lines from one call to the next.
CardLayout layoutCard(const CardFace& face, qreal width, bool dismissing, CardTitles* titles = nullptr);
// The height `layoutCard` gives a card that is not dismissing, from its
// title and shape alone: a column sizes thousands of cards without making
// their faces, and each shape and line count is laid out once.
int cardHeight(const QString& title, const CardShape& shape, qreal width, CardTitles& titles);
// The height `cardHeight` guesses for a card far from what its column shows,
// from its title's length alone: the title itself is not made, nor looked up
// among those measured, for each of a column's thousands of cards.
int guessedCardHeight(qsizetype titleLength, const CardShape& shape, qreal width, CardTitles& titles);

// The card's paint, from its face and layout; `thumb` is the picture once loaded.
struct CardPaint {
  bool hover = false;
  bool selected = false;
  bool spotlight = false;
  qreal spotPhase = 0;  // the spotlight ring's pulse, 0 (resting) to 1
  bool dismissing = false;
  qint64 priority = 0;
  const QImage* thumb = nullptr;
};
void paintCard(QPainter& p, const QRectF& rect, const CardFace& face, const CardLayout& layout, const CardPaint& how);
// The card's frame (the selection's glow, the shadow, the fill and the
// border) painted as shapes, and the same drawn from pictures kept in the
// pixmap cache, which a card only translated on the screen uses.
void paintCardFrame(QPainter& p, const QRectF& card, bool hover, bool selected);
void drawCardFrame(QPainter& p, const QRectF& card, bool hover, bool selected);
