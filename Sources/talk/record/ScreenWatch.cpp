#include "talk/record/ScreenWatch.h"

#include "media/SerialQueue.h"
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/MainQueue.h"

#include <QSizeF>
#include <QStringList>

#include <chrono>
#include <future>

namespace ax = platform::ax;

namespace {

// A reply slower than this is given up, so one hanging application holds
// the watch thread back by at most this much a call.
constexpr auto kWatchTimeout = std::chrono::milliseconds(250);

// What is watched on the application element, in this order.
const char* const kWatched[] = {ax::kWindowCreated, ax::kSheetCreated, ax::kFocusedWindowChanged, ax::kTitleChanged,
                                ax::kLoadComplete};

// Tooltips, menus and the menu bar come and go without changing the screen's story.
bool watchIgnores(const QString& role) {
  static const QStringList kIgnored{QStringLiteral("AXHelpTag"), QStringLiteral("AXMenu"),
                                    QStringLiteral("AXMenuItem"), QStringLiteral("AXMenuBar")};
  return kIgnored.contains(role);
}

// The one thread of every watch, made on first use and kept for the process.
media::SerialQueue& watchQueue() {
  static auto* queue = new media::SerialQueue;
  return *queue;
}

std::optional<QString> watchString(const ax::Element& e, const char* name) {
  const ax::Value v = ax::attribute(e, QString::fromLatin1(name));
  const auto* s = std::get_if<QString>(&v);
  if (!s) return std::nullopt;
  QString trimmed = s->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

std::optional<QRectF> watchRect(const ax::Element& e) {
  const ax::Value at = ax::attribute(e, QString::fromLatin1(ax::kPosition));
  const auto* p = std::get_if<QPointF>(&at);
  if (!p) return std::nullopt;
  const ax::Value size = ax::attribute(e, QString::fromLatin1(ax::kSize));
  const auto* s = std::get_if<QSizeF>(&size);
  if (!s) return std::nullopt;
  return QRectF(*p, *s);
}

}  // namespace

// The watch's state: `onChange` belongs to the main thread, everything else
// to the watch thread.
struct ScreenWatch::State {
  ScreenWatch::OnChange onChange;
  std::weak_ptr<State> self;
  std::unique_ptr<ax::Observer> observer;
  ax::Element app;
  std::int32_t pid = 0;
  QString appName;
  QString lastTitle;

  ax::Element focusedWindow() const {
    const ax::Value v = ax::attribute(app, QString::fromLatin1(ax::kFocusedWindow));
    const auto* e = std::get_if<ax::Element>(&v);
    return e ? *e : ax::Element();
  }

  std::optional<QRectF> frontWindowRect() const {
    const ax::Element w = focusedWindow();
    if (!w) return std::nullopt;
    return watchRect(w);
  }

  void tell(const QString& kind, const QString& what, const std::optional<QRectF>& rect) {
    platform::onMain([weak = self, kind, what, rect] {
      if (auto s = weak.lock()) s->onChange(kind, what, rect);
    });
  }

  void unwatch() {
    if (observer && app) {
      for (const char* name : kWatched) observer->remove(app, QString::fromLatin1(name));
    }
    observer.reset();
    app = ax::Element();
    pid = 0;
  }

  void watch(const platform::RunningApp& running) {
    unwatch();
    std::weak_ptr<State> weak = self;
    // Notifications arrive on the accessibility thread; they are looked at
    // here, one at a time.
    auto made = ax::Accessibility::shared().makeObserver(running.pid, [weak](const ax::Element& e, const QString& name) {
      watchQueue().post([weak, e, name] {
        if (auto s = weak.lock()) s->heard(e, name);
      });
    });
    if (!made) return;
    ax::Element element = ax::applicationElement(running.pid);
    ax::Accessibility::shared().setMessagingTimeout(element, kWatchTimeout);
    for (const char* name : kWatched) made->add(element, QString::fromLatin1(name));
    observer = std::move(made);
    app = element;
    pid = running.pid;
    appName = running.name.isEmpty() ? QStringLiteral("the app") : running.name;
    const ax::Element front = focusedWindow();
    lastTitle = front ? watchString(front, ax::kTitle).value_or(QString()) : QString();
  }

  void switched(const platform::RunningApp& running) {
    if (running.pid == pid) return;
    const std::int32_t old = pid;
    watch(running);
    if (old == 0) return;
    QString what = QStringLiteral("switched to ") + (running.name.isEmpty() ? QStringLiteral("another app") : running.name);
    if (!lastTitle.isEmpty()) what += QStringLiteral(": '") + lastTitle + QLatin1Char('\'');
    tell(QStringLiteral("app"), what, frontWindowRect());
  }

