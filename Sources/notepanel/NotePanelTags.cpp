// Tags: the chip row, choosing a tag by click, by Tab or by typing "#name",
// adding and deleting tags, and storing a project's tag list.
#include "notepanel/NotePanel.h"
#include "ui/TagColors.h"

#include <QMenu>

using namespace NoteRules;

namespace {
// Also serves to recognise the hint: plusFocusReset() clears the line only when it equals this
// text.
const QString kPlusFocusHint = QStringLiteral("Press Return to create a tag.");
// This and the next text are matched as prefixes of the shown hint. The messages are spelled out
// again where they are shown, so a change of wording must be made in both places or the hint
// stays.
const QString kTagsNotSaved = QStringLiteral("Tags not saved");
const QString kAddingTag = QStringLiteral("Adding the tag");

// A tag's colour, the one the board gives it.
Theme::DynamicColor tagColor(const QString& name) { return TagColors::color(name); }
}  // namespace

// No chip is lit while the field for a new tag is open.
void NotePanel::lightChipsForTag() {
  for (Chip* c : chips) c->setOn(!tagField && c->title == tag_);
}

// Does nothing unless "+" is lit, so callers can run it first without disturbing the chips or a
// hint that belongs to something else.
void NotePanel::plusFocusReset() {
  if (!plusChip || !plusChip->on()) return;
  plusChip->setOn(false);
  for (Chip* c : chips) c->setOn(c->title == tag_);
  if (hintText() == kPlusFocusHint) clearHint();
}

// Builds the row anew from the project's list and leaves the chips hidden and unplaced, so
// layout() has to follow, as it does in saveTags(). The reset runs first because it works on the
// old chips.
void NotePanel::renderTags() {
  plusFocusReset();
  // Deleted later, not at once, since a chip's own click handler may still be running.
  for (Chip* c : chips) c->deleteLater();
  chips.clear();
  QPointer<NotePanel> weak(this);
  for (const QString& name : projectTagList()) {
    auto* chip = new Chip(name, tagColor(name), root);
    chip->hide();
    chip->resize(static_cast<int>(std::ceil(Theme::textWidth(name, Chip::font()))) + 32, 24);
    chip->setToolTip(QStringLiteral("Click, or type #") + name + QStringLiteral(" in the kesp. Right click to delete"));
    chip->setOn(!tagField && name == tag_);
    chip->onClick = [weak, name] {
      if (!weak) return;
      // A click on the chosen tag takes the choice back.
      weak->selectTag(weak->tag_ == name ? QString() : name);
    };
    QPointer<Chip> weakChip(chip);
    chip->onRightClick = [weak, weakChip, name](QMouseEvent*) {
      if (!weak || !weakChip || !weak->project_) return;
      QMenu menu;
      menu.setFont(Theme::font(13));
      QAction* del = menu.addAction(QStringLiteral("Delete tag"));
      // The menu runs its own event loop, in which the panel can go away, hence the second check.
      // The name was copied into the handler, so it does not depend on the chip still being there.
      if (menu.exec(QCursor::pos()) == del && weak) weak->deleteTag(name);
    };
    chips.push_back(chip);
  }
  if (plusChip) plusChip->deleteLater();
  plusChip = new Chip(QStringLiteral("+"), std::nullopt, root);
  plusChip->hide();
  plusChip->resize(static_cast<int>(std::ceil(Theme::textWidth(QStringLiteral("+"), Chip::font()))) + 20, 24);
  plusChip->setToolTip(project_ ? QStringLiteral("Add a tag to this project") : QStringLiteral("Pick a project to add a tag"));
  plusChip->onClick = [weak] {
    if (weak) weak->startAddTag();
  };
}

// An empty name clears the choice. Nothing is stored on the board here.
void NotePanel::selectTag(const QString& name) {
  plusFocusReset();
  tag_ = name;
  for (Chip* c : chips) c->setOn(c->title == tag_);
  if (!name.isEmpty() && hintText().startsWith(kTagsNotSaved)) clearHint();
}

