/*
 * Turns a kesp and the model's state into the widgets of the page's main column. The picture,
 * region and capture blocks first ask a text helper what there is to show and then lay that out;
 * several makers return null when there is nothing, so a caller has to test the result before
 * placing it. Apart from RegionBlock, which rebuilds its body when toggled, a block stays as it
 * was built: its buttons call the model or the given actions, and a new state shows when the block
 * is made again. Click handlers hold the model by reference, so it must outlive the widgets.
 */
#include "board/window/BoardDetailBlocks.h"
#include "board/window/DetailLayouts.h"

#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace BoardDetailTexts;
using BoardMarks::monoFont;

// One object for the whole process, made on the first call and handed out by reference, so a maker
// registered anywhere is seen by the blocks here. Makers are looked up while a block is built; one
// registered later does not appear in blocks that already stand.
DetailSlots& DetailSlots::shared() {
  static DetailSlots one;
  return one;
}

using DetailLayouts::row;
using DetailLayouts::stack;

namespace {

// Resolves the board path to an address first; the picture's own limits and caption travel with
// it, so callers choose sizes by filling the Picture.
QWidget* picture(BoardWindowModel& model, const Picture& pic, QWidget* parent) {
  return makeShotWithCaption(model, model.fileURL(pic.path, std::nullopt), pic.maxHeight, pic.maxPixels, pic.caption,
                             parent);
}

}  // namespace

// The returned box owns the block, so the block may be created under the outer parent first and is
// deleted together with its margin. Callers must place the returned box, not the block they passed
// in.
QWidget* withSpaceBelow(QWidget* block, int bottom, QWidget* parent) {
  auto* box = new QWidget(parent);
  stack(box, 0, QMargins(0, 0, 0, bottom))->addWidget(block);
  block->setParent(box);
  return box;
}

// Does nothing when no project is open or when the page was given no attachCapture handler, so the
// button may be shown in either case.
void addCaptureTo(BoardWindowModel& model, const BNote& n, const DetailActions& actions) {
  const auto project = model.projectId();
  if (!project || !actions.attachCapture) return;
  actions.attachCapture(*project, n->id, n.titleText());
}

// --- Suggested banner --------------------------------------------------------------------

QWidget* makeBanner(BoardWindowModel& model, const BNote& n, QWidget* parent) {
  auto* card = new DetailCard(Theme::purple, parent);
  QVBoxLayout* c = card->content();
  auto* head = row(8);
  auto* mark = new BMarkView(card);
  mark->setMark(BMark::status(QStringLiteral("suggested")));
  mark->setFixedSize(14, 14);
  head->addWidget(mark);
  auto* title = new DetailText(kBannerTitle, Theme::font(13, QFont::DemiBold), Theme::purple, card);
  title->setWordWrap(false);
  head->addWidget(title);
  head->addStretch(1);
  c->addLayout(head);
  c->addSpacing(6);
  c->addWidget(new DetailText(kBannerText, Theme::font(13), BC::ink2, card));
  c->addSpacing(12);
  auto* actions = row(8);
  const qint64 id = n->id;
  // The banner has two action rows, and the model's dismissing id decides which one is built. Its
  // buttons write to the model and never swap the rows here, so the other row appears with the
  // next build of the banner.
  if (model.dismissing() == id) {
    // The reason field: Return or "Dismiss" sends it, "Cancel" closes it.
    auto* reason = new QLineEdit(card);
    reason->setPlaceholderText(QStringLiteral("Why is it not a problem?"));
    reason->setFont(Theme::font(13));
    reason->setMinimumWidth(260);
    QPointer<QLineEdit> field(reason);
    // Return and the Dismiss button share this handler. It reads the field at the moment of
    // sending, through a QPointer, so a field that is already gone gives an empty reason instead
    // of a dangling pointer.
    const auto send = [&model, id, field] { model.dismiss(id, field ? field->text() : QString()); };
    QObject::connect(reason, &QLineEdit::returnPressed, card, send);
    actions->addWidget(reason, 1);
    actions->addWidget(new PenButton(QStringLiteral("Dismiss"), PenButton::Style::bad, false, false, send, card));
    actions->addWidget(new PenButton(QStringLiteral("Cancel"), PenButton::Style::plain, false, false,
                                     [&model] { model.clearDismissing(); }, card));
  } else {
    auto* approve = new PenButton(QStringLiteral("Approve"), PenButton::Style::primary, false, false,
                                  [&model, id] { model.approve(id); }, card);
    approve->setToolTip(QStringLiteral("Make it a Todo for the agents"));
    auto* dismiss = new PenButton(QStringLiteral("Dismiss"), PenButton::Style::plain, false, false,
                                  [&model, id] { model.setDismissing(id); }, card);
    dismiss->setToolTip(QStringLiteral("Not a problem: canceled with your reason"));
    actions->addWidget(approve);
    actions->addWidget(dismiss);
    actions->addStretch(1);
  }
  c->addLayout(actions);
  return withSpaceBelow(card, 22, parent);
}

