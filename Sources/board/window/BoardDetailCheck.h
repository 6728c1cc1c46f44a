#pragma once

// The kesp page's blocks for checking an agent's work: the Ready-to-check
// bar (`CheckBar`) with its three decisions, the agent's proofs with their
// verdicts (`ProofBlock`), and the text the agent gets (`AgentText`). What
// each shows is `BoardDetailReview`'s; every action is a model operation.

#include "board/window/BoardDetailReview.h"
#include "board/window/BoardDetailTexts.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardWindowModel.h"
#include "ui/StyleControls.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>

class PenButton;
class DetailText;

// A chip painted from its look: the verdict pill, a tag or owner chip.
class ChipView : public QWidget {
  Q_OBJECT

 public:
  ChipView(const ChipLook& look, QWidget* parent = nullptr);
  const ChipLook& look() const { return look_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChipLook look_;
};

// Two parts side by side when both fit the width, else the second under the
// first, both at their natural size.
class WrapRow : public QWidget {
  Q_OBJECT

 public:
  WrapRow(QWidget* first, QWidget* second, int gap, QWidget* parent = nullptr);
  bool wrapped() const { return wrapped_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool wraps(int width) const;
  QWidget* first_;
  QWidget* second_;
  int gap_;
  bool wrapped_ = false;
};

class CheckBar : public QWidget {
  Q_OBJECT

 public:
  CheckBar(BoardWindowModel& model, const BNote& n, QWidget* parent = nullptr);
  const BoardDetailReview::CheckFace& face() const { return face_; }
  PenButton* copyButton() const { return copy_; }
  PenButton* worksButton() const { return works_; }
  PenButton* brokenButton() const { return broken_; }
  WrapRow* actionLine() const { return line_; }
  // The before-and-after card, when the latest proof has a screenshot and
  // the board's own model is there to load it.
  QWidget* compare() const { return compare_; }

 private:
  BoardDetailReview::CheckFace face_;
  PenButton* copy_;
  PenButton* works_;
  PenButton* broken_;
  WrapRow* line_;
  QWidget* compare_ = nullptr;
};

class ProofBlock : public QWidget {
  Q_OBJECT

 public:
  ProofBlock(BoardWindowModel& model, const BNote& n, const BoardDetailReview::ProofFace& face,
             QWidget* parent = nullptr);
  const BoardDetailReview::ProofFace& face() const { return face_; }

 private:
  BoardDetailReview::ProofFace face_;
};

// The state of the agent's text, kept beside the page's blocks so that the
// text stays while the blocks are built again for a changed kesp.
class AgentTextMemory : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  static AgentTextMemory* of(QWidget* holder);
  std::optional<QString> text;
  QString forKey;
  void reset() {
    text.reset();
    forKey.clear();
  }

 signals:
  void changed();
};

class AgentText : public QWidget {
  Q_OBJECT

 public:
  AgentText(BoardWindowModel& model, const BNote& n, AgentTextMemory* memory, QWidget* parent = nullptr);
  QString shown() const;

 private:
  void display(const AgentTextMemory& memory);
  QLabel* box_;
};

// The blocks of this file and of the activity, by the main column's block
// kind; nothing for the kinds they do not make.
QWidget* makeReviewBlock(BoardDetailTexts::Block kind, BoardWindowModel& model, const BNote& n, QWidget* parent);
