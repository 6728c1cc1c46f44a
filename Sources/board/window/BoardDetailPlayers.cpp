/*
 * Builds the player and talk widgets of a kesp page and hooks them into the page's slots. The
 * wording and the choice of what to show come ready-made from BoardPlayersTexts as plain structs,
 * and the code here turns them into widgets. A clip address is looked up in the project folder
 * first and on the board second, then given to a player that sits in a rounded frame.
 * TalkStoryboard shares one MomentPlayer among its rows and builds the rows again when the playing
 * moment changes, while HumanRecording keeps its rows and recolours them as its RecordingPlayer
 * moves. Both pause when hidden. Opening a video outside the page runs on a worker and comes back
 * to the main thread for hooks and messages.
 */
#include "board/window/BoardDetailPlayers.h"
#include "board/window/DetailLayouts.h"

#include "board/window/BoardDetailBlocks.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardWindow.h"
#include "platform/DesktopPlayer.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

using namespace BoardPlayersTexts;
using BoardDetailTexts::Block;
using BoardMarks::monoFont;
using DetailLayouts::stack;

namespace {

// A clip plays from the project's folder when it is there, else from the board.
std::optional<QUrl> clipAddress(BoardWindowModel& model, const QString& path) {
  if (const auto local = model.localFile(path)) return QUrl::fromLocalFile(*local);
  return model.fileURL(path, std::nullopt);
}

// The size limits and the caption travel inside the Picture, so the text code decides them and the
// blocks here just place the result.
QWidget* picture(BoardWindowModel& model, const Picture& pic, QWidget* parent) {
  return makeShotWithCaption(model, model.fileURL(pic.path, std::nullopt), pic.maxHeight, pic.maxPixels, pic.caption,
                             parent);
}

// A 1-point outline over a framed player, above its picture.
class Outline : public QWidget {
 public:
  Outline(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    // The outline covers the whole player, so without this attribute it would take the clicks
    // meant for the player under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(BC::line2), 1));
    p.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path, hence the half-point inset: in a 400 by 240 frame the
    // right edge runs at 399.5 and the stroke fills 399 to 400 instead of being cut in half.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  qreal radius_;
};

// A player clipped to rounded corners and outlined.
class RoundFrame : public QWidget {
 public:
  RoundFrame(QWidget* content, qreal radius, QWidget* parent)
      : QWidget(parent), content_(content), outline_(new Outline(radius, this)), radius_(radius) {
    // The frame becomes the content's Qt parent and so deletes it; callers create the player
    // without a parent and rely on this. The content is now stacked above the outline, which was
    // made earlier, so resizeEvent has to raise the outline again.
    content_->setParent(this);
  }

 protected:
  // The frame has no layout, so this is the one place where the content and the outline get their
  // geometry. The mask has to follow the size too, or the corners would stay cut for the old one.
  void resizeEvent(QResizeEvent*) override {
    content_->setGeometry(rect());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    // A mask works in whole pixels and leaves stepped corners. The outline uses the same radius
    // and is antialiased, so it runs over that edge.
    content_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    outline_->setGeometry(rect());
    outline_->raise();
  }

