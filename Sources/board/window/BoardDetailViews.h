#pragma once

// The kesp page's small shared views: a card with an optional accent strip,
// a caption, a small monospaced heading, the square step button, the details
// toggle, a text link, a hover button with a drawn symbol, and `Shot`, the
// page's one picture view.

#include "board/window/BoardImages.h"
#include "board/window/BoardWindowModel.h"
#include "ui/StyleControls.h"

#include <QLabel>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

// A rounded card; its content stacks from the top, padded 14 by 12.
class DetailCard : public QWidget {
  Q_OBJECT

 public:
  explicit DetailCard(std::optional<Theme::DynamicColor> accent = std::nullopt, QWidget* parent = nullptr);
  QVBoxLayout* content() const { return content_; }
  const std::optional<Theme::DynamicColor> accent;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* content_;
};

// A wrapping text label in a font and a colour that follows the appearance.
class DetailText : public QLabel {
  Q_OBJECT

 public:
  DetailText(const QString& text, const QFont& font, Theme::DynamicColor color, QWidget* parent = nullptr);
  Theme::DynamicColor color;
  // Lets the text be selected and copied.
  DetailText* selectable();
  // One line, cut at the tail with an ellipsis when it does not fit.
  DetailText* oneLine();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool oneLine_ = false;
  QString full_;
};

// A selectable text that wraps to the width it gets, breaking inside a word
// where a word is wider than the line (a raw context value such as a video's
// record): it is never cut off. Its height follows its width.
class BreakingText : public QTextEdit {
  Q_OBJECT

 public:
  BreakingText(const QString& text, const QFont& font, Theme::DynamicColor color, QWidget* parent = nullptr);
  Theme::DynamicColor color;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// Captions under pictures: 12 points, faint.
DetailText* makeCaption(const QString& text, QWidget* parent = nullptr);
// Headings of keyframes, proofs and comments: the text in capitals,
// monospaced 10.5 medium, dimmed, on one line.
DetailText* makeMonoHead(const QString& text, QWidget* parent = nullptr);

// The header's ↑ and ↓: 26 x 24 points.
class StepButton : public Control {
  Q_OBJECT

 public:
  StepButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
  const QString title;
  QString axTitle() const override { return title; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The details toggle: the side-panel symbol in 30 x 24 points.
class PanelToggle : public Control {
  Q_OBJECT

 public:
  explicit PanelToggle(std::function<void()> action, QWidget* parent = nullptr);
  bool on() const { return on_; }
  void setOn(bool on);
  QString axTitle() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
};

// A text in the accent colour, underlined under the pointer; a click acts.
class LinkText : public Control {
  Q_OBJECT

 public:
  LinkText(const QString& text, const QFont& font, std::function<void()> action, QWidget* parent = nullptr);
  const QString text;
  QString axTitle() const override { return text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font_;
};

// A drawn symbol of the page's hover buttons.
enum class DetailSymbol { viewfinder, plus, trash };

// A hover button: a drawn symbol beside a text, padded, on a rounded fill
// while hovered. The look of each use is given by `Look`.
class HoverButton : public Control {
  Q_OBJECT

 public:
  struct Look {
    QFont font;
    qreal padH = 8;
    qreal height = 24;
    qreal radius = 6;
    qreal gap = 4;
    Theme::DynamicColor rest;
    Theme::DynamicColor hover;
    std::optional<Theme::DynamicColor> fillRest;
    std::optional<Theme::DynamicColor> fillHover;
    qreal fillHoverAlpha = 1;
    std::optional<Theme::DynamicColor> outline;
  };
  // The header's "Add capture", the captures block's "Add capture" and a
  // capture's "Remove".
  static Look headerLook();
  static Look blockLook();
  static Look removeLook();

  HoverButton(DetailSymbol symbol, const QString& text, Look look, std::function<void()> action,
              QWidget* parent = nullptr);
  const QString text;
  QString axTitle() const override { return text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DetailSymbol symbol_;
  Look look_;
};

// One picture of a kesp at a bounded size, in a rounded, outlined frame; a
// click opens the board's zoom view on it. Its height follows the width it
// gets and the picture's proportions, up to `maxHeight`.
class Shot : public QWidget {
  Q_OBJECT

 public:
  Shot(BoardWindowModel& model, const std::optional<QUrl>& url, qreal maxHeight, std::optional<int> maxPixels,
       QWidget* parent = nullptr);
  // The widest the picture may stand (none: as wide as offered).
  std::optional<qreal> maxWidth;
  const std::optional<QUrl>& url() const { return url_; }
  // Where the picture stands in a view of `width`.
  QRectF pictureRect(qreal width) const;
  bool hasPicture() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
  BoardWindowModel& m_;
  std::optional<QUrl> url_;
  qreal maxHeight_;
  std::unique_ptr<RemoteImage> image_;
};

// A picture with its caption under it, 6 points apart.
QWidget* makeShotWithCaption(BoardWindowModel& model, const std::optional<QUrl>& url, qreal maxHeight, int maxPixels,
                             const QString& caption, QWidget* parent = nullptr);
