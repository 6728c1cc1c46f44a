#include "board/model/BoardModel.h"

#include "kesp/Pictures.h"

#include <QJsonArray>
#include <QPointer>

namespace {

QJsonArray idArray(const QList<qint64>& ids) {
  QJsonArray a;
  for (qint64 id : ids) a.append(id);
  return a;
}

// Pictures of a comment travel at most this wide, at this quality.
constexpr int kCommentPictureWidth = 1600;
constexpr double kCommentPictureQuality = 0.85;
// The toast in addCommentImage spells this limit out as a digit, so both have to change together.
constexpr int kMaxCommentPictures = 4;

}  // namespace

// ---------------------------------------------------------------------------
// The one post of a change, and the edits built on it

void BoardModel::post(const QString& path, const QJsonObject& body, std::function<void(std::optional<QJsonObject>)> done,
                      const std::optional<QString>& project) {
  // When the model is destroyed before the reply, the pointer reads null and done is not called at
  // all.
  QPointer<BoardModel> self(this);
  deps_.client->call(base(project) + path, {}, body, kPostTimeout,
                     [self, done = std::move(done)](const Result<QJsonObject>& r) {
                       if (!self) return;
                       if (!r.ok()) {
                         // The failure is told here, so an empty reply means to callers that the
                         // person already knows; they only undo their own state and show no second
                         // message.
                         self->toast(kNotReached + r.error().message);
                         if (done) done(std::nullopt);
                         return;
                       }
                       if (done) done(r.value());
                     });
}

// Edits of one kesp go out one at a time, in the order they were made, so an older value cannot
// land after a newer one. The first edit finds an empty queue, brings it to size 1 and is sent; a
// second one made before the reply brings it to size 2 and waits for sendEdit to reach it.
void BoardModel::edit(qint64 id, const QJsonObject& fields, bool saved) {
  QJsonObject body = fields;
  body.insert(QStringLiteral("id"), id);
  const QString key = sendingKey(projectId_, id);
  auto& queue = edits_[key];
  // The project is stored with the edit, because the board may show another one by the time the
  // edit reaches the head of the queue.
  queue.append(QueuedEdit{body, saved, projectId_});
  if (queue.size() == 1) sendEdit(key);
}

// Sends the head of the queue under this key, which must hold at least one edit. The head stays in
// the queue while it is on its way; that is how edit() sees that it has to wait.
void BoardModel::sendEdit(const QString& key) {
  // A copy: a reply that comes at once changes the queue under it.
  const QueuedEdit next = edits_.value(key).constFirst();
  const qint64 id = next.body.value(QStringLiteral("id")).toInteger();
  const bool saved = next.saved;
  QPointer<BoardModel> self(this);
  post(
      QStringLiteral("/edit"), next.body,
      [self, key, id, saved](std::optional<QJsonObject> reply) {
        if (!self) return;
        auto it = self->edits_.find(key);
        if (it != self->edits_.end()) {
          // The head leaves on success and on failure alike: a failed edit is not sent again, and
          // the ones behind it still get their turn.
          it->removeFirst();
          // The iterator must not be used past this point: erase ends it, and sendEdit can change
          // the map again if its reply comes at once.
          if (it->isEmpty()) self->edits_.erase(it);
          else self->sendEdit(key);
        }
        self->refresh();
        if (reply && saved) self->toast(QStringLiteral("Saved KESP-%1").arg(id));
      },
      next.project);
}

