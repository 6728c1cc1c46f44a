#pragma once

// The page of one kesp in the board window, shown in place of the list while
// the model's `open` names a kesp it holds: a header bar (the list it came
// from, its number, its place among the rows with steps to its neighbours,
// For you / For agent, "Add capture", the copy button of a Todo kesp, the
// details toggle), the main column with the editable title and description
// and the blocks of the chosen view, and the side panel with the kesp's
// facts and files. The page keeps no kesp state of its own: every render
// reads the model, every action is a model operation.

#include "board/window/BoardDetailBlocks.h"
#include "board/window/BoardDetailEdit.h"
#include "board/window/BoardDetailTexts.h"
#include "board/window/BoardWindowModel.h"

#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <optional>

class DetailActionArea;
class DetailProps;
class PanelToggle;
class PenButton;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class RegionBlock;
class Seg;
class StepButton;

// A text field that grows downwards with its text, framed while it has the
// keyboard focus. Return in a one-line field (the title) ends the editing.
class DetailField : public QTextEdit {
  Q_OBJECT

 public:
  DetailField(const QFont& font, Theme::DynamicColor color, qreal lineGap, QMargins inset, bool submitOnReturn,
              QWidget* parent = nullptr);
  // Shows `text` unless it already does (the cursor stays put then).
  void showText(const QString& text);
  QString text() const { return toPlainText(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void focusChanged(bool in);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyLook();
  void fit();
  Theme::DynamicColor color_;
  qreal lineGap_;
  QMargins inset_;
  bool submitOnReturn_;
};

// The main column: the banner, the title and the description, and the
// blocks of the chosen view, in the order `BoardDetailTexts::mainBlocks` gives.
class DetailMain : public QWidget {
  Q_OBJECT

 public:
  DetailMain(BoardWindowModel& model, const DetailActions& actions, QWidget* parent = nullptr);
  // The kesp and the view of this render; the fields follow by the editing
  // rules and the blocks are built again when either changed.
  void render(const BNote& n, bool agentView);
  // Drops the blocks, players included, until the next render builds them.
  void close();

  DetailField* titleField() const { return title_; }
  DetailField* descField() const { return desc_; }
  const DetailEdit& edit() const { return edit_; }
  // The blocks placed now, in order (the fields included).
  const QList<BoardDetailTexts::Block>& placed() const { return placed_; }
  RegionBlock* region() const { return region_; }

 private:
  void build();
  void focusMoved(std::optional<DetailEdit::Field> to);
  QWidget* makeBlock(const BoardDetailTexts::BlockSpec& spec, QWidget* parent);

  BoardWindowModel& m_;
  const DetailActions& actions_;
  std::optional<BNote> n_;
  bool agentView_ = false;
  bool closed_ = false;
  std::optional<qint64> dismissing_;
  DetailEdit edit_;
  QVBoxLayout* above_;
  DetailField* title_;
  DetailField* desc_;
  QVBoxLayout* below_;
  QList<BoardDetailTexts::Block> placed_;
  QPointer<RegionBlock> region_;
  bool regionExpanded_ = false;
};

// The kesp's facts and files, under the properties of the side panel.
class DetailFacts : public QWidget {
  Q_OBJECT

 public:
  DetailFacts(BoardWindowModel& model, const DetailActions& actions, QWidget* parent = nullptr);
  void render(const BNote& n, bool agentView, const std::optional<QString>& batch);
  const BoardDetailTexts::Facts& facts() const { return facts_; }
  // Opens a file of the kesp as a click on its name does.
  void openFile(const QString& path);

 private:
  BoardWindowModel& m_;
  const DetailActions& actions_;
  std::optional<BNote> n_;
  BoardDetailTexts::Facts facts_;
  QVBoxLayout* rows_;
};

// The header bar: 46 points high with a rule at its foot.
class DetailHeader : public QWidget {
  Q_OBJECT

 public:
  DetailHeader(BoardWindowModel& model, const DetailActions& actions, QWidget* parent = nullptr);
  void render(const BNote& n);

  QString listName() const;
  QString number() const;
  // "2 / 3", empty when the kesp is not among the rows.
  QString positionText() const;
  StepButton* previous() const { return previous_; }
  StepButton* next() const { return next_; }
  Seg* viewSwitch() const { return seg_; }
  PenButton* copyButton() const { return copy_; }
  PanelToggle* toggle() const { return toggle_; }
  QWidget* addCapture() const { return add_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BoardWindowModel& m_;
  const DetailActions& actions_;
  std::optional<BNote> n_;
  QHBoxLayout* row_;
  QWidget* list_;
  QLabel* number_;
  QLabel* position_;
  StepButton* previous_;
  StepButton* next_;
  Seg* seg_;
  QWidget* add_;
  PenButton* copy_ = nullptr;
  std::optional<qint64> copyFor_;
  PanelToggle* toggle_;
};

class BoardDetail : public QWidget {
  Q_OBJECT

 public:
  explicit BoardDetail(BoardWindowModel& model, QWidget* parent = nullptr);

  // Set by the window's owner: what the page asks of the application.
  DetailActions actions;

  // The kesp shown, when the model holds the open one.
  std::optional<BNote> kesp() const;
  DetailHeader* header() const { return header_; }
  DetailMain* main() const { return main_; }
  DetailFacts* facts() const { return facts_; }
  DetailProps* props() const { return props_; }
  DetailActionArea* actionArea() const { return actionArea_; }
  QScrollArea* scroll() const { return scroll_; }
  QScrollArea* side() const { return side_; }
  BoardDetailTexts::ColumnGeometry geometry() const { return geometry_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void sync();
  void place();
  BoardWindowModel& m_;
  DetailHeader* header_;
  QScrollArea* scroll_;
  QWidget* host_;
  DetailMain* main_;
  QScrollArea* side_;
  DetailFacts* facts_;
  DetailProps* props_;
  DetailActionArea* actionArea_;
  BoardDetailTexts::ColumnGeometry geometry_;
  std::optional<int> detailTop_;
};