  void heard(const ax::Element& e, const QString& name) {
    // A notice that was on its way when the watch ended or moved on.
    if (!observer || e.pid() != pid) return;
    ax::Accessibility::shared().setMessagingTimeout(e, kWatchTimeout);
    const QString role = watchString(e, ax::kRole).value_or(QString());
    if (watchIgnores(role)) return;
    if (name == QLatin1String(ax::kTitleChanged) && role != QLatin1String(ax::kWindowRole)) return;
    const std::optional<QString> title = watchString(e, ax::kTitle);
    const std::optional<QRectF> rect = watchRect(e);
    if (rect && (rect->width() < kMinWidth || rect->height() < kMinHeight) && name != QLatin1String(ax::kLoadComplete))
      return;

    if (name == QLatin1String(ax::kSheetCreated)) {
      tell(QStringLiteral("sheet"), QStringLiteral("a sheet opened") + quoted(title ? title : watchString(e, ax::kDescription)),
           rect);
    } else if (name == QLatin1String(ax::kWindowCreated)) {
      const QString subrole = watchString(e, ax::kSubrole).value_or(QString());
      QString kind;
      if (role == QLatin1String("AXPopover")) {
        kind = QStringLiteral("popover");
      } else if (subrole == QLatin1String(ax::kDialogSubrole) || subrole == QLatin1String(ax::kSystemDialogSubrole)) {
        kind = QStringLiteral("dialog");
      } else if (subrole == QLatin1String(ax::kStandardWindowSubrole)) {
        kind = QStringLiteral("window");
      } else if (subrole == QLatin1String(ax::kFloatingWindowSubrole) && title) {
        kind = QStringLiteral("popover");
      }
      if (kind.isEmpty()) return;
      const QString opened = kind == QLatin1String("dialog")    ? QStringLiteral("a dialog")
                             : kind == QLatin1String("popover") ? QStringLiteral("a panel")
                                                                : QStringLiteral("a new window");
      tell(kind, opened + QStringLiteral(" opened") + quoted(title), rect);
    } else if (name == QLatin1String(ax::kFocusedWindowChanged) || name == QLatin1String(ax::kTitleChanged)) {
      if (!title || *title == lastTitle) return;
      lastTitle = *title;
      if (name == QLatin1String(ax::kFocusedWindowChanged)) {
        tell(QStringLiteral("focus"), QStringLiteral("went to the window") + quoted(title), rect);
      } else {
        tell(QStringLiteral("title"), QStringLiteral("the window's title became") + quoted(title), rect);
      }
    } else if (name == QLatin1String(ax::kLoadComplete)) {
      tell(QStringLiteral("page"), QStringLiteral("a page loaded") + quoted(title ? title : watchString(e, ax::kDescription)),
           frontWindowRect());
    }
  }
};

ScreenWatch::ScreenWatch() : state_(std::make_shared<State>()) { state_->self = state_; }

ScreenWatch::~ScreenWatch() {
  activation_ = {};
  // The observer goes on the watch thread, where it was made and used, and
  // before whatever it observes through goes.
  watchQueue().post([s = std::move(state_)] { s->unwatch(); });
  watchQueue().sync();
}

QString ScreenWatch::quoted(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  const QString shown = text->size() > kQuoteMax ? text->left(kQuoteMax - 1) + QStringLiteral("...") : *text;
  return QStringLiteral(": '") + shown + QLatin1Char('\'');
}

void ScreenWatch::start(std::optional<std::int32_t> fallback) {
  state_->onChange = onChange;
  platform::Apps& apps = platform::Apps::shared();
  const std::int32_t own = apps.ownPid();
  std::optional<platform::RunningApp> first = apps.frontmost();
  if (first && (first->pid == own || !first->regular)) first.reset();
  if (!first && fallback) first = apps.application(*fallback);
  std::weak_ptr<State> weak = state_;
  if (first) {
    watchQueue().post([weak, app = *first] {
      if (auto s = weak.lock()) s->watch(app);
    });
  }
  activation_ = apps.onActivate([weak, own](const platform::RunningApp& app) {
    if (app.pid == own || !app.regular) return;
    watchQueue().post([weak, app] {
      if (auto s = weak.lock()) s->switched(app);
    });
  });
}

void ScreenWatch::stop() {
  activation_ = {};
  std::weak_ptr<State> weak = state_;
  watchQueue().post([weak] {
    if (auto s = weak.lock()) s->unwatch();
  });
}

void ScreenWatch::sync() { watchQueue().sync(); }

std::int32_t ScreenWatch::watchedPid() const {
  std::promise<std::int32_t> pid;
  watchQueue().post([&pid, s = state_] { pid.set_value(s->pid); });
  return pid.get_future().get();
}
