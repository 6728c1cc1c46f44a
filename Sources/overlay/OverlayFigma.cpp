/*
 * Turns what is known about a design-tool window into a small panel of text and buttons on the
 * overlay. showFigma picks the overlay view, gathers the facts into a FigmaPanelInput, lets
 * figmaPanelModel choose wording, buttons and offset, then builds the widgets and places them with
 * figmaPanelFrame. No variable holds the finished panel: it is a direct child of its view and is
 * found again by its object name, which is how hideFigma and the close button reach it. A new
 * panel therefore needs the old one hidden and renamed first, which showFigma does through
 * hideFigma.
 */
#include "overlay/OverlayFigma.h"

#include "keys/TapKey.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayView.h"
#include "platform/Defaults.h"
#include "plugins/FigmaPluginInstaller.h"
#include "plugins/FigmaRef.h"
#include "ui/Style.h"
#include "ui/StyleControls.h"

#include <QLabel>
#include <QPointer>

namespace {

constexpr double kFigmaEdge = 8;
constexpr double kFigmaInset = 12;
constexpr double kFigmaGap = 10;
constexpr double kFigmaCloseGap = 6;

const Theme::DynamicColor& figmaToneColor(FigmaRun::Tone tone) {
  switch (tone) {
    case FigmaRun::Tone::accent: return Theme::accent;
    case FigmaRun::Tone::dim: return Theme::dim;
    case FigmaRun::Tone::ink: break;
  }
  return Theme::ink;
}

QString figmaRunsHtml(const std::vector<FigmaRun>& runs) {
  QString html;
  for (const FigmaRun& r : runs) {
    const QColor c = figmaToneColor(r.tone);
    // The pre white space keeps the double spaces that open some runs, which rich text would
    // otherwise collapse. Escaping keeps a layer name such as "<b>" as plain text, and since the
    // text goes in with the last arg call, a "%1" inside it is not taken for a placeholder.
    html += QStringLiteral("<span style=\"font-size:%1pt;font-weight:%2;color:%3;white-space:pre\">%4</span>")
                .arg(r.size)
                .arg(r.semibold ? 600 : 400)
                .arg(c.name(QColor::HexArgb), r.text.toHtmlEscaped());
  }
  return html;
}

}  // namespace

// The first case that holds wins: live layers, then a linked node, then the enable offer, then the
// open-in-app offer, then the plain hint. With liveCount 3 and a node both given, the text speaks
// of the 3 layers and the node is not mentioned.
FigmaPanelModel figmaPanelModel(const FigmaPanelInput& in) {
  using Tone = FigmaRun::Tone;
  FigmaPanelModel m;
  const bool live = in.liveCount >= 1;
  if (live) {
    m.runs = {{QStringLiteral("Figma live "), 13, true, Tone::accent},
              {QStringLiteral("\u00B7 %1 layers").arg(in.liveCount), 12.5, false, Tone::ink},
              {QStringLiteral("  hover or click any layer on the canvas"), 12, false, Tone::dim}};
  } else if (in.node) {
    // A name "Header" with node "12:3" reads "Header (12:3)"; without a name the id stands alone.
    m.runs = {{QStringLiteral("Figma layer "), 13, false, Tone::dim},
              {in.name ? *in.name + QStringLiteral(" (") + *in.node + u')' : *in.node, 13, true, Tone::ink},
              {in.desktopEnable ? QStringLiteral("  selected")
                                : QStringLiteral("  selected: the kesp names it for your agent"),
               12, false, Tone::dim}};
  } else if (in.desktopEnable) {
    m.runs = {{QStringLiteral("Figma"), 13, true, Tone::ink},
              {QStringLiteral("  enable the plugin to pick layers on the canvas"), 12, false, Tone::dim}};
  } else if (in.openInApp) {
    m.runs = {{QStringLiteral("Figma: no layer selected"), 13, true, Tone::ink},
              {QStringLiteral("  Shift+Tab to select one, or use Figma app"), 12, false, Tone::dim}};
  } else {
    m.runs = {{QStringLiteral("Figma: no layer selected"), 13, true, Tone::ink},
              {QStringLiteral("  Shift+Tab, click a layer in Figma, then ") + in.tapHow + QStringLiteral(" to come back"),
               12, false, Tone::dim}};
  }
  // The button title and the tool tip are set together, so the panel has both buttons or neither.
  // The enable offer goes before the open-in-app one, and showFigma must pick the button's action
  // in the same order.
  if (!live && in.desktopEnable) {
    m.primary = in.registered       ? QStringLiteral("Start plugin")
                : in.desktopRunning ? QStringLiteral("Enable live layers (restarts Figma)")
                                    : QStringLiteral("Enable live layers");
    m.closeToolTip = QStringLiteral("Hide for this kesp");
  } else if (!live && in.openInApp) {
    m.primary = QStringLiteral("Open in Figma app");
    m.closeToolTip = QStringLiteral("Dismiss Figma app suggestion");
  }
  m.accentBorder = live || in.node || in.desktopEnable || in.openInApp;
  m.offset = live || in.desktopEnable ? 56 : 96;
  return m;
}

QRectF figmaPanelFrame(double panelWidth, const QRectF& window, const QRectF& overlayPanel, double offset) {
  // A window centred at 500 on an overlay panel starting at 0 puts a 400 wide panel at x 300. If
  // the panel is too wide for both margins, the right one is kept, and x may fall below 8.
  double x = window.center().x() - overlayPanel.left() - panelWidth / 2;
  x = std::min(std::max(x, kFigmaEdge), overlayPanel.width() - panelWidth - kFigmaEdge);
  double y = window.top() - overlayPanel.top() + offset;
  // Here the top margin wins instead. On a 1080 high overlay panel, a window top of 1000 with
  // offset 96 gives 1096, which is cut to 1080 - 32 - 8 = 1040.
  y = std::max(std::min(y, overlayPanel.height() - kFigmaPanelHeight - kFigmaEdge), kFigmaEdge);
  return QRectF(x, y, panelWidth, kFigmaPanelHeight);
}

