#include "app/AppDelegateDrafts.h"

#include "app/AppDelegate.h"
#include "app/DraftBar.h"
#include "boardclient/API.h"
#include "capture/KespDrafts.h"
#include "capture/KespFlow.h"

#include <QPointer>
#include <QWidget>

#include <memory>

// The texts AppDelegateDrafts.h names, made once at start rather than in every file that includes it.
namespace KespDraftOffer {
const QString kNotSentAgain = QStringLiteral("Kesp not sent: ");
const QString kStillKept = QStringLiteral(". It stays kept for the next try.");
const QString kNoLongerKept = QStringLiteral("its kept copy can no longer be read.");
}  // namespace KespDraftOffer

namespace KespDraftOffer {

namespace {

const QString kBarName = QStringLiteral("draftBar");

void sent(const QPointer<AppDelegate>& d, const KespDrafts::Draft& draft, const QString& folder, const Post& post,
          const Result<QJsonObject>& r) {
  if (!d) return;
  if (!r.ok()) {
    d->toast(kNotSentAgain + r.error().message + kStillKept, false);
    return;
  }
  KespDrafts::drop(draft);
  std::optional<qint64> id;
  const QJsonValue idValue = r.value().value(QStringLiteral("id"));
  if (idValue.isDouble()) id = idValue.toInteger();
  // A kesp the board had stored and that was moved since is named where it is now.
  const QString project = r.value().value(QStringLiteral("project")).toString(draft.project);
  QString name = project;
  for (const Project& p : d->projects) {
    if (p.id == project) name = p.name;
  }
  d->toast(KespFlowText::savedMessage(name, id, std::nullopt, std::nullopt, false), true);
  d->refreshProjects();
  offer(*d, folder, post);
}


void show(AppDelegate& delegate, std::vector<KespDrafts::Draft> drafts, const QString& folder, const Post& post) {
  // What the bar's answers need, shared by them.
  struct Offer {
    QPointer<AppDelegate> d;
    QPointer<QWidget> shown;
    KespDrafts::Draft draft;
    QString folder;
    Post post;
  };
  auto o = std::make_shared<Offer>(Offer{&delegate, nullptr, drafts.front(), folder, post});
  DraftBar::Actions actions;
  actions.closed = [o] {
    if (o->d && o->shown && o->d->toastWindow == o->shown) o->d->toastWindow = nullptr;
  };
  actions.drop = [o] {
    KespDrafts::drop(o->draft);
    if (o->d) offer(*o->d, o->folder, o->post);
  };
  actions.send = [o] {
    // The kesp's body, pictures and all, is read only now, off the main thread.
    KespDrafts::bodyLater(o->draft, [o](std::optional<QJsonObject> body) {
      if (!body) {
        if (o->d) o->d->toast(kNotSentAgain + kNoLongerKept, false);
        return;
      }
      o->post(o->draft.path, *body, [o](Result<QJsonObject> r) { sent(o->d, o->draft, o->folder, o->post, r); });
    });
  };
  QWidget* bar = DraftBar::show(DraftBar::title(o->draft.headline, static_cast<int>(drafts.size()) - 1),
                                o->draft.picture, std::move(actions));
  o->shown = bar;
  delegate.showInToastSlot(bar);
}

}  // namespace

void offer(AppDelegate& delegate, const QString& folder, Post post) {
  if (delegate.toastWindow && delegate.toastWindow->objectName() == kBarName) return;
  if (!post) {
    post = [](const QString& path, const QJsonObject& body, std::function<void(Result<QJsonObject>)> done) {
      API::call(path, {}, body, kResendTimeout, std::move(done));
    };
  }
  // The heads are read on the work threads: a note opens without waiting for them.
  const QPointer<AppDelegate> d(&delegate);
  KespDrafts::listLater(folder, [d, folder, post](std::vector<KespDrafts::Draft> drafts) {
    if (!d || drafts.empty()) return;
    // Another offer may have come up meanwhile.
    if (d->toastWindow && d->toastWindow->objectName() == kBarName) return;
    show(*d, std::move(drafts), folder, post);
  });
}

}  // namespace KespDraftOffer