// A blank title, or one equal to the title shown, sends nothing.
void BoardModel::setTitle(const BNote& n, const QString& title) {
  const QString trimmed = title.trimmed();
  if (trimmed.isEmpty() || trimmed == n.titleText()) return;
  QJsonObject body{{QStringLiteral("title"), trimmed}};
  if (!(n->title && !n->title->isEmpty())) {
    // The shown title was the text's first line (titleText: up to the first
    // line feed): it leaves the text. When no other line is left the whole
    // text stays, so that the edit never wipes the note.
    const QString text = n->text.toString();
    // With the text "Fix login\nIt hangs" and the new title "Login", the edit carries the title
    // "Login" and the text "It hangs". With "Fix login" alone there is no line feed, rest is empty
    // and the text is sent as it was.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QString rest = end < 0 ? QString() : text.mid(end + 1);
    body.insert(QStringLiteral("text"), rest.trimmed().isEmpty() ? text : rest);
  }
  edit(n->id, body, true);
}

// For a kesp without a stored title whose text is "Fix login\nIt hangs", the new text "Crashes" is
// sent together with the title "Fix login".
void BoardModel::setDesc(const BNote& n, const QString& text) {
  if (text == n.desc()) return;
  QJsonObject body{{QStringLiteral("text"), text}};
  // A kesp without a stored title shows its first line as one; that line
  // becomes the stored title, so the new text does not take its place. A kesp
  // without any first line shows "Untitled", which is no title of its own.
  const bool stored = n->title && !n->title->isEmpty();
  if (!stored && n.titleText() != QLatin1String("Untitled")) body.insert(QStringLiteral("title"), n.titleText());
  edit(n->id, body, true);
}

// A status given as a string takes the /status route, with the kesp held; other values become a
// queued edit that shows no "Saved" toast.
void BoardModel::pick(const QString& field, qint64 id, const QJsonValue& value) {
  if (field == QLatin1String("status") && value.isString()) {
    setStatus({id}, value.toString(), std::nullopt, {}, true);
    return;
  }
  edit(id, QJsonObject{{field, value}}, false);
}

void BoardModel::setStatus(const QList<qint64>& ids, const QString& status, const std::optional<QString>& comment,
                           const QStringList& images, bool hold) {
  // The hold comes before the post, so it is already in place if the reply arrives at once.
  if (hold) holdNotes(ids);
  QJsonObject body{{QStringLiteral("ids"), idArray(ids)}, {QStringLiteral("status"), status},
                   {QStringLiteral("by"), kBy}};
  if (comment && !comment->isEmpty()) body.insert(QStringLiteral("comment"), *comment);
  if (!images.isEmpty()) body.insert(QStringLiteral("images"), QJsonArray::fromStringList(images));
  QPointer<BoardModel> self(this);
  // The reply is not looked at: post has told of a failure, and the refresh is wanted in both
  // cases.
  post(QStringLiteral("/status"), body, [self](std::optional<QJsonObject>) {
    if (self) self->refresh();
  });
}

// ---------------------------------------------------------------------------
// Comments

void BoardModel::addCommentImage(qint64 id, const QImage& bitmap) {
  if (draftImages_.value(id).size() >= kMaxCommentPictures) {
    toast(QStringLiteral("Up to 4 images per comment"));
    return;
  }
  // The map is copied, changed and handed over whole, so that the change passes through
  // setDraftImages instead of altering the member behind its back.
  DraftImageMap next = draftImages_;
  next[id].append(bitmap);
  setDraftImages(std::move(next));
}

void BoardModel::removeCommentImage(qint64 id, int at) {
  const auto it = draftImages_.constFind(id);
  // An index out of range, or a kesp without draft pictures, changes nothing.
  if (it == draftImages_.cend() || at < 0 || at >= it->size()) return;
  DraftImageMap next = draftImages_;
  next[id].removeAt(at);
  // A kesp whose last picture goes loses its entry too, so no empty lists stay in the map.
  if (next[id].isEmpty()) next.remove(id);
  setDraftImages(std::move(next));
}

// A picture that cannot be encoded is left out, so the result can be shorter than the draft.
QStringList BoardModel::encodedDraftImages(qint64 id) const {
  QStringList urls;
  for (const QImage& picture : draftImages_.value(id))
    if (auto url = jpegDataURL(picture, kCommentPictureWidth, kCommentPictureQuality)) urls << *url;
  return urls;
}