 private:
  QWidget* content_;
  Outline* outline_;
  qreal radius_;
};

// A RoundFrame has no layout to pass on a size hint from its content, so the height must be fixed
// here. The width expands with the space on offer up to maxWidth.
QWidget* framed(QWidget* content, int height, int maxWidth, qreal radius, QWidget* parent) {
  auto* frame = new RoundFrame(content, radius, parent);
  frame->setFixedHeight(height);
  frame->setMaximumWidth(maxWidth);
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return frame;
}

// "No frame": a dashed, rounded outline with the text in its middle.
class DashedBox : public QWidget {
 public:
  DashedBox(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(BC::line2), 1);
    // Dash lengths count in pen widths; with a pen of 1 this gives 3 points drawn and 3 left open.
    pen.setDashPattern({3, 3});
    p.setPen(pen);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setFont(Theme::font(12));
    p.setPen(QColor(Theme::faint));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

void openOutside(const QUrl& url) {
  // The hook is looked up at the moment of opening, so one that is set after the first use of
  // workspace() still counts. Without a hook nothing happens.
  if (BoardWindowController::hooks().openExternal) BoardWindowController::hooks().openExternal(url);
}

// A file of the kesp's video is opened only when it is a video: a path from
// a record must not make the desktop run a program.
bool playableFile(const QString& path) {
  const QFileInfo info(path);
  // isFile turns down folders and paths that don't exist. The type is worked out from the content
  // as well as the name, which can mean reading the disk, so open() calls this on its worker.
  return info.isFile() && QMimeDatabase().mimeTypeForFile(info).name().startsWith(QLatin1String("video/"));
}

}  // namespace

// --- Video moment ------------------------------------------------------------------------------

std::function<void(const QUrl&)>& MediaBlock::workspace() {
  // Made at the first call and shared by the whole process; assigning through the returned
  // reference replaces it for all callers. open() reads it inside onMain, so it should be set on
  // the main thread as well.
  static std::function<void(const QUrl&)> open = openOutside;
  return open;
}

QString MediaBlock::notMoved(double seconds) {
  return QStringLiteral("The video player opened the video at its start: it could not be moved to ") +
         mediaClock(seconds) + QStringLiteral(".");
}

// Three ways are tried in order: the desktop player at the moment, the workspace with the file,
// the workspace with the timed address. openVideo fills in the file or the address but not both,
// and with neither this ends without opening or telling anything.
void MediaBlock::open(const BMedia& media, std::function<void(const QString&)> tell) {
  // The worker may run after the page and its record are gone, so it works on its own copy and not
  // on the reference.
  const BMedia copy = media;
  platform::workPool().start([copy, tell = std::move(tell)] {
    // The file test runs only when there is a file path, and its answer decides whether openVideo
    // picks the file or falls back to the address.
    const OpenVideo what = openVideo(copy, copy.file && playableFile(*copy.file));
    if (what.file) {
      bool moved = false;
      // A false result means the desktop player did not take the file, and the code goes on to the
      // workspace below. When it did take it, the job is done even if the moment was missed;
      // `moved` then decides whether the person is told.
      if (platform::DesktopPlayer::shared().openAt(*what.file, copy.time, &moved)) {
        if (!moved && tell) platform::onMain([tell, text = notMoved(copy.time)] { tell(text); });
        return;
      }
      const QUrl file = QUrl::fromLocalFile(*what.file);
      // The hook is tested and called on the main thread, because it belongs to the board window
      // and may touch widgets.
      platform::onMain([file] { if (MediaBlock::workspace()) MediaBlock::workspace()(file); });
    } else if (what.address) {
      const QUrl address = *what.address;
      platform::onMain([address] { if (MediaBlock::workspace()) MediaBlock::workspace()(address); });
    }
  });
}

QWidget* makeMediaBlock(BoardWindowModel& model, const BNote& n, const BMedia& media, QWidget* parent) {
  const MediaFace f = mediaFace(n, media);
  auto* box = new QWidget(parent);
  QVBoxLayout* l = stack(box, 8, QMargins(0, 0, 0, 26));
  auto* head = DetailLayouts::row(10);
  head->addWidget((new DetailText(f.line, monoFont(12.5, QFont::Medium), Theme::ink, box))->selectable()->oneLine());
  // There is no button when the media has neither a file nor an address, since mediaFace leaves
  // the title empty then.
  if (f.openTitle) {
    const BMedia copy = media;
    const QPointer<QWidget> alive = box;
    // The answer can arrive long after the click, when the page has already changed. The model is
    // therefore reached only while the block still exists; both the test and the toast run on the
    // main thread, so the block can't be deleted between them.
    BoardWindowModel* toasts = &model;
    auto* open = new PenButton(
        *f.openTitle, PenButton::Style::plain, true, false,
        [copy, alive, toasts] {
          MediaBlock::open(copy, [alive, toasts](const QString& text) {
            if (alive) toasts->toast(text);
          });
        },
        box);
    open->setFixedSize(open->sizeHint());
    head->addWidget(open);
  }
  head->addStretch(1);
  l->addLayout(head);
  if (f.file) {
    auto* file = new DetailText(*f.file, monoFont(11), Theme::faint, box);
    file->selectable();
    // The line must not wrap, because the shortening below measures the path as a single line of
    // at most 680 points.
    file->setWordWrap(false);
    // The end of a long path stays in sight.
    file->setText(QFontMetrics(file->font()).elidedText(*f.file, Qt::ElideLeft, 680));
    l->addWidget(file);
  }
  for (const QString& line : f.moment)
    l->addWidget((new DetailText(line, monoFont(11.5), BC::code, box))->selectable());
  if (f.exactFrame) {
    l->addSpacing(4);
    l->addWidget(picture(model, *f.exactFrame, box));
  }
  if (f.sheet) {
    l->addSpacing(10);
    l->addWidget(picture(model, *f.sheet, box));
  }
  return box;
}

QWidget* makeFramedClip(BoardWindowModel& model, const QString& clip, bool autoplay, int height, int maxWidth,
                        QWidget* parent) {
  // With no address in either place the caller gets null and must be ready for it, as
  // makeClipBlock is.
  const auto url = clipAddress(model, clip);
  if (!url) return nullptr;
  // No parent is given here; the frame made on the next line takes the player over.
  auto* player = new ClipPlayer(*url, autoplay);
  return framed(player, height, maxWidth, 10, parent);
}

QWidget* makeClipBlock(BoardWindowModel& model, const BNote& n, const QString& clip, QWidget* parent) {
  const ClipFace f = clipFace(n);
  auto* box = new QWidget(parent);
  QVBoxLayout* l = stack(box, 6, QMargins(0, 0, 0, 26));
  // A clip without an address costs the block its player and nothing else: the caption and the
  // sheet of frames are still shown.
  if (QWidget* player = makeFramedClip(model, clip, true, 380, 680, box)) l->addWidget(player);
  l->addWidget(makeCaption(f.caption, box));
  if (f.sheet) {
    l->addSpacing(8);
    l->addWidget(picture(model, *f.sheet, box));
  }
  return box;
}

// --- Talk storyboard ----------------------------------------------------------------------------

TalkStoryboard::TalkStoryboard(BoardWindowModel& model, const BNote& n, bool simplified, QWidget* parent)
    : QWidget(parent), m_(model), n_(n), simplified_(simplified) {
  // Looked up once, when the storyboard is made. If it stays empty, the rows come out without play
  // buttons.
  if (n_->more->clip) recording_ = clipAddress(m_, *n_->more->clip);
  rows_ = stack(this, 0, QMargins(0, 0, 0, 26));
  // The rows are made again on the next turn of the loop: a stop when the
  // storyboard disappears comes while its windows are being taken down.
  connect(&mp_, &MomentPlayer::playingChanged, this, &TalkStoryboard::build, Qt::QueuedConnection);
  // A moment that played out stays in its row, paused at its end, with
  // "From the start" to play it again.
  build();
}

// Playing is cleared last, so by the time the rows are built again without a playing moment, the
// player is paused and has no stop point left over from the old one.
void TalkStoryboard::stop() {
  mp_.player()->pause();
  mp_.clearStop();
  mp_.setPlaying(std::nullopt);
}

void TalkStoryboard::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hidden widget does not halt its player, so the sound would go on after the page is left.
  stop();
}

// Throws away all rows and makes them anew from the record and from mp_.playing(). The rows hold
// no state of their own, so whatever must survive a rebuild has to live in the storyboard or in
// its player.
void TalkStoryboard::build() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // deleteLater waits for the event loop, and until then the old row is still a child of the
      // storyboard. Out of the layout but visible, it would be painted together with the new rows.
      w->hide();
      w->deleteLater();
    }
    // takeAt hands the layout item over to the caller. Deleting it does not delete its widget,
    // which is why the widget is dealt with separately; spacers have no widget and end here.
    delete item;
  }
  for (int i = 0; i < n_->more->moments.size(); ++i) {
    // The rule goes between moments and not before the first, so 3 moments get 2 rules, each
    // taking 18 + 1 + 18 = 37 points of height.
    if (i > 0) {
      rows_->addSpacing(18);
      auto* rule = new Box(QRect(0, 0, 1, 1), Theme::line, std::nullopt, 0, this);
      rule->setFixedHeight(1);
      rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      rows_->addWidget(rule);
      rows_->addSpacing(18);
    }
    rows_->addWidget(row(i, n_->more->moments[i]));
  }
}