// --- Pictures ------------------------------------------------------------------------------

QWidget* makeAgentShots(BoardWindowModel& model, const BNote& n, QWidget* parent) {
  // The note about a missing screenshot takes precedence: when noScreenshot is set, the pictures
  // are not laid out at all. With neither pictures nor that flag the result is null.
  const AgentShots s = agentShots(n);
  if (s.pictures.isEmpty() && !s.noScreenshot) return nullptr;
  auto* box = new QWidget(parent);
  if (s.noScreenshot) {
    QVBoxLayout* l = stack(box, 0, QMargins(0, 0, 0, 26));
    l->addWidget(new DetailText(kNoScreenshot, Theme::font(12, QFont::Medium), Theme::dim, box));
    l->addSpacing(30);
    l->addWidget(new DetailText(kNoScreenshotBody, Theme::font(13), Theme::dim, box));
    return box;
  }
  // The first picture's height limit sets the gap for the whole stack: a limit of 380 gives 6
  // between pictures, a limit of 520 or more gives 14.
  QVBoxLayout* l = stack(box, s.pictures.first().maxHeight < 520 ? 6 : 14, QMargins(0, 0, 0, 26));
  for (const Picture& p : s.pictures) l->addWidget(picture(model, p, box));
  return box;
}

QWidget* makeHumanShots(BoardWindowModel& model, const BNote& n, QWidget* parent) {
  const DetailSlots& ds = DetailSlots::shared();
  // The recording address: the clip in the project's folder, else on the board.
  bool recordingAddress = false;
  // Only whether an address exists matters here, not which one. The local file is asked for first,
  // and the board's address is looked up only if that fails.
  if (n->more->clip) recordingAddress = model.localFile(*n->more->clip) || model.fileURL(n->more->clip, std::nullopt);
  HumanShots h = humanShots(n, recordingAddress);
  // A registered recording view replaces the whole block, so the media line, pictures and clip
  // section below are not built beside it.
  if (h.recording && ds.recording) return ds.recording(model, n, parent);
  if (h.recording || (h.talkFrames && !ds.keyframes)) {
    // Without the talk's own views the kesp shows as one without a talk.
    BNote plain = n;
    // The frames and moments are cleared on the copy, and humanShots then decides again from the
    // start. Changing single flags in h instead would leave its other fields, such as the media
    // line, describing a talk that is not shown.
    BNoteMore& more = plain.edit().more.edit();
    more.frames.clear();
    more.moments.clear();
    h = humanShots(plain, recordingAddress);
  }
  auto* box = new QWidget(parent);
  QVBoxLayout* outer = stack(box, 0);
  auto* pictures = new QWidget(box);
  QVBoxLayout* l = stack(pictures, 6, QMargins(0, 0, 0, 26));
  if (h.mediaLine) {
    auto* line = row(10);
    auto* text = (new DetailText(*h.mediaLine, Theme::font(13, QFont::Medium), Theme::ink, pictures))->oneLine();
    line->addWidget(text, 1);
    // Opening the video at its moment comes with the video blocks.
    if (h.openTitle && ds.openVideo) {
      // The handler runs long after this function has returned, so it keeps its own kesp value
      // rather than the reference n.
      const BNote kesp = n;
      auto* open = new PenButton(*h.openTitle, PenButton::Style::plain, true, false,
                                 [&model, kesp] {
                                   // The slot is read again on the click because it may have been
                                   // emptied since the button was built, and calling an empty
                                   // std::function throws.
                                   if (DetailSlots::shared().openVideo) DetailSlots::shared().openVideo(model, kesp);
                                 },
                                 pictures);
      open->setFixedSize(open->sizeHint());
      line->addWidget(open);
    }
    l->addLayout(line);
    l->addSpacing(4);
  }
  // Calling ds.keyframes without a test relies on the step above: when that maker is absent,
  // humanShots has been run again on a kesp without frames and must not ask for talkFrames.
  if (h.talkFrames) {
    if (QWidget* frames = ds.keyframes(model, n, pictures)) l->addWidget(frames);
  } else if (h.picture) {
    l->addWidget(picture(model, *h.picture, pictures));
  } else if (h.noPicture) {
    l->addWidget(new DetailText(kWithoutPicture, Theme::font(13), Theme::dim, pictures));
  }
  outer->addWidget(pictures);
  // The caption and the frame sheet belong to the player's section. If no clip maker is
  // registered, all three are left out; if the maker returns null, the caption and sheet still
  // appear.
  if (h.clip && ds.clip && n->more->clip) {
    auto* clip = new QWidget(box);
    QVBoxLayout* c = stack(clip, 6, QMargins(0, 0, 0, 26));
    if (QWidget* player = ds.clip(model, n, *n->more->clip, clip)) c->addWidget(player);
    c->addWidget(makeCaption(h.clipCaption, clip));
    if (h.clipSheet) {
      c->addSpacing(8);
      c->addWidget(new DetailText(kClipFrames, monoFont(11, QFont::Medium), Theme::faint, clip));
      c->addSpacing(-2);
      c->addWidget(new Shot(model, model.fileURL(h.clipSheet->path, std::nullopt), h.clipSheet->maxHeight,
                            h.clipSheet->maxPixels, clip));
    }
    outer->addWidget(clip);
  }
  return box;
}

