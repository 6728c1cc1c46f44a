/*
 * Builds the plug-ins sheet: one PluginRow for each case in Plugin::allCases, and a close button.
 * A row holds its state in plain fields and refresh() derives labels and controls from them, so
 * handlers change the fields first and then call refresh(). A flipped switch passes through
 * setOn() to changed(), which stores the value at once or, when three.js is turned on, only after
 * a look-up on the work pool. Results that arrive later check that the row still exists before
 * they touch it. The design tool and the look-up are reached through PluginsSheetHooks, whose
 * members may be unset.
 */
#include "board/window/PluginsSheet.h"

#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardSheetHost.h"
#include "board/window/SheetSwitch.h"
#include "boardhost/BoardServer.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "ui/Style.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

// The texts PluginsSheet.h names, made once at start rather than in every file that includes it.
namespace PluginsTexts {
const QString kTitle = QStringLiteral("Plugins");
const QString kIntro = QStringLiteral(
    "Every kesp has a screenshot, the element you pointed at, the app and its address or folder. Plugins add more "
    "for some kinds of work. They apply to every project on this computer.");
const QString kClose = QStringLiteral("Close");
const QString kLooking = QStringLiteral("Looking for a page with the add-on...");
const QString kNoAddonPage = QStringLiteral(
    "No page with the add-on is open. Set it up with your agent, open the page in Firefox or Chromium, then turn this on.");
const QString kCopySetup = QStringLiteral("Copy setup for agent");
const QString kCopied = QStringLiteral("Copied");
const QString kViewSetup = QStringLiteral("View setup");
const QString kHideSetup = QStringLiteral("Hide setup");
const QString kWorking = QStringLiteral("Working…");
const QString kStartInFigma = QStringLiteral("Start in Figma");
const QString kInstallAndStart = QStringLiteral("Install in Figma");
const QString kInstallRestarts = QStringLiteral("Install (restarts Figma)");
}  // namespace PluginsTexts

using namespace PluginsTexts;