// The left cell of a row that isn't playing. It has three forms: the moment's own frames, a faded
// frame of an earlier moment with a note, or the dashed box when no frame has a picture.
QWidget* TalkStoryboard::frames(int i, const BMoment& mo, QWidget* parent) {
  const FramesCell cell = framesCell(n_, i, mo);
  auto* box = new QWidget(parent);
  QVBoxLayout* l = stack(box, 8);
  if (!cell.own.isEmpty()) {
    auto* first = new Shot(m_, m_.fileURL(cell.own.first(), std::nullopt), 300, 960, box);
    first->maxWidth = 400;
    l->addWidget(first);
    if (cell.own.size() > 1) {
      auto* grid = new QGridLayout;
      grid->setSpacing(8);
      grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
      // The first frame is shown large above, so the small ones start at k = 1 and fill two
      // columns: k = 1 goes to row 0, column 0, k = 2 to row 0, column 1, and k = 3 to row 1,
      // column 0. Two shots of 196 and the gap of 8 make up the 400 of the cell.
      for (int k = 1; k < cell.own.size(); ++k) {
        auto* shot = new Shot(m_, m_.fileURL(cell.own[k], std::nullopt), 140, 480, box);
        shot->maxWidth = 196;
        shot->setFixedWidth(196);
        grid->addWidget(shot, (k - 1) / 2, (k - 1) % 2, Qt::AlignTop | Qt::AlignLeft);
      }
      l->addLayout(grid);
    }
  } else if (cell.same) {
    l->setSpacing(6);
    auto* shot = new Shot(m_, m_.fileURL(cell.same->first, std::nullopt), 110, 480, box);
    shot->maxWidth = 200;
    shot->setMaximumWidth(200);
    // The shot owns the effect and deletes it, so nothing has to be kept here.
    auto* faded = new QGraphicsOpacityEffect(shot);
    faded->setOpacity(0.75);
    shot->setGraphicsEffect(faded);
    l->addWidget(shot);
    // framesCell already counts this number from 1, as the row heads do, so it must not be raised
    // again.
    l->addWidget(new DetailText(kSameScreen + QString::number(cell.same->second), Theme::font(12), Theme::dim, box));
  } else {
    auto* none = new DashedBox(kNoFrame, box);
    none->setFixedSize(400, 90);
    l->addWidget(none);
  }
  return box;
}

