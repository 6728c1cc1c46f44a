#pragma once

// The blocks of the kesp page's main column, each built from the model and
// the kesp value: the suggested banner, the pictures For you and For agent,
// the region summary, the raw-context cards, the pasted pictures and the
// attached captures. What each shows comes from `BoardDetailTexts`; these
// only lay it out.
//
// Blocks that come with other features (the Ready-to-check bar, proofs,
// the agent's text, the video moment, keyframes, clips, the recording and
// the activity) hang their views in `DetailSlots`: a block whose maker is
// not there is simply not placed.

#include "board/window/BoardDetailTexts.h"
#include "board/window/BoardDetailViews.h"
#include "board/window/BoardWindowModel.h"

#include <QWidget>

#include <functional>
#include <map>

class QVBoxLayout;

struct DetailSlots {
  using Maker = std::function<QWidget*(BoardWindowModel& model, const BNote& n, QWidget* parent)>;
  // The views of whole blocks of the main column, by block.
  std::map<BoardDetailTexts::Block, Maker> blocks;
  // The For-you recording with its chapters, for a kesp with a talk whose
  // clip can be played; and the talk's keyframes in their simplified form.
  Maker recording;
  Maker keyframes;
  // A clip player for a clip path of the kesp (the For-you clip section and
  // a capture's clip).
  std::function<QWidget*(BoardWindowModel& model, const BNote& n, const QString& clip, QWidget* parent)> clip;
  // A capture's clip with its caption.
  std::function<QWidget*(BoardWindowModel& model, const BNote& n, const QString& clip, QWidget* parent)> clipBlock;
  // Opens the kesp's video at its moment ("Open at …" of the video line).
  std::function<void(BoardWindowModel& model, const BNote& n)> openVideo;

  static DetailSlots& shared();
};

// What the page does outside the board: start a capture attached to a kesp
// (project id, kesp number, title) and open an address on the desktop.
struct DetailActions {
  std::function<void(const QString& project, qint64 id, const QString& title)> attachCapture;
  std::function<void(const QUrl& url)> openExternal;
};

// "Add capture": with the current project, a capture attached to this kesp.
void addCaptureTo(BoardWindowModel& model, const BNote& n, const DetailActions& actions);

QWidget* makeBanner(BoardWindowModel& model, const BNote& n, QWidget* parent);
QWidget* makeAgentShots(BoardWindowModel& model, const BNote& n, QWidget* parent);
QWidget* makeHumanShots(BoardWindowModel& model, const BNote& n, QWidget* parent);
QWidget* makeInfoBlock(const QString& title, const QStringList& lines, QWidget* parent);
QWidget* makePastedShots(BoardWindowModel& model, const BNote& n, QWidget* parent);
QWidget* makeCapturesBlock(BoardWindowModel& model, const BNote& n, const DetailActions& actions, QWidget* parent);

// What a dragged region holds: the counts, a preview, and on demand every
// item by kind. Shows nothing when the summary keeps no item.
class RegionBlock : public QWidget {
  Q_OBJECT

 public:
  RegionBlock(const QStringList& items, bool expanded, QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  void setExpanded(bool on);
  const std::optional<BoardDetailTexts::RegionFace>& face() const { return face_; }
  LinkText* toggle() const { return toggle_; }

 private:
  void build();
  std::optional<BoardDetailTexts::RegionFace> face_;
  bool expanded_;
  QVBoxLayout* body_ = nullptr;
  LinkText* toggle_ = nullptr;
};

// A block with `bottom` points of space under it.
QWidget* withSpaceBelow(QWidget* block, int bottom, QWidget* parent);