namespace {

constexpr int kSetupBoxMaxHeight = 150;


// The set-up text in a rounded field with a fine outline.
class ThreeSetupBox : public QScrollArea {
 public:
  explicit ThreeSetupBox(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Scroll area, viewport and text each give up their own background, so that the field drawn in
    // paintEvent() shows behind the text and nothing fills the corners outside its rounding.
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    auto* text = sheetText(threeSetupPrompt(), Theme::monospacedFont(11), BC::code, this, true);
    text->setObjectName(QStringLiteral("threeSetupText"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(10, 10, 10, 10);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidget(text);
    // Has to follow setWidget(), which turns the widget's background filling on.
    text->setAutoFillBackground(false);
    setMaximumHeight(kSetupBoxMaxHeight);
    // A text 90 high gives a box of at least 90; one 400 high fixes the box at 150 and scrolls.
    setMinimumHeight(std::min(kSetupBoxMaxHeight, text->sizeHint().height()));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The braces end this painter before the base class handles the event, since Qt allows one
      // active painter on a device at a time.
      QPainter p(viewport());
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath shape;
      // The half-pixel inset centres the 1-wide outline on whole pixels: at a width of 300 it runs
      // from 0.5 to 299.5 and isn't cut off at the edge.
      shape.addRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      p.fillPath(shape, QColor(Theme::field));
      p.setPen(QPen(QColor(BC::line2), 1));
      p.drawPath(shape);
    }
    QScrollArea::paintEvent(event);
  }
};

}  // namespace

QString threeSetupPromptFor(const std::optional<QString>& addonFolder, bool kespFileThere) {
  // Without a folder there is nothing to check, so the newer name is taken and the path is the
  // bare file name. A folder "/r/plugins/three" lacking that file gives
  // "/r/plugins/three/vesk-three.js" instead. The file name and the exported function must change
  // together, or the import line in the text would name a function the file lacks.
  const bool kesp = !addonFolder || kespFileThere;
  const QString file = kesp ? QStringLiteral("kesp-three.js") : QStringLiteral("vesk-three.js");
  const QString path = addonFolder ? QDir(*addonFolder).filePath(file) : file;
  // The name the shipped file exports; the older file name keeps its own.
  const QString reg = kesp ? QStringLiteral("attachKesp") : QStringLiteral("veskThree");
  // Where arg() takes two values it fills both markers in one pass, so a folder name that happens
  // to contain "%2" stays as it is.
  return QStringList{
      QStringLiteral("Add ostrevin's three.js add-on to this project, for dev builds only."),
      QString(),
      QStringLiteral("1. Copy %1 into the project (for example src/dev/%2). How to call it is at the top of the file.").arg(path, file),
      QStringLiteral("2. Where the renderer, scene and camera are made, register them in dev builds only, e.g. with "
                     "Vite:"),
      QStringLiteral("   if (import.meta.env.DEV) import('./dev/%1').then(({ %2 }) => %2({ THREE, scene, camera, "
                     "renderer }));")
          .arg(file, reg),
      QStringLiteral("   THREE is the three.js module the page uses; the call returns a function that detaches the add-on."),
      QStringLiteral("3. Optional: name the objects the way the project does (object.name: only named objects are "
                     "listed), and give the app's state for kesps"),
      QStringLiteral("   (state: () => a small object, e.g. { screen, level, camera }, beside renderer in the call above)."),
      QStringLiteral("4. Check: run the dev build; document.getElementById('vesk-three').textContent lists the named "
                     "objects on screen."),
      QString(),
      QStringLiteral("It adds no network calls and nothing to the release build. ostrevin reads the list through "
                     "Accessibility when you point."),
  }.join(u'\n');
}

QString threeSetupPrompt() {
  const QString resources = BoardServer::resourcesDir();
  std::optional<QString> folder;
  // Only the resources folder is tested here; the add-on folder below it is named without checking
  // that it exists.
  if (QFileInfo(resources).isDir()) folder = QDir(resources).filePath(QStringLiteral("plugins/three"));
  return threeSetupPromptFor(folder, folder && QFileInfo::exists(QDir(*folder).filePath(QStringLiteral("kesp-three.js"))));
}

QString figmaLiveText(int layers) {
  return QStringLiteral("● Live · ") + QString::number(layers) + QStringLiteral(" layers");
}

// The order of the tests matters. Work in progress hides everything else, and the restart is
// announced only when no registration is known and the design tool is running: (false, false,
// false, true) gives "Install (restarts Figma)", while the same with the tool closed gives
// "Install in Figma".
QString figmaButtonTitle(bool busy, bool registered, bool registeredNow, bool figmaRunning) {
  if (busy) return kWorking;
  if (registered) return kStartInFigma;
  if (registeredNow || !figmaRunning) return kInstallAndStart;
  return kInstallRestarts;
}

PluginsSheetHooks& PluginsSheetHooks::shared() {
  static PluginsSheetHooks hooks;
  return hooks;
}

namespace {

// An unset hook counts as no.
bool pluginsHook(const std::function<bool()>& f) { return f && f(); }

// A control made afresh leaves the row at once and is deleted once the event
// that may be running in it (its own click) has ended.
void pluginsDiscard(QWidget* w) {
  if (!w) return;
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

}  // namespace

PluginRow::PluginRow(Plugin plugin, QWidget* parent) : QWidget(parent), p(plugin), on_(plugin.isOn()) {
  setObjectName(QStringLiteral("plugin.") + p.name());
  // Every row reads the design tool's registration when it is made.
  figmaRegistered_ = pluginsHook(PluginsSheetHooks::shared().figmaRegisteredToStablePath);

  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 10, 0, 10);
  h->setSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(3);
  texts->setAlignment(Qt::AlignTop);
  texts->addWidget(sheetText(p.title(), Theme::font(13, QFont::Medium), Theme::ink, this));
  texts->addWidget(sheetText(p.description(), Theme::font(12), Theme::dim, this, true));
  if (const std::optional<QString> note = p.note()) texts->addWidget(sheetText(*note, Theme::font(11.5), Theme::faint, this, true));
  // This label and the next are made once for every row; refresh() only shows, hides or fills
  // them.
  checkingLabel_ = sheetText(kLooking, Theme::font(11.5), Theme::dim, this);
  texts->addWidget(checkingLabel_);
  whyLabel_ = sheetText(QString(), Theme::font(11.5), Theme::red, this, true);
  whyLabel_->setObjectName(QStringLiteral("why"));
  texts->addWidget(whyLabel_);