QWidget* TalkStoryboard::row(int i, const BMoment& mo) {
  const StoryRow r = storyRow(n_, i, mo, simplified_);
  auto* box = new QWidget(this);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(22);
  auto* left = new QWidget(box);
  left->setFixedWidth(400);
  QVBoxLayout* ll = stack(left, 0);
  // When nothing is playing the optional is empty and equals no index, so all rows show their
  // frames. The playing row gets a new view on each build, but the player itself comes from mp_
  // and is not replaced with it.
  if (mp_.playing() == i) {
    auto* view = new PlayerView(mp_.player(), std::nullopt);
    auto* frame = framed(view, 240, 400, 10, left);
    frame->setFixedWidth(400);
    ll->addWidget(frame);
  } else {
    ll->addWidget(frames(i, mo, left));
  }
  line->addWidget(left, 0, Qt::AlignTop);
  auto* right = new QWidget(box);
  QVBoxLayout* rl = stack(right, 10);
  rl->addWidget(makeMonoHead(r.head, right));
  if (r.quote) {
    rl->addWidget((new DetailText(*r.quote, Theme::font(15), Theme::ink, right))->selectable());
  } else if (r.saidNothing) {
    QFont italic = Theme::font(14);
    italic.setItalic(true);
    rl->addWidget(new DetailText(kSaidNothing, italic, Theme::faint, right));
  }
  // Either list may be absent, and both are in the simplified form. The first holds marks or,
  // failing those, the things pointed at.
  for (const auto& list : {r.marks, r.did}) {
    if (!list) continue;
    auto* lines = new QWidget(right);
    QVBoxLayout* ls = stack(lines, 3);
    ls->addWidget(new DetailText(list->title, Theme::font(12, QFont::Medium), Theme::dim, lines));
    for (const QString& text : list->lines) ls->addWidget((new DetailText(text, monoFont(12), BC::code, lines))->selectable());
    rl->addWidget(lines);
  }
  if (recording_) {
    // The buttons live on after this call, so their actions get copies of the address and the
    // times and not the reference to the moment.
    const QUrl url = *recording_;
    const double from = mo.t;
    const double to = mo.end;
    auto* buttons = DetailLayouts::row(8);
    buttons->setContentsMargins(0, 2, 0, 0);
    // This helper refers to local variables and must not outlive the call; what the button keeps
    // is the action moved into it.
    const auto add = [&](const QString& title, std::function<void()> act, const QString& tip) {
      auto* b = new PenButton(title, PenButton::Style::plain, true, false, std::move(act), right);
      b->setFixedSize(b->sizeHint());
      if (!tip.isEmpty()) b->setToolTip(tip);
      buttons->addWidget(b);
    };
    QPointer<TalkStoryboard> self(this);
    // These actions run inside a click of a button that the next build removes. That is fine
    // because the rebuild is queued and the button goes by deleteLater, so the click ends before
    // the button does.
    if (mp_.playing() == i) {
      add(kStop, [self] { if (self) self->stop(); }, {});
      add(kFromStart, [self, i, url, from, to] { if (self) self->mp_.play(i, url, from, to); }, {});
    } else {
      add(kPlay, [self, i, url, from, to] { if (self) self->mp_.play(i, url, from, to); }, r.playTip);
    }
    buttons->addStretch(1);
    rl->addLayout(buttons);
  }
  line->addWidget(right, 1, Qt::AlignTop);
  return box;
}

