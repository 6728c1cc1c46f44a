// The priority, backlog and attach chips and their menus.
#include "notepanel/NotePanel.h"

#include <QMenu>

using namespace NoteRules;

namespace {
// Caps both the rows attachMenu builds and the rows openAttachMenu gives icons, so the two stay in
// step.
constexpr int kAttachListLength = 20;
constexpr int kAttachTitleLength = 44;
// Doubles as a marker: setAttachTarget starts its hint with it, and the "New kesp" entry
// recognises that hint by it.
const QString kAttachingPrefix = QStringLiteral("Attaching to KESP-");
}  // namespace

QString attachMenuTitle(std::int64_t id, const QString& title) {
  QString shown = title;
  // A title of 44 characters stays whole; one of 60 keeps its first 44 and gains the ellipsis.
  if (shown.size() > kAttachTitleLength) shown = shown.left(kAttachTitleLength) + QStringLiteral("\u2026");
  return QStringLiteral("KESP-%1  ").arg(id) + shown;
}

void NotePanel::setPriority(int p) {
  // The clamp keeps priority_ within the five levels the menu offers, so 7 becomes 4 and -1
  // becomes 0.
  priority_ = std::clamp(p, 0, 4);
  prioChip->setP(priority_);
  layout();
}

void NotePanel::setStatus(const QString& s) {
  status_ = s == QLatin1String("backlog") ? s : QStringLiteral("todo");
  statusChip->setStatus(status_);
  layout();
}

// Changes the id, the chip and the save button's title, but not attachTitle_ or attachProject_.
// Callers set or clear those two first, as setAttachTarget and the "New kesp" entry do.
void NotePanel::setAttach(std::optional<int> id) {
  attachTo_ = id;
  attachChip->setTargetId(id);
  saveButton->setTitle(id ? QStringLiteral("Attach") : QStringLiteral("Save"));
  layout();
}

void NotePanel::toggleBacklog() {
  if (reportingBox_ || attachTo_) return;
  setStatus(status_ == QLatin1String("backlog") ? QStringLiteral("todo") : QStringLiteral("backlog"));
  focusText();
}

std::vector<NotePanel::MenuEntry> NotePanel::priorityMenu() {
  std::vector<MenuEntry> entries;
  QPointer<NotePanel> weak(this);
  // Level 0 comes last, and openPriorityMenu's `order` must list the levels in this same sequence,
  // because it matches icons to rows by position.
  for (const int p : {1, 2, 3, 4, 0}) {
    entries.push_back({priorityNames()[p], QString::number(p), priority_ == p, true, false, [weak, p] {
                         if (weak) weak->setPriority(p);
                       }});
  }
  return entries;
}

void NotePanel::openPriorityMenu() {
  QMenu* menu = buildMenu(priorityMenu());
  const auto actions = menu->actions();
  const int order[] = {1, 2, 3, 4, 0};
  for (int i = 0; i < actions.size() && i < 5; ++i) actions[i]->setIcon(priorityIcon(order[i]));
  popUp(menu, prioChip);
}

// Row 0 is "New kesp" and row 1 the separator, so notes start at row 2. openAttachMenu counts on
// that offset when it sets the status icons.
std::vector<NotePanel::MenuEntry> NotePanel::attachMenu(const QString& forProject, const std::vector<RecentNote>& notes) {
  std::vector<MenuEntry> entries;
  QPointer<NotePanel> weak(this);
  entries.push_back({QStringLiteral("New kesp"), {}, !attachTo_, true, false, [weak] {
                       if (!weak) return;
                       weak->attachTitle_.clear();
                       weak->attachProject_.reset();
                       weak->setAttach(std::nullopt);
                       // Clears the hint only when it is the attach message, so an error or
                       // another notice shown since then stays.
                       if (weak->hintText().startsWith(kAttachingPrefix)) weak->clearHint();
                     }});
  entries.push_back({{}, {}, false, true, true, {}});
  if (notes.empty()) {
    entries.push_back({QStringLiteral("No open kesps in this project"), {}, false, false, false, {}});
    return entries;
  }
  const std::size_t n = std::min<std::size_t>(notes.size(), kAttachListLength);
  for (std::size_t i = 0; i < n; ++i) {
    const RecentNote note = notes[i];
    entries.push_back({attachMenuTitle(note.id, note.title), {}, attachTo_ && *attachTo_ == note.id, true, false,
                       [weak, forProject, note] {
                         if (weak) weak->setAttachTarget(forProject, static_cast<int>(note.id), note.title);
                       }});
  }
  return entries;
}

void NotePanel::openAttachMenu() {
  if (!project_) {
    showHint(QStringLiteral("Pick a project first"), Theme::red);
    return;
  }
  // The project is copied because the reply may come after the user has chosen another one; the
  // list is still cached and shown under the project it was asked for.
  const QString forProject = *project_;
  QPointer<NotePanel> weak(this);
  auto show = [weak, forProject](const std::vector<RecentNote>& notes) {
    if (!weak || weak->closed_) return;
    QMenu* menu = weak->buildMenu(weak->attachMenu(forProject, notes));
    const auto actions = menu->actions();
    const std::size_t n = std::min<std::size_t>(notes.size(), kAttachListLength);
    for (std::size_t i = 0; i < n && static_cast<int>(i) + 2 < actions.size(); ++i)
      actions[static_cast<int>(i) + 2]->setIcon(statusIcon(notes[i].status));
    weak->popUp(menu, weak->attachChip);
  };
  // A cached list opens without asking the board, even when it is empty. Only successful replies
  // are stored, so after an error the next opening asks again.
  if (const auto it = recentCache_.find(forProject); it != recentCache_.end()) {
    show(it->second);
    return;
  }
  board->recentNotes(forProject, [weak, forProject, show](Result<std::vector<RecentNote>> reply) {
    if (!weak || weak->closed_) return;
    if (!reply.ok()) {
      weak->showHint(reply.error().message, Theme::red);
      return;
    }
    weak->recentCache_[forProject] = reply.value();
    show(reply.value());
  });
}

void NotePanel::setAttachTarget(const QString& forProject, int id, const QString& title) {
  // A target must belong to a project the panel lists: a kesp of another
  // project would otherwise be attached to under the wrong project.
  if (!findProject(projects_, forProject)) {
    showHint(QStringLiteral("Cannot attach to KESP-%1: its project is not on this board's list").arg(id), Theme::red);
    return;
  }
  attachProject_ = forProject;
  attachTitle_ = title;
  // With no project chosen yet the comparison also differs, so the target's project gets chosen.
  // The switch comes before setAttach, which leaves the new id and hint as the last things set.
  if (project_ != forProject) chooseProject(forProject);
  setAttach(id);
  showHint(kAttachingPrefix + QString::number(id) + QStringLiteral(": ") + title, Theme::dim);
}