// Takes a snapshot of the draft as it is sent, which dropSentDraft later compares with the draft
// as it is then.
BoardModel::SentDraft BoardModel::draftToSend(qint64 id) const {
  SentDraft sent;
  sent.project = projectId_;
  sent.id = id;
  // The text is kept untrimmed, unlike the text in the request: dropSentDraft looks for an exact
  // match with the stored draft, and a trimmed copy would miss a draft that ends in a space.
  sent.text = drafts_.value(id);
  // Copies of a QImage share their cache key until one of them is modified, so the key recognises
  // a picture without comparing pixels.
  for (const QImage& picture : draftImages_.value(id)) sent.pictures << picture.cacheKey();
  return sent;
}

void BoardModel::sendComment() {
  if (!open_) return;
  const qint64 id = *open_;
  if (!note(id) || sending(id)) return;
  const QString text = drafts_.value(id).trimmed();
  const QStringList images = encodedDraftImages(id);
  if (broken_ == std::optional<qint64>(id)) {
    setBroken(std::nullopt);
    sendBackToTodo(id, text, images);
    return;
  }
  // Pictures alone are enough for a comment; only a draft with neither text nor pictures is held
  // back.
  if (text.isEmpty() && images.isEmpty()) return;
  QJsonObject body{{QStringLiteral("id"), id}, {QStringLiteral("text"), text}, {QStringLiteral("by"), kBy}};
  if (!images.isEmpty()) body.insert(QStringLiteral("images"), QJsonArray::fromStringList(images));
  // The draft stays, closed to edits, until the board has stored the
  // comment: a send that fails leaves everything the person wrote in place.
  const SentDraft sent = draftToSend(id);
  // The mark is set before the post. Were it set afterwards, a reply that comes at once would
  // clear it too early, and the draft would stay locked.
  setSending(sent, true);
  QPointer<BoardModel> self(this);
  post(QStringLiteral("/comment"), body, [self, sent](std::optional<QJsonObject> reply) {
    if (!self) return;
    // The lock is lifted after a failure as well, so the person can send the same draft again.
    self->setSending(sent, false);
    if (reply) self->dropSentDraft(sent);
    self->refresh();
  }, sent.project);
}

// Kesp 7 of project "a" gives "a/7", and without a project "/7". Both the edit queues and the set
// of drafts on their way use this key, so equal numbers in two projects stay apart.
QString BoardModel::sendingKey(const std::optional<QString>& project, qint64 id) {
  return project.value_or(QString()) + QLatin1Char('/') + QString::number(id);
}

void BoardModel::setSending(const SentDraft& sent, bool on) {
  const QString key = sendingKey(sent.project, sent.id);
  // No signal goes out when the mark already has the wanted state.
  if (on == sending_.contains(key)) return;
  if (on) sending_.insert(key);
  else sending_.remove(key);
  emit changed(Field::drafts);
}

void BoardModel::dropSentDraft(const SentDraft& sent) {
  // Drafts belong to the project they were written in; after a switch the
  // number names another kesp, whose draft is not this one.
  if (projectId_ != sent.project) return;
  const qint64 id = sent.id;
  // A text that differs from the one sent was written since, and stays.
  if (drafts_.contains(id) && drafts_.value(id) == sent.text) {
    DraftMap d = drafts_;
    d.remove(id);
    setDrafts(std::move(d));
  }
  // Only the pictures that went with the comment leave; one pasted while it
  // was on its way stays for the next comment.
  const auto pics = draftImages_.constFind(id);
  if (pics != draftImages_.cend()) {
    QList<QImage> left;
    // If A and B were sent and C was pasted meanwhile, left holds only C. Its size 1 differs from
    // 3, so the map is updated; equal sizes would mean there is nothing to take out.
    for (const QImage& picture : *pics)
      if (!sent.pictures.contains(picture.cacheKey())) left << picture;
    if (left.size() != pics->size()) {
      DraftImageMap d = draftImages_;
      if (left.isEmpty()) d.remove(id);
      else d.insert(id, left);
      setDraftImages(std::move(d));
    }
  }
}