  // figma_ and threeBox_ stay null in the rows of other plug-ins, and refresh() tests them to
  // decide which controls to build.
  if (p == Plugin::figma) {
    figma_ = new QWidget(this);
    auto* controls = new QHBoxLayout(figma_);
    controls->setContentsMargins(0, 4, 0, 0);
    controls->setSpacing(8);
    controls->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    texts->addWidget(figma_);
  }
  if (p == Plugin::three) {
    auto* box = new QWidget(this);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 4, 0, 0);
    col->setSpacing(6);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The button row must stay the first item of this column, because refresh() fetches it as item
    // 0. The set-up box is added after it.
    col->addLayout(buttons);
    texts->addWidget(box);
    threeBox_ = box;
  }
  h->addLayout(texts, 1);
  h->addSpacing(8);
  // The switch gets its starting value before toggled is connected, so building a row doesn't run
  // setOn().
  switch_ = new SheetSwitch(on_, p.title(), this);
  h->addWidget(switch_, 0, Qt::AlignTop);
  connect(switch_, &QAbstractButton::toggled, this, [this](bool v) { setOn(v); });

  if (figma_) {
    figmaRegistered_ = pluginsHook(PluginsSheetHooks::shared().figmaRegisteredToStablePath);
    fetchLiveCount();
  }
  refresh();
}

// Serves both a click and a correction. After a click the switch already shows v and only on_ has
// to follow; in a correction the switch is moved here too. The early return makes a repeated value
// harmless.
void PluginRow::setOn(bool v) {
  if (v == on_) return;
  on_ = v;
  if (switch_->isChecked() != v) {
    // Without the blocker, moving the switch would emit toggled and enter setOn() again.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(v);
  }
  changed(v);
}

void PluginRow::changed(bool v) {
  // The corrections below set the switch to the stored value; they stop here.
  if (p.isOn() == v) return;
  // Comes after the early return, so a correction that sets the switch back keeps the reason it
  // has just been given.
  why_.reset();
  // alive_ is destroyed with the row's own members, before its QWidget base, so the weak copy
  // expires as soon as the row starts to go. Both guards are only carried through the worker and
  // are tested on the main queue.
  std::weak_ptr<bool> alive = alive_;
  QPointer<PluginRow> self(this);
  if (p == Plugin::three && v) {
    checking_ = true;
    refresh();
    // Copied here so that the worker calls its own copy and doesn't read the shared hooks from
    // another thread.
    const auto look = PluginsSheetHooks::shared().threeAddonOpen;
    platform::workPool().start([alive, self, look] {
      // May take up to the budget of 2 seconds, which is why it doesn't run on the main thread.
      // With no hook set the page counts as not open.
      const bool open = look && look(kAddonBudgetSeconds);
      platform::onMain([alive, self, open] {
        if (!alive.lock() || !self) return;
        self->checking_ = false;
        if (open) {
          // The plug-in is stored as on only now that a page was found; until then just the switch
          // showed it.
          self->p.set(true);
        } else {
          self->why_ = kNoAddonPage;
          // The stored value is still off in the usual case, so changed(false) returns at once and
          // the text set above survives. It doesn't refresh either, hence the call below.
          self->setOn(false);
        }
        self->refresh();
      });
    });
    return;
  }
  p.set(v);
  refresh();
  // If the store didn't take the value, say on was asked for and isOn() still answers false,
  // setOn(false) moves the switch back after 600 ms. If it did, setOn() has nothing to do.
  platform::Scheduler::shared().after(platform::Millis(kSettleMs), [alive, self] {
    if (!alive.lock() || !self) return;
    self->setOn(self->p.isOn());
    self->refresh();
  });
}