void hideFigma(Overlay& overlay) {
  for (const QPointer<OverlayView>& view : overlay.panels) {
    if (!view) continue;
    for (QWidget* old : view->findChildren<QWidget*>(QString::fromLatin1(kFigmaPanelId), Qt::FindDirectChildrenOnly)) {
      // Gone from sight and from the next look-up at once, freed later.
      old->hide();
      old->setObjectName(QString());
      old->deleteLater();
    }
  }
}

void showFigma(Overlay& overlay, const FigmaRef& ref, const std::optional<QString>& name, int liveCount,
               const QRectF& window, std::function<void()> onEnablePlugin, std::function<void()> onOpenDesktop) {
  // The first living view that the window touches is taken, even if a later one shows more of it.
  // A window that touches none falls back to the first living view; with no view at all, nothing
  // is changed.
  OverlayView* view = nullptr;
  for (const QPointer<OverlayView>& p : overlay.panels)
    if (p && p->displayFrame().intersects(window)) {
      view = p;
      break;
    }
  if (!view)
    for (const QPointer<OverlayView>& p : overlay.panels)
      if (p) {
        view = p;
        break;
      }
  if (!view) return;
  hideFigma(overlay);

  const bool installed = FigmaPluginInstaller::isFigmaDesktopInstalled();
  FigmaPanelInput in;
  in.node = ref.node;
  in.name = name;
  in.liveCount = liveCount;
  // Both offers need a callback as well as the installed application, so passing a null function
  // is how a caller withholds a button.
  in.desktopEnable = onEnablePlugin && installed;
  in.openInApp = !Defaults::standard().boolean(QString::fromLatin1(kFigmaBrowserAppDismissed)) && onOpenDesktop &&
                 installed;
  in.registered = in.desktopEnable && FigmaPluginInstaller::isRegisteredToStablePath();
  // The desktop application never runs on this system.
  in.desktopRunning = false;
  in.tapHow = TapKey::shared().how();
  const FigmaPanelModel model = figmaPanelModel(in);

  auto* box = new Box(QRect(), Theme::card, model.accentBorder ? Theme::accent : Theme::line2, 8, view);
  box->setObjectName(QString::fromLatin1(kFigmaPanelId));
  auto* label = new QLabel(box);
  label->setTextFormat(Qt::RichText);
  label->setText(figmaRunsHtml(model.runs));
  label->setFont(Theme::font(13));
  label->adjustSize();

  // With a 300 wide label and a 120 wide primary button the sum is 12 + 300 + 12 + 120 + 10 + 22 +
  // 6 = 482. The moves further down use the same gaps, so the close button ends at 470 and 12 stay
  // free on the right.
  double width = kFigmaInset + label->width() + kFigmaInset;
  ActionButton* primary = nullptr;
  ActionButton* close = nullptr;
  if (model.primary) {
    primary = new ActionButton(*model.primary, true, in.desktopEnable ? onEnablePlugin : onOpenDesktop, box);
    primary->resize(primary->sizeHint().width(), static_cast<int>(kFigmaButtonHeight));
    width += primary->width() + kFigmaGap;
  }
  if (model.closeToolTip) {
    QPointer<QWidget> content(view);
    QPointer<Overlay> weakOverlay(&overlay);
    std::function<void()> closeAction;
    if (in.desktopEnable) {
      // Takes the panel off this view only and stores nothing, so the next showFigma can offer the
      // plugin again. The view is held weakly because the button's action may run after it is
      // gone.
      closeAction = [content] {
        if (!content) return;
        for (QWidget* w : content->findChildren<QWidget*>(QString::fromLatin1(kFigmaPanelId), Qt::FindDirectChildrenOnly)) {
          w->hide();
          w->setObjectName(QString());
          w->deleteLater();
        }
      };
    } else {
      closeAction = [weakOverlay, ref, name, window] {
        Defaults::standard().set(QString::fromLatin1(kFigmaBrowserAppDismissed), true);
        // Null callbacks and a count of 0 bring the panel back with its text but without buttons.
        // The box that holds the pressed button is replaced while its action still runs, which
        // works because hideFigma frees it with deleteLater.
        if (weakOverlay) showFigma(*weakOverlay, ref, name, 0, window, nullptr, nullptr);
      };
    }
    close = new ActionButton(QStringLiteral("\u00D7"), false, closeAction, box);
    close->setToolTip(*model.closeToolTip);
    close->resize(static_cast<int>(kFigmaButtonHeight), static_cast<int>(kFigmaButtonHeight));
    width += close->width() + kFigmaCloseGap;
  }

  const auto middle = [](double h) { return static_cast<int>((kFigmaPanelHeight - h) / 2); };
  label->move(static_cast<int>(kFigmaInset), middle(label->height()));
  int right = static_cast<int>(kFigmaInset) + label->width();
  if (primary) {
    primary->move(right + static_cast<int>(kFigmaGap), middle(primary->height()));
    right = primary->x() + primary->width();
  }
  if (close) close->move(right + static_cast<int>(kFigmaCloseGap), middle(close->height()));

  const QRectF frame = figmaPanelFrame(width, window, view->displayFrame(), model.offset);
  box->setGeometry(frame.toAlignedRect());
  // During pass-through the panel is still built and placed, but stays hidden.
  box->setVisible(!overlay.passThrough);
  box->raise();
}