// The caller passes the text and pictures already prepared, but the snapshot is taken here, so the
// draft must not change between the two. As with a comment, the draft is dropped only once the
// board has accepted the change.
void BoardModel::sendBackToTodo(qint64 id, const QString& comment, const QStringList& images) {
  const SentDraft sent = draftToSend(id);
  holdNotes({id});
  QJsonObject body{{QStringLiteral("ids"), idArray({id})}, {QStringLiteral("status"), QStringLiteral("todo")},
                   {QStringLiteral("by"), kBy}};
  if (!comment.isEmpty()) body.insert(QStringLiteral("comment"), comment);
  if (!images.isEmpty()) body.insert(QStringLiteral("images"), QJsonArray::fromStringList(images));
  setSending(sent, true);
  QPointer<BoardModel> self(this);
  post(QStringLiteral("/status"), body, [self, sent](std::optional<QJsonObject> reply) {
    if (!self) return;
    self->setSending(sent, false);
    if (reply) {
      self->dropSentDraft(sent);
      self->toast(QStringLiteral("KESP-%1 back to Todo").arg(sent.id));
    }
    self->refresh();
  }, sent.project);
}

void BoardModel::removeCapture(qint64 id, const QString& uid) {
  QPointer<BoardModel> self(this);
  post(QStringLiteral("/detach"), QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("uid"), uid}},
       [self](std::optional<QJsonObject> reply) {
         if (!self) return;
         self->refresh();
         if (reply) self->toast(QStringLiteral("Capture removed"));
       });
}

// ---------------------------------------------------------------------------
// Status actions

void BoardModel::works(qint64 id) {
  // The same request as setStatus with "done", except that success is told in a toast.
  holdNotes({id});
  QPointer<BoardModel> self(this);
  post(QStringLiteral("/status"),
       QJsonObject{{QStringLiteral("ids"), idArray({id})}, {QStringLiteral("status"), QStringLiteral("done")},
                   {QStringLiteral("by"), kBy}},
       [self, id](std::optional<QJsonObject> reply) {
         if (!self) return;
         if (reply) self->toast(QStringLiteral("KESP-%1 is Done").arg(id));
         self->refresh();
       });
}

// Works on the given kesp whether or not it is the open one, and needs no text. The sending check
// keeps a second press from posting the move twice.
void BoardModel::stillBroken(qint64 id) {
  if (sending(id)) return;
  setBroken(std::nullopt);
  sendBackToTodo(id, drafts_.value(id).trimmed(), encodedDraftImages(id));
}

void BoardModel::setKeepLocal(const BNote& n, bool on) {
  // The number is copied because the note is only a reference, which may not last until the reply.
  const qint64 id = n->id;
  QPointer<BoardModel> self(this);
  // This posts by itself instead of through edit(), so it does not wait for queued edits of the
  // same kesp.
  post(QStringLiteral("/edit"), QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("keepLocal"), on}},
       [self, id, on](std::optional<QJsonObject> reply) {
         if (!self) return;
         self->refresh();
         if (!reply) return;
         self->toast(on ? QStringLiteral("KESP-%1 stays on this computer").arg(id)
                        : QStringLiteral("KESP-%1 is shared with the project again").arg(id));
       });
}

void BoardModel::approve(qint64 id) {
  QPointer<BoardModel> self(this);
  post(QStringLiteral("/approve"), QJsonObject{{QStringLiteral("ids"), idArray({id})}, {QStringLiteral("by"), kBy}},
       [self, id](std::optional<QJsonObject> reply) {
         if (!self) return;
         self->refresh();
         if (reply) self->toast(QStringLiteral("KESP-%1 is now a Todo").arg(id));
       });
}