// Brings the whole row in line with its fields and can be called at any time on the main thread,
// even from a click on one of the buttons it replaces.
void PluginRow::refresh() {
  checkingLabel_->setVisible(checking_);
  whyLabel_->setText(why_.value_or(QString()));
  whyLabel_->setVisible(why_.has_value());
  const PluginsSheetHooks& hooks = PluginsSheetHooks::shared();
  QPointer<PluginRow> self(this);

  if (figma_) {
    // Buttons are made afresh with their titles, as the row's state says.
    auto* controls = static_cast<QHBoxLayout*>(figma_->layout());
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The stretch has no widget, which pluginsDiscard() accepts.
    while (QLayoutItem* item = controls->takeAt(0)) {
      pluginsDiscard(item->widget());
      delete item;
    }
    // Cleared because the branches below may make none of these again, and the old widgets are
    // about to be deleted.
    figmaLive_ = nullptr;
    figmaButton_ = nullptr;
    figmaStatusLabel_ = nullptr;
    // A known layer count takes the button's place; without one, the button appears only if the
    // design tool is installed.
    if (figmaLiveCount_) {
      figmaLive_ = sheetText(figmaLiveText(*figmaLiveCount_), Theme::font(11.5, QFont::Medium), Theme::ok, figma_);
      controls->addWidget(figmaLive_);
    } else if (pluginsHook(hooks.figmaDesktopInstalled)) {
      // The title also asks for the registration afresh, while the style goes by the row's
      // recorded value. With false recorded and true found, the button reads "Install in Figma" in
      // the primary style.
      const QString title = figmaButtonTitle(figmaBusy_, figmaRegistered_, pluginsHook(hooks.figmaRegisteredToStablePath),
                                             pluginsHook(hooks.figmaDesktopRunning));
      figmaButton_ = new PenButton(title, figmaRegistered_ ? PenButton::Style::plain : PenButton::Style::primary, true,
                                   false, [self] {
                                     if (self) self->figmaPressed();
                                   },
                                   figma_);
      figmaButton_->setEnabled(!figmaBusy_);
      controls->addWidget(figmaButton_);
    }
    if (figmaStatus_ && !figmaStatus_->isEmpty()) {
      figmaStatusLabel_ = sheetText(*figmaStatus_, Theme::font(11.5), Theme::dim, figma_);
      controls->addWidget(figmaStatusLabel_);
    }
    // Has to be read before the stretch is added, which would itself count as an item and keep an
    // empty strip visible.
    figma_->setVisible(controls->count() > 0);
    controls->addStretch(1);
  }

  if (threeBox_) {
    QWidget* box = threeBox_;
    auto* col = static_cast<QVBoxLayout*>(box->layout());
    auto* buttons = static_cast<QHBoxLayout*>(col->itemAt(0)->layout());
    while (QLayoutItem* item = buttons->takeAt(0)) {
      pluginsDiscard(item->widget());
      delete item;
    }
    copyButton_ = new PenButton(copied_ ? kCopied : kCopySetup, PenButton::Style::plain, true, false, [self] {
      if (self) self->copySetup();
    }, box);
    viewButton_ = new PenButton(showSetup_ ? kHideSetup : kViewSetup, PenButton::Style::plain, true, false, [self] {
      if (!self) return;
      self->showSetup_ = !self->showSetup_;
      self->refresh();
    }, box);
    buttons->addWidget(copyButton_);
    buttons->addWidget(viewButton_);
    buttons->addStretch(1);
    // Unlike the buttons, the box is kept from one refresh to the next, so its scroll position and
    // selected text survive until it is hidden.
    if (showSetup_ && !setupBox_) {
      setupBox_ = new ThreeSetupBox(box);
      col->addWidget(setupBox_);
      // On a window too low for the whole sheet the box would open below
      // the card's edge; the card scrolls to it.
      CloudSheet::reveal(setupBox_);
    } else if (!showSetup_ && setupBox_) {
      pluginsDiscard(setupBox_);
      setupBox_ = nullptr;
    }
  }
  // Labels and the box may have come or gone, so the parent layout is told to ask for the row's
  // size again.
  updateGeometry();
}