QWidget* makeTalkFrames(BoardWindowModel& model, const BNote& n, bool simplified, QWidget* parent) {
  if (!n->more->moments.isEmpty()) return new TalkStoryboard(model, n, simplified, parent);
  if (n->more->frames.isEmpty()) return nullptr;
  auto* box = new QWidget(parent);
  QVBoxLayout* l = stack(box, 22, QMargins(0, 0, 0, 26));
  for (int k = 0; k < n->more->frames.size(); ++k) {
    const BFrame& f = n->more->frames[k];
    auto* frame = new QWidget(box);
    QVBoxLayout* fl = stack(frame, 6);
    fl->addWidget(makeMonoHead(frameHead(n, f, k, simplified), frame));
    // A frame may lack a picture, words or both, and its head is shown all the same, so the
    // numbering has no gaps.
    if (f.shot) fl->addWidget(new Shot(model, model.fileURL(*f.shot, std::nullopt), 420, 1600, frame));
    // Trimming serves the test alone: blank words add no line, while real ones are shown as
    // recorded.
    if (!f.said.trimmed().isEmpty()) fl->addWidget((new DetailText(f.said, Theme::font(14), BC::ink2, frame))->selectable());
    l->addWidget(frame);
  }
  return box;
}

// --- Recording with chapters ----------------------------------------------------------------------