void BoardModel::dismiss(qint64 id, const QString& reason) {
  const QString trimmed = reason.trimmed();
  if (trimmed.isEmpty()) {
    toast(QStringLiteral("Say in a few words why it is not a problem"));
    return;
  }
  QPointer<BoardModel> self(this);
  post(QStringLiteral("/dismiss"),
       QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("reason"), trimmed}, {QStringLiteral("by"), kBy}},
       [self, id](std::optional<QJsonObject> reply) {
         if (!self) return;
         // The dismissing state ends with the reply, whether or not the request succeeded.
         self->setDismissing(std::nullopt);
         self->refresh();
         if (reply) self->toast(QStringLiteral("Dismissed KESP-%1: kept under Canceled with your reason").arg(id));
       });
}

void BoardModel::deleteNote(qint64 id, const std::optional<QString>& project) {
  // The kesp the person confirmed: its number in the project it was shown in.
  const std::optional<QString> from = project ? project : projectId_;
  // With neither a given project nor a shown one, the number names no kesp, so nothing is deleted.
  if (!from) return;
  QPointer<BoardModel> self(this);
  post(QStringLiteral("/delete"), QJsonObject{{QStringLiteral("ids"), idArray({id})}},
       [self, id, from](std::optional<QJsonObject> reply) {
         if (!self) return;
         self->setConfirmDelete(false);
         // After a switch to another project the open kesp may have the same number without being
         // the deleted one, so it is closed only if the project still matches.
         const bool here = self->projectId_ == from;
         if (reply && here && self->open_ == std::optional<qint64>(id)) self->setOpen(std::nullopt);
         self->refresh();
         if (reply) self->toast(QStringLiteral("Deleted KESP-%1").arg(id));
       }, from);
}

// ---------------------------------------------------------------------------
// Copy for agent

QString BoardModel::exportQuery(const QString& status) const {
  // Works on a copy, so the filter shown on the board stays as it is.
  BQuery q = query_;
  q.fields.insert(QStringLiteral("status"), QStringList{status});
  return q.string();
}

// The first case that fits decides what is exported: a given status, then the current view, then
// the open kesp, then the query's default export. The callback then runs on every way out,
// including failure and a model that is gone, so a caller can rely on it to end a waiting state.
void BoardModel::copyForAgent(const std::optional<QString>& status, bool inViewMode, std::function<void()> then) {
  const auto finish = [then] {
    if (then) then();
  };
  if (!isSingleProject()) return finish();
  BoardClient::Query query{{QStringLiteral("workflow"), QStringLiteral("1")}};
  QString label;
  if (status) {
    query[QStringLiteral("q")] = exportQuery(*status);
    label = BS::name(*status);
  } else if (inViewMode) {
    query[QStringLiteral("q")] = query_.string();
    query[QStringLiteral("view")] = BoardViewKinds::rawValue(view_);
  } else if (open_) {
    query[QStringLiteral("ids")] = QString::number(*open_);
    label = QStringLiteral("todo");
  } else {
    query[QStringLiteral("q")] = exportQuery();
    label = QStringLiteral("todo");
  }
  QPointer<BoardModel> self(this);
  deps_.client->call(
      base() + QStringLiteral("/export"), query, std::nullopt, kExportTimeout,
      [self, status, inViewMode, label, finish](const Result<QJsonObject>& r) {
        if (!self) return finish();
        if (!r.ok()) {
          self->toast(QStringLiteral("Not copied: ") + r.error().message);
          return finish();
        }
        const QJsonValue textValue = r.value().value(QStringLiteral("text"));
        const QString text = textValue.isString() ? textValue.toString() : QString();
        const QJsonValue countValue = r.value().value(QStringLiteral("count"));
        const auto count = countValue.isDouble() ? BRead::integer(countValue) : std::nullopt;
        // A count that is missing or no number is treated like zero: the clipboard stays untouched
        // and the toast says there was nothing to copy.
        if (!count || *count <= 0) {
          self->toast(inViewMode ? QStringLiteral("No kesps in this view to copy")
                                 : QStringLiteral("No %1 kesps to copy").arg(label));
          return finish();
        }
        if (self->deps_.copyText) self->deps_.copyText(text);
        QString phrase;
        if (*count == 1) phrase = QStringLiteral("1 kesp");
        else if (label.isEmpty()) phrase = QStringLiteral("%1 kesps").arg(*count);
        else phrase = QStringLiteral("%1 %2 kesps").arg(*count).arg(label);
        self->toast(QStringLiteral("Copied %1 for your agent").arg(phrase));
        if (status) {
          self->setCopiedStatus(*status);
          auto& scheduler = platform::Scheduler::shared();
          // Without this, copying the same status twice would let the first timer clear the mark
          // of the second copy too early.
          if (self->copiedTimer_) scheduler.cancel(*self->copiedTimer_);
          QPointer<BoardModel> again(self);
          const QString copied = *status;
          self->copiedTimer_ = scheduler.after(kCopiedMarkTime, [again, copied] {
            if (!again) return;
            again->copiedTimer_.reset();
            // The mark is cleared only if it still names the status this timer was started for.
            if (again->copiedStatus_ == std::optional<QString>(copied)) again->setCopiedStatus(std::nullopt);
          });
        }
        finish();
      });
}

