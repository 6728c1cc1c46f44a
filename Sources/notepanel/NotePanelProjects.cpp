// Projects: the list the owner loads, the chosen project, its menu, and the
// two ways to add a project to the board.
#include "notepanel/NotePanel.h"

#include "records/BoardRecords.h"
#include "platform/Dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

using namespace NoteRules;

namespace {

// Holds the project list and the chosen id, shows the choice on the chip, and offers the menu that
// changes it. Choosing goes through chooseProject, which also drops the tag and attachment that do
// not fit the new project. The menu is first a list of plain entries, then a QMenu, and popUp
// shows and disposes of it. A typed name and a picked folder both end in addProject, which notes
// the new id and asks for a reload; setProjects completes the choice once the list contains it.
QIcon projectTileIcon(const QString& name, const QString& id) {
  QPixmap pixmap(32, 32);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  Theme::drawProjectTile(p, name, id, QRectF(0, 0, 16, 16));
  return QIcon(pixmap);
}
}  // namespace

// The present choice stays if the new list still has it, then `select` is tried, then nothing is
// chosen. An unchanged choice is chosen again too, so the chip shows the new name and count.
void NotePanel::setProjects(const std::vector<Project>& list, const std::optional<QString>& select) {
  projects_ = list;
  if (project_ && findProject(projects_, project_)) {
    chooseProject(project_);
    return;
  }
  chooseProject(select && findProject(projects_, select) ? select : std::nullopt);
}

void NotePanel::chooseProject(const std::optional<QString>& id) {
  // Set first, because the lookups, the tags and the layout below all read it.
  project_ = id;
  // An attachment belongs to the project it was made in, so it goes when the project differs.
  // Choosing the same project again keeps it.
  if (attachTo_ && attachProject_ != id) {
    attachTitle_.clear();
    attachProject_.reset();
    setAttach(std::nullopt);
  }
  if (const Project* p = findProject(projects_, project_)) {
    projectChip->set(p->name, p->id, QStringLiteral("%1 open").arg(p->open));
  } else {
    projectChip->set(projects_.empty() ? QStringLiteral("Loading projects...") : QStringLiteral("Pick a project"),
                     std::nullopt, QString());
  }
  if (!projectTagList().contains(tag_)) tag_.clear();
  // Only the hints that choosing a project answers are removed; an error or a progress line stays.
  if (project_ && (hintText().startsWith(QStringLiteral("Pick a project")) || hintText() == QStringLiteral("Loading projects..."))) {
    hintText_.clear();
    hint->setText(QString());
  }
  renderTags();
  layout();
}

// The projects come first and in the order of projects_, which openProjectMenu relies on for the
// icons. The actions hold the panel weakly, as it may be gone when one runs.
std::vector<NotePanel::MenuEntry> NotePanel::projectMenu() {
  std::vector<MenuEntry> entries;
  QPointer<NotePanel> weak(this);
  for (const Project& p : projects_) {
    // A copy, because `p` refers into projects_, which a reload can replace while the menu is
    // open.
    const QString id = p.id;
    // QMenu shows what follows the tab in its shortcut column, so the open count lines up on the
    // right.
    entries.push_back({p.name + QStringLiteral("\t%1 open").arg(p.open), {}, project_ == id, true, false, [weak, id] {
                         if (!weak) return;
                         weak->chooseProject(id);
                         weak->focusText();
                       }});
  }
  if (!entries.empty()) entries.push_back({{}, {}, false, true, true, {}});
  entries.push_back({QStringLiteral("New project\u2026"), {}, false, true, false, [weak] {
                       if (weak) weak->startNewProject();
                     }});
  entries.push_back({QStringLiteral("Add a code folder\u2026"), {}, false, true, false, [weak] {
                       if (weak) weak->newProject();
                     }});
  return entries;
}

namespace {
// A menu whose items answer to their key equivalents while it is open, as
// the priority menu's digits do.
class KeyedMenu : public QMenu {
 public:
  using QMenu::QMenu;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Keypad digits carry a modifier of their own, which is masked out so they work like the top
    // row. With any other modifier the press goes to QMenu, as do keys that match no entry.
    if (!(event->modifiers() & ~Qt::KeypadModifier) && !event->text().isEmpty()) {
      const QKeySequence typed(event->text());
      for (QAction* a : actions())
        if (a->isEnabled() && !a->shortcut().isEmpty() && a->shortcut() == typed) {
          // The menu closes before the action runs, so an entry that opens a field or moves the
          // focus does not compete with an open menu.
          close();
          a->trigger();
          return;
        }
    }
    QMenu::keyPressEvent(event);
  }
};
}  // namespace