void PluginRow::copySetup() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(threeSetupPrompt());
  }
  copied_ = true;
  // Replaces the very button whose click is running; it is deleted later, so the click can finish.
  refresh();
  std::weak_ptr<bool> alive = alive_;
  QPointer<PluginRow> self(this);
  platform::Scheduler::shared().after(platform::Millis(kCopiedMs), [alive, self] {
    if (!alive.lock() || !self) return;
    self->copied_ = false;
    self->refresh();
  });
}

// Asks for the count on the work pool, and until the answer arrives the row shows what it had. An
// answer of none clears an earlier count, which lets the button come back.
void PluginRow::fetchLiveCount() {
  const auto count = PluginsSheetHooks::shared().figmaLiveLayerCount;
  if (!count) return;
  std::weak_ptr<bool> alive = alive_;
  QPointer<PluginRow> self(this);
  platform::workPool().start([alive, self, count] {
    const std::optional<int> n = count();
    platform::onMain([alive, self, n] {
      if (!alive.lock() || !self) return;
      self->figmaLiveCount_ = n;
      self->refresh();
    });
  });
}

void PluginRow::figmaPressed() {
  if (figmaBusy_) return;
  const PluginsSheetHooks& hooks = PluginsSheetHooks::shared();
  // An unset confirmation counts as consent. It is asked before any state changes, so cancelling
  // leaves the row as it was.
  if (hooks.figmaConfirmRestartIfNeeded && !hooks.figmaConfirmRestartIfNeeded()) return;
  if (!hooks.figmaInstallAndLaunch) return;
  // Set before the hook is called, because the hook might report its end straight away, and that
  // must be what leaves the row no longer busy.
  figmaBusy_ = true;
  figmaStatus_.reset();
  why_.reset();
  refresh();
  std::weak_ptr<bool> alive = alive_;
  QPointer<PluginRow> self(this);
  hooks.figmaInstallAndLaunch(
      [alive, self](QString progress) {
        if (!alive.lock() || !self) return;
        // Each progress text replaces the last, and an empty one shows no label.
        self->figmaStatus_ = std::move(progress);
        self->refresh();
      },
      [alive, self](bool ok, QString text) {
        if (!alive.lock() || !self) return;
        self->figmaBusy_ = false;
        // Read again so that the button can offer to start the plug-in once it is registered.
        self->figmaRegistered_ = pluginsHook(PluginsSheetHooks::shared().figmaRegisteredToStablePath);
        // A success text goes to the dim status label and a failure text to the red one below the
        // description; the other is left empty. After success the count is fetched again, as the
        // plug-in may now be live.
        if (ok) {
          self->figmaStatus_ = std::move(text);
          self->fetchLiveCount();
        } else {
          self->figmaStatus_.reset();
          self->why_ = std::move(text);
        }
        self->refresh();
      });
}

void PluginRow::paintEvent(QPaintEvent*) {
  // Inside this method p is the painter and hides the row's plug-in of the same name.
  QPainter p(this);
  p.fillRect(QRectF(0, 0, width(), 1), QColor(Theme::line));
}

// Keeps a reference to the model, which therefore has to outlive the sheet. Rows appear in the
// order of Plugin::allCases.
PluginsSheet::PluginsSheet(BoardWindowModel& model, QWidget* parent) : QWidget(parent), m_(model) {
  setObjectName(QStringLiteral("pluginsSheet"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(sheetText(PluginsTexts::kTitle, Theme::font(17, QFont::DemiBold), Theme::ink, this));
  col->addSpacing(6);
  auto* intro = sheetText(kIntro, Theme::font(13), Theme::dim, this, true);
  col->addWidget(intro);
  col->addSpacing(14);
  for (Plugin::Case c : Plugin::allCases) {
    auto* row = new PluginRow(Plugin(c), this);
    rows_ << row;
    col->addWidget(row);
  }
  col->addSpacing(12);
  auto* foot = new QHBoxLayout();
  foot->addStretch(1);
  QPointer<PluginsSheet> self(this);
  // Closing only tells the model that no sheet is wanted; the sheet doesn't delete itself here.
  foot->addWidget(new PenButton(kClose, PenButton::Style::plain, false, false, [self] {
    if (self) self->m_.setSheet(std::nullopt);
  }, this));
  col->addLayout(foot);
}