// Hands over the export text of one kesp, or nothing when its project is unclear, the request
// fails or the reply has no text; no toast is shown. Unlike in copyForAgent, the callback is not
// run if the model is gone before the reply.
void BoardModel::agentText(qint64 id, std::function<void(std::optional<QString>)> done) {
  std::optional<QString> project;
  if (isSingleProject()) {
    project = projectId_;
  } else if (projectId_) {
    // With several projects on screen the number alone does not tell the project, so the inbox is
    // searched for it. Kesp 7 found in one entry settles the project; found in two, or in none, it
    // leaves the project open and done gets nothing.
    int holders = 0;
    for (const BInbox& entry : inbox_) {
      const bool holds =
          std::any_of(entry.notes.begin(), entry.notes.end(), [id](const BNote& n) { return n->id == id; });
      if (holds) {
        ++holders;
        project = entry.project.id;
      }
    }
    if (holders != 1) project.reset();
  }
  if (!project) return done(std::nullopt);
  QPointer<BoardModel> self(this);
  deps_.client->call(base(project) + QStringLiteral("/export"),
                     {{QStringLiteral("workflow"), QStringLiteral("0")}, {QStringLiteral("ids"), QString::number(id)}},
                     std::nullopt, kExportTimeout, [self, done](const Result<QJsonObject>& r) {
                       if (!self) return;
                       if (!r.ok()) return done(std::nullopt);
                       const QJsonValue text = r.value().value(QStringLiteral("text"));
                       done(text.isString() ? std::optional<QString>(text.toString()) : std::nullopt);
                     });
}

// ---------------------------------------------------------------------------
// Moving kesps

QList<BProject> BoardModel::moveTargets() const {
  QList<BProject> targets;
  for (const BProject& p : projects_) {
    // Neither the "all" entry nor a missing project is offered as a target, and the next check
    // leaves out the project now shown.
    if (p.id == QLatin1String("all") || p.missing) continue;
    if (projectId_ && p.id == *projectId_) continue;
    targets.append(p);
  }
  return targets;
}

QString BoardModel::moveTitle(const BProject& p) const {
  // A project without sync information gets its plain name, like one that is not shared.
  const auto it = syncInfo_.constFind(p.id);
  return p.name + (it != syncInfo_.cend() && it->shared ? QStringLiteral(" (shared)") : QString());
}