// --- Region and context --------------------------------------------------------------------

RegionBlock::RegionBlock(const QStringList& items, bool expanded, QWidget* parent)
    : QWidget(parent), face_(regionFace(items)), expanded_(expanded) {
  // Without a face the block is an empty widget of height zero, and body_ and toggle_ stay null.
  // Every later step that uses them depends on setExpanded returning early in this state.
  if (!face_) {
    setFixedHeight(0);
    return;
  }
  auto* card = new DetailCard(std::nullopt, this);
  stack(this, 0, QMargins(0, 0, 0, 18))->addWidget(card);
  QVBoxLayout* c = card->content();
  auto* head = row(8);
  head->addWidget(new DetailText(kRegionTitle, Theme::font(12.5, QFont::DemiBold), Theme::ink, card));
  if (!face_->counts.isEmpty())
    head->addWidget((new DetailText(face_->counts, Theme::font(12), Theme::faint, card))->oneLine(), 1);
  else
    head->addStretch(1);
  head->addSpacing(8);
  toggle_ = new LinkText(expanded_ ? kHide : kShow, Theme::font(12, QFont::Medium), [this] { setExpanded(!expanded_); },
                         card);
  head->addWidget(toggle_);
  c->addLayout(head);
  auto* body = new QWidget(card);
  body_ = stack(body, 0);
  c->addWidget(body);
  build();
}

void RegionBlock::setExpanded(bool on) {
  if (!face_) return;
  expanded_ = on;
  // The toggle's width follows its word, so a new one takes its place.
  LinkText* old = toggle_;
  toggle_ = new LinkText(expanded_ ? kHide : kShow, Theme::font(12, QFont::Medium), [this] { setExpanded(!expanded_); },
                         old->parentWidget());
  // The toggle sits in the head row, a layout nested inside the card's own, so the search has to
  // be recursive. replaceWidget hands back the old layout item, which now belongs to the caller
  // and must be deleted.
  if (auto* layout = old->parentWidget()->layout()) {
    if (QLayoutItem* replaced = layout->replaceWidget(old, toggle_, Qt::FindChildrenRecursively)) delete replaced;
  }
  // This call normally comes from the old toggle's own click handler, so deleting it at once would
  // destroy the object whose code is still running. It is hidden now and deleted when control is
  // back in the event loop.
  old->hide();
  old->deleteLater();
  // A child created under a parent that is already visible starts out hidden.
  toggle_->show();
  build();
}