// Only a tag that was not in the text at the last change can select. With "#bug" already written,
// a click on "ui" therefore holds while typing goes on, until another listed tag is typed.
void NotePanel::textDidChange() {
  plusFocusReset();
  const QStringList found = hashTags(text->string());
  QStringList fresh;
  for (const QString& t : found)
    if (!seenHashTags_.contains(t)) fresh.append(t);
  seenHashTags_ = found;
  const QStringList list = projectTagList();
  for (const QString& t : fresh) {
    // An unlisted tag is passed over here; save() is where it may be added to the project.
    if (!list.contains(t)) continue;
    if (t != tag_) selectTag(t);
    break;
  }
}

// Needs renderTags() to have run before, as "+" is hidden without a check for it.
void NotePanel::startAddTag() {
  if (!project_) {
    showHint(QStringLiteral("Pick a project first: tags belong to a project"), Theme::red);
    return;
  }
  if (tagField) return;
  plusFocusReset();
  tagFieldBox = new Box(QRect(0, 0, 120, 24), Theme::bg, Theme::accent, 12, root);
  // A child of the box, so deleting the box in endAddTag() removes the field too.
  tagField = new QLineEdit(tagFieldBox);
  tagField->setGeometry(10, 4, 100, 16);
  tagField->setFrame(false);
  tagField->setFont(Theme::font(12));
  tagField->setPlaceholderText(QStringLiteral("new tag"));
  tagField->setAccessibleName(QStringLiteral("New tag"));
  tagField->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette pal = tagField->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Theme::ink);
  pal.setColor(QPalette::PlaceholderText, Theme::faint);
  tagField->setPalette(pal);
  for (Chip* c : chips) c->setOn(false);
  plusChip->hide();
  layout();
  makeKey();
  tagField->setFocus(Qt::OtherFocusReason);
}

void NotePanel::endAddTag() {
  if (tagFieldBox) tagFieldBox->deleteLater();
  // Cleared before the chips are lit again: lightChipsForTag() reads this pointer and would leave
  // them all dark.
  tagField = nullptr;
  tagFieldBox = nullptr;
  lightChipsForTag();
  layout();
  focusText();
}

void NotePanel::commitAddTag() {
  // Read before endAddTag(), which drops the field.
  const QString name = tagField ? tagField->text().trimmed().toLower() : QString();
  endAddTag();
  if (name.isEmpty()) return;
  const QStringList list = projectTagList();
  if (list.contains(name)) {
    selectTag(name);
    return;
  }
  showHint(QStringLiteral("Adding the tag #") + name + QStringLiteral("..."), Theme::dim);
  if (!project_) return;
  if (savingTags_) {
    // One list is stored at a time; this change follows the one in flight
    // and is made on the list the board answers with.
    QPointer<NotePanel> weak(this);
    queuedTagChanges_.push_back([weak, name] {
      if (!weak || !weak->project_) return;
      QStringList now = weak->projectTagList();
      // Looked up again when the change runs, because the answer in between may have brought this
      // very tag; then it only needs choosing.
      if (now.contains(name)) {
        weak->selectTag(name);
        return;
      }
      now.append(name);
      weak->showHint(QStringLiteral("Adding the tag #") + name + QStringLiteral("..."), Theme::dim);
      weak->saveTags(now, name, nullptr);
    });
    return;
  }
  QStringList next = list;
  next.append(name);
  saveTags(next, name, nullptr);
}

// The chip stays until the board answers. If the deleted tag was the chosen one, saveTags() clears
// the choice once the stored list no longer has it.
void NotePanel::deleteTag(const QString& name) {
  if (!project_) return;
  if (savingTags_) {
    QPointer<NotePanel> weak(this);
    queuedTagChanges_.push_back([weak, name] {
      if (!weak || !weak->project_) return;
      QStringList now = weak->projectTagList();
      if (!now.contains(name)) return;
      now.removeAll(name);
      weak->saveTags(now, std::nullopt, nullptr);
    });
    return;
  }
  QStringList list = projectTagList();
  list.removeAll(name);
  saveTags(list, std::nullopt, nullptr);
}