namespace {

// A chapter's thumbnail: the picture fitted in 84 × 48 with its number on a
// badge; a click opens it in the zoom view.
class ChapterThumb : public QWidget {
 public:
  ChapterThumb(BoardWindowModel& model, const BNote& n, const QString& path, int number, QWidget* parent)
      : QWidget(parent), m_(model), n_(n), url_(model.fileURL(path, std::nullopt)), number_(number) {
    setFixedSize(84, 48);
    image_.max = 320;
    image_.fill = false;
    image_.span = 0.45;
    image_.setUrl(url_);
    // The picture can arrive after the first paint, so a change in the loader asks for another
    // one.
    connect(&image_.loader(), &ImageLoader::changed, this, [this] { update(); });
  }
  // Set from ChapterRowView::setActive. It is a plain field, so whoever changes it must call
  // update() as well.
  bool active = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    // The rounded clip is meant for the picture alone. Restoring before the border keeps the
    // border's smooth edge from being cut by it.
    p.save();
    p.setClipPath(shape);
    image_.paintInto(p, QRectF(rect()));
    p.restore();
    p.setPen(QPen(QColor(active ? Theme::accent : BC::line2), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QFont badgeFont = monoFont(9.5, QFont::Bold);
    const QString text = QString::number(number_);
    const QFontMetricsF fm(badgeFont);
    // The badge grows with its number: 4 points are free on each side of the text, so two digits
    // need no special case.
    const QRectF badge(3, 3, fm.horizontalAdvance(text) + 8, fm.height() + 2);
    QColor fill = active ? QColor(Theme::accent) : QColor(Theme::ink);
    if (!active) fill.setAlphaF(0.75f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(badge, 3.5, 3.5);
    p.setFont(badgeFont);
    p.setPen(QColor(Theme::onAccent));
    p.drawText(badge, Qt::AlignCenter, text);
  }
  // Left unaccepted, the press would go on to the chapter row, and a click on the picture would
  // play the recording as well as open the zoom view.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Letting go outside the thumbnail cancels the click.
    if (rect().contains(event->position().toPoint())) m_.openZoom(url_, n_);
  }

 private:
  BoardWindowModel& m_;
  BNote n_;
  std::optional<QUrl> url_;
  int number_;
  RemoteImage image_;
};

// One row of the chapter list; a click plays the recording from its start.
class ChapterRowView : public Control {
 public:
  ChapterRowView(BoardWindowModel& model, const BNote& n, const ChapterRow& r, int i, std::function<void()> play,
                 QWidget* parent)
      : Control(parent), row_(r) {
    onClick = std::move(play);
    setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(10);
    if (r.thumb) {
      thumb_ = new ChapterThumb(model, n, *r.thumb, i + 1, this);
      thumb_->setToolTip(r.tip);
      line->addWidget(thumb_, 0, Qt::AlignVCenter);
    }
    auto* texts = new QWidget(this);
    // Clicks on the words fall through to the row, which plays the chapter. The attribute covers
    // the labels inside too, so none of them can react to the mouse.
    texts->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* col = new QVBoxLayout(texts);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    time_ = new DetailText(r.time, monoFont(11, QFont::Medium), Theme::dim, texts);
    time_->setWordWrap(false);
    first->addWidget(time_);
    if (r.label) {
      auto* label = new DetailText(*r.label, Theme::font(12), Theme::faint, texts);
      // A moment's label is the marked text and can be of any length, so it is held to one line. A
      // frame's label is one of the short names from whyName.
      if (r.moment) label->oneLine();
      first->addWidget(label, 1);
    } else {
      first->addStretch(1);
    }
    col->addLayout(first);
    if (r.quote) {
      auto* quote = new DetailText(*r.quote, Theme::font(13.5), Theme::ink, texts);
      // Leaves room for two lines and 4 points more, rounded up so that the second line isn't
      // shaved: a line spacing of 18.2 gives 36.4 + 4 = 40.4, so 41.
      quote->setMaximumHeight(static_cast<int>(std::ceil(QFontMetricsF(quote->font()).lineSpacing() * 2 + 4)));
      col->addWidget(quote);
    } else if (r.placeholder) {
      col->addWidget(new DetailText(*r.placeholder, Theme::font(13), Theme::dim, texts));
    }
    line->addWidget(texts, 1);
  }

  bool active() const { return active_; }
  void setActive(bool on) {
    // Rows made from bare frames never light up. An unchanged state returns early, which spares
    // repaints, since follow() calls this for all rows whenever the player changes.
    if (on == active_ || !row_.moment) return;
    active_ = on;
    time_->color = on ? Theme::accent : Theme::dim;
    time_->update();
    if (thumb_) {
      thumb_->active = on;
      thumb_->update();
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The active fill goes before the hover fill, so the playing chapter looks the same with the
    // pointer over it.
    if (active_) p.setBrush(QColor(Theme::field));
    else if (hovering()) p.setBrush(QColor(Theme::hover));
    else p.setBrush(Qt::NoBrush);
    QColor outline = Theme::accent;
    outline.setAlphaF(0.35f);
    p.setPen(active_ ? QPen(outline, 1) : Qt::NoPen);
    p.drawRoundedRect(box, 8, 8);
  }

 private:
  ChapterRow row_;
  ChapterThumb* thumb_ = nullptr;
  DetailText* time_ = nullptr;
  bool active_ = false;
};

}  // namespace

// The view is given the address here, but loading is left to showEvent. The chapter list is left
// out when the record has neither moments nor frames.
HumanRecording::HumanRecording(BoardWindowModel& model, const BNote& n, const QUrl& clipURL, bool hasTalk,
                               QWidget* parent)
    : QWidget(parent), m_(model), n_(n), clipURL_(clipURL) {
  QVBoxLayout* l = stack(this, 14, QMargins(0, 0, 0, 26));
  auto* player = new QWidget(this);
  QVBoxLayout* pl = stack(player, 6);
  view_ = new PlayerView(rp_.player(), clipURL_);
  pl->addWidget(framed(view_, 400, 720, 10, player));
  pl->addWidget(makeCaption(recordingCaption(hasTalk), player));
  l->addWidget(player);
  if (const auto list = chapters(n_)) {
    auto* box = new QWidget(this);
    box->setMaximumWidth(720);
    QVBoxLayout* cl = stack(box, 6);
    auto* heading = new DetailText(list->first, monoFont(11, QFont::Medium), Theme::faint, box);
    heading->setContentsMargins(2, 0, 2, 0);
    cl->addWidget(heading);
    QPointer<HumanRecording> self(this);
    for (int i = 0; i < list->second.size(); ++i) {
      const double t = list->second[i].t;
      auto* r = new ChapterRowView(m_, n_, list->second[i], i, [self, t] { if (self) self->rp_.seekAndPlay(t); }, box);
      cl->addWidget(r);
      // Kept in the order of the chapters, because follow() takes the row's place in this list as
      // the index of its moment.
      rows_ << r;
    }
    l->addWidget(box);
  }
  connect(&rp_, &RecordingPlayer::changed, this, &HumanRecording::follow);
}

// An unchanged address returns at once, so a refresh of the page doesn't disturb a recording that
// is playing.
void HumanRecording::setClipURL(const QUrl& url) {
  if (url == clipURL_) return;
  clipURL_ = url;
  view_->setPlayer(rp_.player(), clipURL_);
  // While hidden, remembering the address is enough: showEvent loads whatever clipURL_ holds by
  // then.
  if (isVisible()) rp_.load(clipURL_);
}

QList<bool> HumanRecording::active() const {
  QList<bool> on;
  // The list is typed as plain widgets because ChapterRowView is private to this source file. The
  // cast holds as long as the constructor adds nothing else to rows_.
  for (QWidget* r : rows_) on << static_cast<ChapterRowView*>(r)->active();
  return on;
}

void HumanRecording::follow() {
  // Without moments the rows stand for frames, which have no span of time to be active in. With
  // moments chapters() makes one row for each, so row i and moment i belong together.
  if (n_->more->moments.isEmpty()) return;
  for (int i = 0; i < rows_.size(); ++i)
    static_cast<ChapterRowView*>(rows_[i])->setActive(isActive(n_->more->moments, i, rp_.started(), rp_.currentTime()));
}

void HumanRecording::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  rp_.load(clipURL_);
}

void HumanRecording::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  rp_.player()->pause();
}

