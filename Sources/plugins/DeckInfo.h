#pragma once

#include "kesp/Picked.h"
#include "plugins/DeckWords.h"

#include <QImage>
#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A filmstrip thumbnail: its slide number, frame on the screen, and words
// relative to that frame.
struct DeckThumb {
  int n = 0;
  QRectF frame;
  std::vector<DeckWord> words;
};

// The slide deck under the pointer: which deck and slide, the slide's title,
// texts and speaker notes, and the text the user pointed at. A value: every
// step works on its own copy. Rectangles of `words` and `boxes` are relative
// to `canvas` and mean nothing without it.
struct DeckInfo {
  QString source;
  std::optional<QString> file;
  std::optional<QString> url;
  std::optional<QString> presentationId;
  std::optional<QString> name;
  std::optional<int> slide;
  std::optional<int> slides;
  std::optional<QString> slideId;
  std::optional<QString> title;
  std::optional<QString> notes;
  QStringList texts;
  QString via;
  std::optional<QRectF> canvas;  // global top-left points
  std::vector<DeckWord> words;
  std::vector<DeckBlock> boxes;
  std::vector<DeckThumb> thumbs;
  std::optional<QJsonObject> shape;

  // "Roadmap slide 3 of 12", "Keynote slide 3", "Roadmap slide id.p7".
  QString at() const;
  // The kesp's "deck" object.
  QJsonObject dict() const;
  // The text block under a screen point, or none.
  std::optional<QString> pointedText(QPointF at) const;
  // The texts of the blocks that meet a screen rectangle, in block order.
  QStringList textIn(const QRectF& rect) const;
  // Stores the words and derives `texts` and `title` from their blocks.
  void setWords(std::vector<DeckWord> words);
  // Finds the current slide by comparing the screen's canvas with the
  // thumbnails, when the reader did not know it.
  void matchCurrent(const QImage& image, const QRectF& imageFrame);
  // Reads the slide's words from the screen when the reader found none.
  void readWords(const QImage& image, const QRectF& imageFrame);
  // A copy whose shape is the text the user pointed at or dragged around.
  DeckInfo withShape(const Picked& pick) const;
};

// The 24 × 18 grey picture that stands for a slide when slides are compared.
std::optional<QByteArray> deckSignature(const QImage& picture);
// The lower-cased pieces of a text between characters that are not letters,
// marks or numbers.
QSet<QString> deckTokens(const QString& text);
// The part of a text before its first line end.
QString deckFirstLine(const QString& text);