// Sends the whole list, not a single change. `select` is the tag to choose once stored; `then`
// runs only if that tag was kept and chosen.
void NotePanel::saveTags(const QStringList& list, const std::optional<QString>& select, std::function<void()> then) {
  if (!project_) return;
  if (savingTags_) {
    // Never two lists in flight: this one waits for the answer to the first.
    QPointer<NotePanel> weak(this);
    queuedTagChanges_.push_back([weak, list, select, then] {
      if (weak) weak->saveTags(list, select, then);
    });
    return;
  }
  savingTags_ = true;
  // The user may pick another project before the answer comes, so the answer is filed under the
  // project it was sent for.
  const QString sentFor = *project_;
  QPointer<NotePanel> weak(this);
  board->setTags(sentFor, list, [weak, sentFor, select, then](Result<QStringList> reply) {
    if (!weak || weak->closed_) return;
    NotePanel& self = *weak;
    self.savingTags_ = false;
    // The waiting save is taken out of the panel's fields first, so that it is carried out once
    // and not again at a later answer.
    bool pending = self.pendingSaveAfterTags_;
    const bool pendingConfirmed = self.pendingConfirmed_.value_or(false);
    self.pendingSaveAfterTags_ = false;
    self.pendingConfirmed_.reset();
    std::function<void()> next;
    if (!reply.ok()) {
      self.showHint(QStringLiteral("Tags not saved: ") + reply.error().message, Theme::red);
      // A save whose own tag could not be stored stops, and the hint says
      // why; a save that only waited for another tag change goes on.
      if (!then && pending) next = [weak, pendingConfirmed] {
        if (weak) weak->save(pendingConfirmed);
      };
    } else {
      // The board's answer replaces the local list, even where it differs from what was sent.
      const QStringList& stored = reply.value();
      for (Project& p : self.projects_)
        if (p.id == sentFor) {
          p.tags = stored;
          break;
        }
      if (!stored.contains(self.tag_)) self.tag_.clear();
      if (select && stored.contains(*select) && self.project_ == sentFor) self.tag_ = *select;
      if (self.hintText().startsWith(kTagsNotSaved) || self.hintText().startsWith(kAddingTag)) self.clearHint();
      // Runs after the tag is settled, since the new chips are lit from it.
      self.renderTags();
      self.layout();
      if (select && self.tag_ == *select) {
        // `then` goes before a waiting save, so one answer starts at most one save.
        if (then) next = then;
        else if (pending) next = [weak, pendingConfirmed] {
          if (weak) weak->save(pendingConfirmed);
        };
      } else if (then) {
        // The save that added this tag cannot go on as asked: say so rather
        // than let it vanish.
        self.showHint(QStringLiteral("Not saved: the board did not keep the tag #") + select.value_or(QString()),
                      Theme::red);
      } else if (pending) {
        next = [weak, pendingConfirmed] {
          if (weak) weak->save(pendingConfirmed);
        };
      }
    }
    // Changes made while this one was in flight come next; a save asked for
    // meanwhile waits for them too.
    auto queued = std::move(self.queuedTagChanges_);
    // The changes run from a local list because one of them may queue another, which must not
    // alter the list being walked.
    self.queuedTagChanges_.clear();
    for (auto& change : queued)
      if (weak) change();
    if (!weak) return;
    if (next) {
      // A queued change has started another store, so the save is marked as waiting again and the
      // next answer picks it up.
      if (weak->savingTags_) {
        weak->pendingSaveAfterTags_ = true;
        weak->pendingConfirmed_ = pendingConfirmed;
      } else {
        next();
      }
    }
  });
}