// --- The page's slots -------------------------------------------------------------------------------

void installPlayerBlocks() { installPlayerBlocks(DetailSlots::shared()); }

// Fills the table the page builds its blocks from. A builder returns null when the record has
// nothing for it, so users of these slots have to expect null.
void installPlayerBlocks(DetailSlots& ds) {
  ds.blocks[Block::media] = [](BoardWindowModel& m, const BNote& n, QWidget* parent) -> QWidget* {
    return n->more->media ? makeMediaBlock(m, n, *n->more->media, parent) : nullptr;
  };
  ds.blocks[Block::talkFrames] = [](BoardWindowModel& m, const BNote& n, QWidget* parent) {
    return makeTalkFrames(m, n, false, parent);
  };
  ds.blocks[Block::clip] = [](BoardWindowModel& m, const BNote& n, QWidget* parent) -> QWidget* {
    return n->more->clip ? makeClipBlock(m, n, *n->more->clip, parent) : nullptr;
  };
  // The same builder as for the talk block, but simplified: shorter heads, and no lists of marks
  // or actions.
  ds.keyframes = [](BoardWindowModel& m, const BNote& n, QWidget* parent) { return makeTalkFrames(m, n, true, parent); };
  ds.recording = [](BoardWindowModel& m, const BNote& n, QWidget* parent) -> QWidget* {
    // Both a missing clip and a clip without an address end in null, so HumanRecording can count
    // on a real address.
    const auto url = n->more->clip ? clipAddress(m, *n->more->clip) : std::nullopt;
    if (!url) return nullptr;
    return new HumanRecording(m, n, *url, hasVoice(n), parent);
  };
  // The For-you clip: the player alone, waiting for the person to start it.
  ds.clip = [](BoardWindowModel& m, const BNote&, const QString& clip, QWidget* parent) {
    return makeFramedClip(m, clip, false, 380, 680, parent);
  };
  ds.clipBlock = [](BoardWindowModel& m, const BNote& n, const QString& clip, QWidget* parent) {
    return makeClipBlock(m, n, clip, parent);
  };
  ds.openVideo = [](BoardWindowModel&, const BNote& n) {
    // No `tell` is passed, so from this slot a player that missed the moment goes unmentioned.
    if (n->more->media) MediaBlock::open(*n->more->media);
  };
}