QMenu* NotePanel::buildMenu(const std::vector<MenuEntry>& entries) {
  auto* menu = new KeyedMenu(panel);
  menu->setFont(Theme::font(13));
  for (const MenuEntry& e : entries) {
    if (e.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(e.title);
    // Checkable only when checked, so the other entries show no empty check box.
    a->setCheckable(e.checked);
    a->setChecked(e.checked);
    a->setEnabled(e.enabled);
    if (!e.key.isEmpty()) a->setShortcut(QKeySequence(e.key));
    if (e.act) QObject::connect(a, &QAction::triggered, menu, e.act);
  }
  return menu;
}

// One hook for all panels. While it is set, popUp hands the menu to it instead of opening it, and
// does not move the focus afterwards.
std::function<void(QMenu*)>& NotePanel::menuShower() {
  static std::function<void(QMenu*)> shower;
  return shower;
}

// Takes the menu over: it is deleted on both paths, so callers must not keep it.
void NotePanel::popUp(QMenu* menu, QWidget* under) {
  if (menuShower()) {
    menuShower()(menu);
    menu->deleteLater();
    return;
  }
  // The checked item, or the top, sits at the control's left edge, 4 below it.
  QAction* checked = nullptr;
  for (QAction* a : menu->actions())
    if (a->isChecked()) checked = a;
  QPoint at = under->mapToGlobal(QPoint(0, under->height() + 4));
  if (checked) {
    at.ry() -= menu->actionGeometry(checked).top();
    // The keys start from the checked item, as the pointer does.
    menu->setActiveAction(checked);
  }
  // Blocks until the menu closes, so the fields checked below already reflect an entry that opened
  // one.
  menu->exec(at, checked);
  menu->deleteLater();
  // An item that opened a field of its own (a new project's name, a new tag)
  // leaves the keys there: what the person types next belongs to that field.
  if (!projNameField && !tagField) focusText();
}

void NotePanel::openProjectMenu() {
  // With no project listed yet the list is asked for again, and the two ways
  // to make one stay offered, so a first kesp never has to leave the panel.
  if (projects_.empty()) onReload();
  QMenu* menu = buildMenu(projectMenu());
  const auto actions = menu->actions();
  // Action i is project i, since projectMenu lists the projects before anything else.
  for (std::size_t i = 0; i < projects_.size() && i < static_cast<std::size_t>(actions.size()); ++i)
    actions[static_cast<int>(i)]->setIcon(projectTileIcon(projects_[i].name, projects_[i].id));
  popUp(menu, projectChip);
}

void NotePanel::startNewProject() {
  // The field doubles as the sign that naming is under way, so a second request leaves the typed
  // text alone.
  if (projNameField) return;
  projNameBox = new Box(QRect(0, 0, 260, 26), Theme::bg, Theme::accent, 6, root);
  projNameField = new QLineEdit(projNameBox);
  // Centred in the box: 9 on the left and 242 wide ends at 251, leaving 9 of the 260 on the right.
  projNameField->setGeometry(9, 5, 242, 16);
  projNameField->setFrame(false);
  projNameField->setFont(Theme::font(13));
  projNameField->setPlaceholderText(QStringLiteral("Project name, then Enter"));
  projNameField->setAccessibleName(QStringLiteral("Project name"));
  QPalette pal = projNameField->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Theme::ink);
  pal.setColor(QPalette::PlaceholderText, Theme::faint);
  projNameField->setPalette(pal);
  projNameBox->show();
  // Places the new box before the keys go to it. layout sees that naming is under way because
  // projNameBox is set.
  layout();
  makeKey();
  projNameField->setFocus(Qt::OtherFocusReason);
}

void NotePanel::endNewProject() {
  // The field is a child of the box and goes with it. Deletion waits for the event loop, since
  // this can run from a key pressed in that very field.
  if (projNameBox) projNameBox->deleteLater();
  // Both are cleared before layout, which would otherwise still give the box its room.
  projNameBox = nullptr;
  projNameField = nullptr;
  layout();
  focusText();
}

void NotePanel::commitNewProject() {
  // Read before endNewProject, which lets go of the field.
  const QString name = projNameField ? projNameField->text().trimmed() : QString();
  // A name the board would refuse stays in the field, with why.
  if (const std::optional<QString> why = projectNameProblem(name)) {
    showHint(*why, Theme::red);
    if (projNameField) projNameField->setFocus(Qt::OtherFocusReason);
    return;
  }
  endNewProject();
  if (name.isEmpty()) return;
  for (const Project& p : projects_)
    if (p.name.toLower() == name.toLower()) {
      chooseProject(p.id);
      return;
    }
  const QString folder = QDir(boardDataFolder()).filePath(QStringLiteral("spaces/") + projectFolderName(name));
  // Makes the missing parent folders as well, and an existing folder is no error.
  QDir().mkpath(folder);
  showHint(QStringLiteral("Adding ") + name + QStringLiteral("..."), Theme::dim);
  addProject(QJsonObject{{QStringLiteral("path"), folder}, {QStringLiteral("name"), name}});
}

void NotePanel::newProject() {
  platform::FolderRequest request;
  request.prompt = QStringLiteral("Add project");
  request.message = QStringLiteral("Pick the project folder: its kesps go in a notes folder inside it.");
  const QString code = QDir::home().filePath(QStringLiteral("Documents/code"));
  // A start folder set by the owner wins, then the code folder if it exists, then home.
  request.startDir = newProjectDir ? *newProjectDir : QFileInfo(code).isDir() ? code : QDir::homePath();
  const std::optional<QString> folder = platform::chooseFolder(request, panel);
  // The dialog lets other events run while it is open, so the panel may have been closed
  // meanwhile.
  if (closed_) return;
  makeKey();
  if (!folder || folder->isEmpty()) {
    focusText();
    return;
  }
  showHint(QStringLiteral("Adding ") + QFileInfo(*folder).fileName() + QStringLiteral("..."), Theme::dim);
  addProject(QJsonObject{{QStringLiteral("path"), *folder}});
}

void NotePanel::addProject(const QJsonObject& body) {
  QPointer<NotePanel> weak(this);
  // The answer may come after the panel has closed or gone, and is then dropped.
  board->addProject(body, [weak](Result<QJsonObject> reply) {
    if (!weak || weak->closed_) return;
    if (!reply.ok()) {
      weak->showHint(QStringLiteral("Not added: ") + reply.error().message, Theme::red);
      weak->focusText();
      return;
    }
    const QJsonValue id = reply.value().value(QStringLiteral("id"));
    // Set directly and not through chooseProject: the project is not in projects_ yet, so the chip
    // would ask to pick one. The reloaded list finds this id in setProjects.
    if (id.isString()) weak->project_ = id.toString();
    weak->clearHint();
    weak->onReload();
    // Tested again because the owner's reload handler may have destroyed the panel.
    if (weak) weak->focusText();
  });
}