void RegionBlock::build() {
  // takeAt gives up the layout item but not its widget, which is still a child of the body, so
  // both have to be released. Spacing items have no widget and need only the second step.
  while (QLayoutItem* item = body_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  QWidget* owner = body_->parentWidget();
  if (!expanded_) {
    if (!face_->preview.isEmpty()) {
      body_->addSpacing(4);
      auto* preview = new DetailText(face_->preview, Theme::font(12.5), Theme::dim, owner);
      // Limits the preview to two lines. The extra 1 makes up for the cut to a whole number: a
      // line spacing of 16.4 gives 33.8, cut to 33, which still holds the 32.8 that two lines
      // need.
      preview->setMaximumHeight(static_cast<int>(QFontMetricsF(preview->font()).lineSpacing() * 2 + 1));
      body_->addWidget(preview);
    }
    return;
  }
  body_->addSpacing(8);
  bool first = true;
  for (const auto& [title, items] : face_->sections) {
    // The gap goes between groups, so the first one does not get it on top of the spacing of 8
    // above.
    if (!first) body_->addSpacing(10);
    first = false;
    auto* group = new QWidget(owner);
    QVBoxLayout* g = stack(group, 3);
    g->addWidget(new DetailText(title, Theme::font(11, QFont::DemiBold), Theme::faint, group));
    for (const QString& item : items)
      g->addWidget((new DetailText(QStringLiteral("\u2022 ") + item, Theme::font(12.5), BC::ink2, group))->selectable());
    body_->addWidget(group);
  }
}

// Always returns a card, even for an empty list of lines, when the title stands alone; the caller
// decides whether the block is wanted.
QWidget* makeInfoBlock(const QString& title, const QStringList& lines, QWidget* parent) {
  auto* card = new DetailCard(std::nullopt, parent);
  QVBoxLayout* c = card->content();
  c->addWidget(new DetailText(title, Theme::font(12, QFont::Medium), Theme::dim, card));
  c->addSpacing(4);
  for (const QString& line : lines) {
    auto* text = (new DetailText(line, monoFont(12), BC::code, card))->selectable();
    text->setWordWrap(true);
    c->addWidget(text);
  }
  return withSpaceBelow(card, 12, parent);
}

// --- Pasted pictures and attached captures ----------------------------------------------------

QWidget* makePastedShots(BoardWindowModel& model, const BNote& n, QWidget* parent) {
  const QList<Picture> pictures = pastedPictures(n);
  if (pictures.isEmpty()) return nullptr;
  auto* box = new QWidget(parent);
  QVBoxLayout* l = stack(box, 14, QMargins(0, 0, 0, 26));
  for (const Picture& p : pictures) l->addWidget(picture(model, p, box));
  return box;
}

namespace {

// The count beside "Attached captures", on a capsule.
class CountPill : public QWidget {
 public:
  CountPill(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    const QFontMetricsF fm(monoFont(11, QFont::Medium));
    // The size is measured with the font that paintEvent uses, and the two must stay the same or
    // the count is clipped. Rounding goes up: a text 20.3 wide plus 12 of padding gives 33.
    setFixedSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text_) + 12)), static_cast<int>(std::ceil(fm.height() + 2)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(BC::side));
    // A radius of half the height turns the short sides into half circles, whatever the font's
    // height is.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setFont(monoFont(11, QFont::Medium));
    p.setPen(QColor(Theme::dim));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

// The "#1" chip of a capture.
class CaptureChip : public QWidget {
 public:
  CaptureChip(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    const QFontMetricsF fm(monoFont(11, QFont::DemiBold));
    // Measured in the same DemiBold font that paintEvent draws with; a change to one has to be
    // made to the other.
    setFixedSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text_) + 12)), static_cast<int>(std::ceil(fm.height() + 4)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::accent;
    fill.setAlphaF(0.12f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    p.setFont(monoFont(11, QFont::DemiBold));
    p.setPen(QColor(Theme::accent));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

// A capture's card: a rounded rectangle, padded 12.
class CaptureCard : public QWidget {
 public:
  explicit CaptureCard(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the centre of the 1-wide outline inside the widget. At a width of
    // 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200, so no side is cut off.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, QColor(Theme::card));
    p.strokePath(shape, QPen(QColor(Theme::line), 1));
  }
};

QWidget* makeCaptureCard(BoardWindowModel& model, const BNote& n, const CaptureFace& face, QWidget* parent) {
  auto* card = new CaptureCard(parent);
  QVBoxLayout* c = stack(card, 8, QMargins(12, 12, 12, 12));
  auto* head = row(8);
  head->addWidget(new CaptureChip(face.chip, card));
  if (!face.ago.isEmpty()) {
    auto* ago = new DetailText(face.ago, Theme::font(11.5), Theme::faint, card);
    ago->setWordWrap(false);
    head->addWidget(ago);
  }
  // Either the place text or a stretch takes the free width of the row. One of them must be there
  // to keep the remove button at the right edge.
  if (!face.place.isEmpty()) {
    auto* dot = new DetailText(QStringLiteral("\u00b7"), Theme::font(11.5), Theme::faint, card);
    dot->setWordWrap(false);
    head->addWidget(dot);
    head->addWidget((new DetailText(face.place, monoFont(11), Theme::dim, card))->oneLine(), 1);
  } else {
    head->addStretch(1);
  }
  head->addSpacing(8);
  // The id and uid are copied into the handler, since n and face are references that need not live
  // until the click.
  const qint64 id = n->id;
  const QString uid = face.uid;
  auto* remove = new HoverButton(DetailSymbol::trash, kRemove, HoverButton::removeLook(),
                                 [&model, id, uid] { model.removeCapture(id, uid); }, card);
  remove->setToolTip(kRemoveTip);
  head->addWidget(remove);
  c->addLayout(head);
  if (face.text) c->addWidget(new DetailText(*face.text, Theme::font(13.5), Theme::ink, card));
  if (face.picture)
    c->addWidget(new Shot(model, model.fileURL(face.picture->path, std::nullopt), face.picture->maxHeight,
                          face.picture->maxPixels, card));
  if (!face.pasted.isEmpty()) {
    auto* strip = row(8);
    strip->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (const Picture& p : face.pasted) {
      auto* shot = new Shot(model, model.fileURL(p.path, std::nullopt), p.maxHeight, p.maxPixels, card);
      // The limit is given twice: to the Shot, through its own field, and to the layout, through
      // the widget's maximum width, so the stretch factor below cannot widen it past 320.
      shot->maxWidth = 320;
      shot->setMaximumWidth(320);
      strip->addWidget(shot, 1);
    }
    c->addLayout(strip);
  }
  // The clip is left out when no clipBlock maker is registered or when the maker returns null.
  if (face.clip && DetailSlots::shared().clipBlock) {
    if (QWidget* clip = DetailSlots::shared().clipBlock(model, n, *face.clip, card)) c->addWidget(clip);
  }
  return card;
}

}  // namespace

QWidget* makeCapturesBlock(BoardWindowModel& model, const BNote& n, const DetailActions& actions, QWidget* parent) {
  if (n->more->captures.isEmpty()) return nullptr;
  auto* box = new QWidget(parent);
  QVBoxLayout* l = stack(box, 10, QMargins(0, 0, 0, 22));
  auto* head = row(8);
  auto* title = new DetailText(kAttachedCaptures, Theme::font(13, QFont::DemiBold), Theme::dim, box);
  title->setWordWrap(false);
  head->addWidget(title);
  head->addWidget(new CountPill(QString::number(n->more->captures.size()), box));
  head->addStretch(1);
  // The button's handler keeps copies of the kesp and the actions, because both parameters are
  // references that may be gone by the time of the click.
  const BNote kesp = n;
  head->addWidget(new HoverButton(DetailSymbol::plus, kAddCapture, HoverButton::blockLook(),
                                  [&model, kesp, actions] { addCaptureTo(model, kesp, actions); }, box));
  l->addLayout(head);
  // One time is taken for all cards, so the ages in the list are measured from the same moment.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < n->more->captures.size(); ++i)
    l->addWidget(makeCaptureCard(model, n, captureFace(n->more->captures[i], i, now), box));
  return box;
}
