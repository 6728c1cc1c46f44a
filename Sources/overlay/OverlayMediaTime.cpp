// The media-time box: over a video under the pointer, the moment the kesp
// will be about, so that the person sees which frame it names.
#include "media/MediaInfo.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayView.h"
#include "records/BoardRecords.h"
#include "ui/Style.h"
#include "ui/StyleControls.h"

#include <QLabel>

#include <algorithm>

namespace {

constexpr double kMediaTimeInset = 12;  // inside the video's top-left corner
constexpr double kMediaTimeEdge = 8;    // kept inside the panel
constexpr double kMediaTimePad = 12;    // the label's room left and right

QFont mediaTimeMono(qreal size, QFont::Weight weight) {
  QFont f = Theme::monospacedFont(size, weight);
  if (f.family().isEmpty()) f = QFont(QStringLiteral("Menlo"), -1, weight);
  f.setPointSizeF(size);
  return f;
}

// The colour and the text go in with one two-argument call, so a percent sign followed by a digit
// in the text is not taken for a placeholder. The pre setting keeps the double spaces that
// separate the parts.
QString mediaTimeSpan(const QString& text, const QFont& font, const QColor& colour) {
  return QStringLiteral("<span style=\"font-family:'%1';font-size:%2pt;font-weight:%3;color:%4;white-space:pre\">%5</span>")
      .arg(font.family())
      .arg(font.pointSizeF())
      .arg(font.weight())
      .arg(colour.name(QColor::HexArgb), text.toHtmlEscaped());
}

}  // namespace

// The result is relative to the panel. With a panel at 0,0 that is 1920 wide and a box 200 wide, a
// video at left -40 gives -28, raised to 8; one at left 1900 gives 1912, pulled back to 1712. The
// far-edge limit is applied last, so it wins when the panel is too small for both.
QPointF mediaTimeOrigin(const QRectF& video, const QRectF& panel, double boxWidth) {
  double x = std::max(video.left() - panel.left() + kMediaTimeInset, kMediaTimeEdge);
  x = std::min(x, panel.width() - boxWidth - kMediaTimeEdge);
  double y = std::max(video.top() - panel.top() + kMediaTimeInset, kMediaTimeEdge);
  y = std::min(y, panel.height() - kMediaTimeHeight - kMediaTimeEdge);
  return {x, y};
}

void Overlay::showMediaTime(const MediaInfo& info, const QRectF& window) {
  const QRectF place = info.rect.value_or(window);
  OverlayView* view = nullptr;
  for (const auto& p : panels) {
    if (p && p->displayFrame().intersects(place)) {
      view = p;
      break;
    }
  }
  // A place that meets no panel still gets its box, on the first panel that exists.
  if (!view)
    for (const auto& p : panels)
      if (p) {
        view = p;
        break;
      }
  if (!view) return;
  // deleteLater frees the old box only once control is back in the event loop; hidden and without
  // its name, it is neither seen nor found again until then.
  for (QWidget* old : view->findChildren<QWidget*>(QString::fromLatin1(kMediaTimeId), Qt::FindDirectChildrenOnly)) {
    old->hide();
    old->setObjectName(QString());
    old->deleteLater();
  }

  // Plain digits: the desktop's monospaced fonts have no pause sign.
  QString html = mediaTimeSpan(mediaClock(info.time), mediaTimeMono(13, QFont::Medium),
                               Theme::ink.color());
  if (info.frame)
    html += mediaTimeSpan(QStringLiteral("  frame ") + QString::number(*info.frame), mediaTimeMono(11.5, QFont::Normal),
                          Theme::dim.color());
  const QFont plain = Theme::font(12);
  html += QStringLiteral("<span style=\"font-size:%1pt;color:%2;white-space:pre\">%3</span>")
              .arg(plain.pointSizeF())
              .arg(Theme::dim.color().name(QColor::HexArgb), QStringLiteral("  the kesp is about this moment"));

  auto* box = new Box(QRect(), Theme::card, Theme::accent, 8, view);
  box->setObjectName(QString::fromLatin1(kMediaTimeId));
  auto* label = new QLabel(box);
  label->setTextFormat(Qt::RichText);
  label->setText(html);
  label->setFont(plain);
  // Text and font must be set by now, since the box's width is taken from the label's fitted size.
  label->adjustSize();
  label->move(static_cast<int>(kMediaTimePad), static_cast<int>((kMediaTimeHeight - label->height()) / 2));
  const double width = label->width() + 2 * kMediaTimePad;
  const QPointF at = mediaTimeOrigin(place, view->displayFrame(), width);
  box->setGeometry(QRectF(at, QSizeF(width, kMediaTimeHeight)).toAlignedRect());
  // A child added to a parent that is already shown stays hidden until told otherwise.
  box->setVisible(!passThrough);
  box->raise();
}