void BoardModel::move(const QList<qint64>& ids, const BProject& to, const std::optional<QString>& from) {
  if (ids.isEmpty() || !isSingleProject()) return;
  // The kesps the person chose are numbers of the project they were shown
  // in; when the board has switched to another project since, those numbers
  // name other kesps, so nothing moves.
  if (from && from != projectId_) return;
  // From here on projectId_ is read without a check, which relies on isSingleProject being true
  // only when it is set.
  if (to.id == *projectId_) return;
  QJsonObject body{{QStringLiteral("ids"), idArray(ids)}, {QStringLiteral("to"), to.id}, {QStringLiteral("by"), kBy}};
  QPointer<BoardModel> self(this);
  const QString target = to.id;
  const QString name = to.name;
  // Kept for the reply, which has to know which project the old numbers belong to even if the
  // board has switched by then.
  const QString source = *projectId_;
  deps_.client->call(base() + QStringLiteral("/move"), {}, body, kMoveTimeout,
                     [self, target, name, source](const Result<QJsonObject>& r) {
                       if (!self) return;
                       if (!r.ok()) {
                         self->toast(QStringLiteral("Not moved: ") + r.error().message);
                         return;
                       }
                       QList<std::pair<qint64, qint64>> pairs;
                       const QJsonValue moved = r.value().value(QStringLiteral("moved"));
                       // A value that is no array yields an empty one, and an entry lacking either
                       // number is skipped; both can end in the "Nothing moved" message below.
                       for (const QJsonValue& e : moved.toArray()) {
                         const QJsonObject o = e.toObject();
                         const QJsonValue f = o.value(QStringLiteral("from")), t = o.value(QStringLiteral("to"));
                         const auto from = f.isDouble() ? BRead::integer(f) : std::nullopt;
                         const auto toN = t.isDouble() ? BRead::integer(t) : std::nullopt;
                         if (from && toN) pairs.append({*from, *toN});
                       }
                       BoardModel& m = *self;
                       // Numbers of the source project mean nothing once
                       // another project is shown.
                       const bool here = m.projectId_ == std::optional<QString>(source);
                       bool openMoved = false;
                       // Holds are taken out of a copy and set once after the loop, so moving many
                       // kesps leads to one change at most.
                       HoldMap held = m.hold_;
                       bool heldChanged = false;
                       for (const auto& [from, toNumber] : pairs) {
                         if (!here) break;
                         if (m.open_ == std::optional<qint64>(from)) openMoved = true;
                         if (held.remove(from)) heldChanged = true;
                         m.holdBatch_.remove(from);
                       }
                       if (openMoved) {
                         // The open kesp has left this project under that number, so it is closed,
                         // along with any delete confirmation.
                         m.setOpen(std::nullopt);
                         m.setConfirmDelete(false);
                       }
                       if (heldChanged) m.setHold(std::move(held));
                       m.refresh();
                       if (pairs.isEmpty()) {
                         m.toast(QStringLiteral("Nothing moved: the kesp is gone"));
                         return;
                       }
                       // Where several kesps moved, "Show" leads to the first pair of the reply,
                       // under its new number in the target project.
                       const qint64 first = pairs.first().second;
                       QPointer<BoardModel> weak(self);
                       ToastAction show{QStringLiteral("Show"), [weak, target, first] {
                                          if (weak) weak->selectProject(target, first);
                                        }};
                       // A single kesp is named with both numbers, since it gets a new one: the
                       // pair 12 and 5 reads "Moved KESP-12", then the target's name, then "as
                       // KESP-5".
                       if (pairs.size() == 1)
                         m.toast(QStringLiteral("Moved KESP-%1 to %2 as KESP-%3")
                                     .arg(pairs.first().first)
                                     .arg(name)
                                     .arg(pairs.first().second),
                                 std::move(show));
                       else
                         m.toast(QStringLiteral("Moved %1 kesps to %2").arg(pairs.size()).arg(name), std::move(show));
                     });
}
