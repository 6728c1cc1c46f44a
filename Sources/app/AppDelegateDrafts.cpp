#include "app/AppDelegateDrafts.h"

#include "app/AppDelegate.h"
#include "app/DraftBar.h"
#include "capture/API.h"
#include "capture/KespDrafts.h"
#include "capture/KespFlow.h"

#include <QPointer>
#include <QWidget>

#include <memory>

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
  QString name = draft.project;
  for (const Project& p : d->projects) {
    if (p.id == draft.project) name = p.name;
  }
  d->toast(KespFlowText::savedMessage(name, id, std::nullopt, std::nullopt, false), true);
  d->refreshProjects();
  offer(*d, folder, post);
}

}  // namespace

void offer(AppDelegate& delegate, const QString& folder, Post post) {
  if (delegate.toastWindow && delegate.toastWindow->objectName() == kBarName) return;
  const std::vector<KespDrafts::Draft> drafts = KespDrafts::list(folder);
  if (drafts.empty()) return;
  if (!post) {
    post = [](const QString& path, const QJsonObject& body, std::function<void(Result<QJsonObject>)> done) {
      API::call(path, {}, body, kResendTimeout, std::move(done));
    };
  }
  const KespDrafts::Draft draft = drafts.front();
  const QPointer<AppDelegate> d(&delegate);
  auto shown = std::make_shared<QPointer<QWidget>>();
  DraftBar::Actions actions;
  actions.closed = [d, shown] {
    if (d && *shown && d->toastWindow == *shown) d->toastWindow = nullptr;
  };
  actions.drop = [d, draft, folder, post] {
    KespDrafts::drop(draft);
    if (d) offer(*d, folder, post);
  };
  actions.send = [d, draft, folder, post] {
    post(draft.path, draft.body, [d, draft, folder, post](Result<QJsonObject> r) { sent(d, draft, folder, post, r); });
  };
  QWidget* bar = DraftBar::show(DraftBar::title(KespDrafts::headline(draft), static_cast<int>(drafts.size()) - 1),
                                KespDrafts::picture(draft), std::move(actions));
  *shown = bar;
  delegate.showInToastSlot(bar);
}

}  // namespace KespDraftOffer
