/*
 * Builds the onboarding guide and ties it to the delegate. One file-wide slot holds the current
 * guide; the start hook fills it, and the guide's own close callback empties it and takes down the
 * delegate's `guideShown` flag. The other hooks look the slot up when they are called, so they
 * reach whichever guide is current and do nothing when there is none.
 */
#include "app/AppDelegateGuide.h"

#include "app/AppDelegate.h"
#include "board/window/BoardWindow.h"
#include "onboarding/Coach.h"
#include "ui/PermissionHelper.h"

#include <QPointer>
#include <QSystemTrayIcon>

namespace {

// The slot does not own the guide: it reads as null once the guide object is deleted, so callers
// test it first.
QPointer<Coach>& guide() {
  static QPointer<Coach> current;
  return current;
}

}  // namespace

Coach* currentCoach() { return guide(); }

void wireGuide(AppDelegate& delegate) {
  const QPointer<AppDelegate> d(&delegate);
  AppDelegate::Hooks::Guide& g = delegate.hooks.guide;
  g.start = [d] {
    auto* coach = new Coach(std::nullopt, d);
    const QPointer<Coach> self(coach);
    // Without a visible tray icon, or with a geometry the desktop does not report as valid, the
    // guide gets no rectangle.
    coach->trayGeometry = [d]() -> std::optional<QRectF> {
      if (!d || !d->status || !d->status->isVisible()) return std::nullopt;
      const QRect r = d->status->geometry();
      return r.isValid() ? std::optional<QRectF>(QRectF(r)) : std::nullopt;
    };
    coach->onBoard = [](std::optional<QString> project) { BoardWindowController::show(project); };
    coach->onSettings = [d] {
      if (d) d->openSettingsSheet();
    };
    // With no kesp id there is no row to point at: the board opens on the project and `done` is
    // not called.
    coach->onSpot = [](const QString& project, std::optional<qint64> id, std::function<void(QRectF, QRectF)> done) {
      if (!id) {
        BoardWindowController::show(project);
        return;
      }
      BoardWindowController::spotlight(project, id, [done = std::move(done)](QRectF row, QRect window) {
        if (done) done(row, QRectF(window));
      });
    };
    coach->onClose = [d, self] {
      // A guide that was replaced must not clear its successor.
      if (guide() == self || !guide()) {
        guide() = nullptr;
        if (d) d->guideShown = false;
      }
      if (self) self->deleteLater();
    };
    coach->onRestart = [d] {
      if (d) d->restart();
    };
    // The slot is filled before `start()`, so a hook that fires while the guide is starting
    // already finds it.
    guide() = coach;
    coach->start();
    return true;
  };
  BoardWindowController::hooks().sheetShown = [](std::optional<QRectF> card) {
    if (Coach* c = guide()) c->makeRoomFor(card);
  };
  g.close = [] {
    if (Coach* c = guide()) c->close();
  };
  g.askPermission = [](const QString& anchor) { askPermission(anchor); };
  g.openSetup = [] {
    if (Coach* c = guide()) c->openSetup();
  };
  g.pointing = [] {
    if (Coach* c = guide()) c->pointing();
  };
  g.recording = [] {
    if (Coach* c = guide()) c->recording();
  };
  g.writing = [](const QRectF& frame) {
    if (Coach* c = guide()) c->writing(frame);
  };
  g.avoid = [](const QRectF& frame) {
    if (Coach* c = guide()) c->avoid(frame);
  };
  g.saved = [](const QString& project, const QString& name, std::optional<qint64> id, bool withRecording) {
    if (Coach* c = guide()) c->saved(CoachRules::CoachNote{project, name, id}, withRecording);
  };
  g.cancelled = [] {
    if (Coach* c = guide()) c->cancelled();
  };
  g.wrongKey = [](const QString& key) {
    if (Coach* c = guide()) c->wrongKey(key);
  };
  g.refreshKeys = [] {
    if (Coach* c = guide()) c->refreshKeys();
  };
  // The hint under the tray icon goes once the person opened the tray menu; the card takes its place.
  g.trayMenuOpened = [] {
    if (Coach* c = guide()) c->closeHint();
  };
}
