/*
 * Turns key presses into actions and board values into menu entries, as plain functions that touch
 * no window and return data for the caller to carry out. In the first half, boardKeyAction takes a
 * snapshot of the board and one key press, runs down a ladder of early returns, and answers with a
 * BoardKeyAction whose consumed flag tells whether the key stops here. In the second half, the
 * picker functions build PickerItem lists through pickItem, with the icon helpers and digit
 * supplying the parts. A picker action names its kind, kesp and anchor; the matching list is built
 * separately, from values the caller passes in.
 */
#include "board/window/BoardWindowKeys.h"

#include "records/BoardRecords.h"

// The texts BoardWindowKeys.h names, made once at start rather than in every file that includes it.
const QString kNoOtherProject = QStringLiteral("No other project");
const QString kNoAppYet = QStringLiteral("No kesp names its app yet");
const QString kNothingYet = QStringLiteral("Nothing to choose yet");

namespace {

using Do = BoardKeyAction::Do;
using Key = BoardKeyPress::Key;

// Starts an action with no step, value, note or anchor; callers fill in the ones their action
// uses.
BoardKeyAction act(Do what, bool consumed = true) {
  BoardKeyAction a;
  a.what = what;
  a.consumed = consumed;
  return a;
}

// Differs from act(Do::none), which also does nothing but swallows the key. This one leaves the
// key to whoever handles it next, such as a text field or a menu shortcut.
BoardKeyAction notConsumed() { return act(Do::none, false); }

bool isReturn(const BoardKeyPress& k) { return k.key == Key::ret || k.key == Key::enter; }

// Without a kesp the key is still consumed but does nothing, so a stray "m" on an empty selection
// goes no further.
BoardKeyAction picker(const QString& kind, std::optional<qint64> note, const QString& anchor) {
  BoardKeyAction a = act(note ? Do::picker : Do::none);
  if (note) {
    a.value = kind;
    a.note = note;
    a.anchor = anchor;
  }
  return a;
}

}  // namespace

// The order carries meaning: text fields are handled before the bare letters, or typing "j" in a
// comment would move the selection. With a field focused and a tag confirmation up, a first Esc
// leaves the field and the next one clears the confirmation.
BoardKeyAction boardKeyAction(const BoardKeyState& s, const BoardKeyPress& k) {
  // 1. The picture zoom takes the keys that close or step it.
  if (s.zoomOpen) {
    if (k.key == Key::esc || k.text == QLatin1String(" ")) return act(Do::closeZoom);
    if (s.gallery) {
      if (k.key == Key::left || k.key == Key::up) {
        BoardKeyAction a = act(Do::stepZoom);
        a.step = -1;
        return a;
      }
      if (k.key == Key::right || k.key == Key::down) {
        BoardKeyAction a = act(Do::stepZoom);
        a.step = 1;
        return a;
      }
    }
    // Ends here for an open zoom, so letters such as "m" or "c" cannot act on the board behind the
    // picture. Arrows without a gallery also come out this way.
    return notConsumed();
  }
  // 2. The detail page's side panel, also from inside a text field.
  if (k.commandAlone() && k.letter == QLatin1Char('i') && s.open) return act(Do::toggleDetailsPanel);
  // 3. Esc in a text field only leaves the field.
  if (k.key == Key::esc && s.textFocused) return act(Do::leaveTextField);
  // 4. Esc closes the innermost thing that is open.
  if (k.key == Key::esc) {
    // One press closes one thing. With a delete confirmation up on an open page, the first Esc
    // clears the confirmation and the second goes back. With nothing at all to close, Esc is still
    // consumed.
    if (s.tagdel) return act(Do::clearTagdel);
    if (s.viewdel) return act(Do::clearViewdel);
    if (s.projdel) return act(Do::clearProjdel);
    if (s.confirmDelete) return act(Do::clearConfirmDelete);
    if (s.dismissing) return act(Do::clearDismissing);
    if (!s.open) return act(s.queryText ? Do::clearFilterText : Do::none);
    return act(Do::back);
  }
  // 5. A focused text field types; the comment composer sends on Return.
  if (s.textFocused) {
    // While an input method is composing, Return must stay with it to accept the text, so this
    // test fails and the key ends up not consumed.
    if (isReturn(k) && !s.markedText && s.commentFocused) {
      // Plain Return and Ctrl+Return send; Shift+Return is handed on to the field.
      if (k.commandAlone() || (!k.anyModifier() && !k.shift)) return act(Do::sendComment);
      return notConsumed();
    }
    if (k.commandAlone() && k.letter == QLatin1Char('v') && s.commentFocused && s.open) return act(Do::attachPicture);
    return notConsumed();
  }
  // 6.-8. Shortcuts of the menus, the inbox and a board that is not up.
  if (k.anyModifier()) return notConsumed();
  if (s.inbox) return notConsumed();
  if (!s.serverOk) return notConsumed();

  // 9. The board's own keys.
  const std::optional<qint64> kesp = s.open ? s.open : s.current;
  // The letter is compared as typed, so Shift+J does not match, while the arrow key matches with
  // Shift held too.
  if (k.key == Key::down || k.text == QLatin1String("j")) {
    BoardKeyAction a = act(Do::go);
    a.step = 1;
    return a;
  }
  if (k.key == Key::up || k.text == QLatin1String("k")) {
    BoardKeyAction a = act(Do::go);
    a.step = -1;
    return a;
  }
  if (isReturn(k)) {
    if (s.open || !s.current) return notConsumed();
    BoardKeyAction a = act(Do::openSelected);
    a.note = s.current;
    return a;
  }
  if (k.text == QLatin1String("/")) return act(Do::focusSearch);
  if (k.text == QLatin1String("b")) {
    // Swallowed on an open page: the layout changes only while the list or board itself is in
    // front.
    if (s.open) return act(Do::none);
    BoardKeyAction a = act(Do::setLayout);
    a.value = s.layout == QLatin1String("board") ? QStringLiteral("list") : QStringLiteral("board");
    return a;
  }
  if (k.text == QLatin1String("c")) return act(Do::copyForAgent);
  // Names the place the menu hangs from. For kesp 12, "s" gives "pick:status" on its open page and
  // "status:12" on the board. The fallback 0 never gets out, since picker drops the anchor when
  // there is no kesp.
  const auto anchorFor = [&](const QString& kind, const QString& rowPrefix) {
    if (s.open) return QStringLiteral("pick:") + kind;
    return rowPrefix + QString::number(kesp.value_or(0));
  };
  if (k.text == QLatin1String("m")) return picker(QStringLiteral("move"), kesp, anchorFor(QStringLiteral("move"), QStringLiteral("row:")));
  if (k.text == QLatin1String("s"))
    return picker(QStringLiteral("status"), kesp, anchorFor(QStringLiteral("status"), QStringLiteral("status:")));
  if (k.text == QLatin1String("p"))
    return picker(QStringLiteral("priority"), kesp, anchorFor(QStringLiteral("priority"), QStringLiteral("priority:")));
  if (k.text == QLatin1String("t"))
    return picker(QStringLiteral("tag"), kesp, anchorFor(QStringLiteral("tag"), QStringLiteral("status:")));
  return notConsumed();
}

// --- Pickers ----------------------------------------------------------------------------

namespace {


PickerIcon markIcon(const BMark& mark) {
  PickerIcon icon;
  icon.kind = PickerIcon::Kind::mark;
  icon.mark = mark;
  return icon;
}

PickerIcon prioIcon(qint64 p) {
  PickerIcon icon;
  icon.kind = PickerIcon::Kind::prio;
  icon.priority = p;
  return icon;
}

PickerIcon dotIcon(const QString& tag) {
  PickerIcon icon;
  icon.kind = PickerIcon::Kind::dot;
  icon.tag = tag;
  return icon;
}

PickerItem pickItem(const QString& title, const QString& key, const PickerIcon& icon, bool checked,
                    const QString& field, const QString& value, PickerItem::Act act) {
  PickerItem item;
  item.title = title;
  item.keyEquivalent = key;
  item.icon = icon;
  item.checked = checked;
  item.field = field;
  item.value = value;
  item.act = act;
  return item;
}

// Takes a zero-based position: 0 gives "1", 8 gives "9", and from 9 on there is no key, because a
// shortcut is a single digit.
QString digit(qsizetype i) { return i < 9 ? QString::number(i + 1) : QString(); }

}  // namespace

QList<PickerItem> statusPicker(const QString& current) {
  QList<PickerItem> items;
  qsizetype i = 0;
  for (const auto& [key, name] : BS::statuses()) {
    // Skipped before digit(i++) runs, so the numbering has no gap. A kesp that is itself suggested
    // gets a menu with nothing checked.
    if (key == QLatin1String("suggested")) continue;
    // Choosing the status the kesp has changes nothing.
    const bool same = key == current;
    items << pickItem(name, digit(i++), markIcon(BMark::status(key)), same, QStringLiteral("status"), key,
                      same ? PickerItem::Act::none : PickerItem::Act::pick);
  }
  return items;
}

QList<PickerItem> priorityPicker(qint64 current) {
  static const QList<QPair<qint64, QString>> table{{1, QStringLiteral("Urgent")},
                                                   {2, QStringLiteral("High")},
                                                   {3, QStringLiteral("Medium")},
                                                   {4, QStringLiteral("Low")},
                                                   {0, QStringLiteral("No priority")}};
  QList<PickerItem> items;
  for (const auto& [p, title] : table) {
    const bool same = p == current;
    // The key is the stored priority rather than the position, so "No priority" comes last yet
    // answers to "0". The choice travels in number; value stays empty.
    PickerItem item = pickItem(title, QString::number(p), prioIcon(p), same, QStringLiteral("priority"), QString(),
                               same ? PickerItem::Act::none : PickerItem::Act::pick);
    item.number = p;
    items << item;
  }
  return items;
}

QList<PickerItem> kindPicker(const std::optional<QString>& current) {
  static const QList<QPair<QString, QString>> table{{QStringLiteral("bug"), QStringLiteral("Bug")},
                                                    {QStringLiteral("feature"), QStringLiteral("Feature")},
                                                    {QStringLiteral("tuning"), QStringLiteral("Tuning")}};
  QList<PickerItem> items;
  qsizetype i = 0;
  for (const auto& [key, title] : table) {
    items << pickItem(title, digit(i++), markIcon(BMark::kind(key)), current == key, QStringLiteral("kind"), key,
                      PickerItem::Act::pick);
  }
  // A missing kind and an empty one both tick "No kind".
  const bool none = !current || current->isEmpty();
  items << pickItem(QStringLiteral("No kind"), QStringLiteral("0"), markIcon(BMark::kind(std::nullopt)), none,
                    QStringLiteral("kind"), QString(), PickerItem::Act::pick);
  return items;
}

QList<PickerItem> tagPicker(const QStringList& projectTags, const std::optional<QString>& current) {
  QStringList tags = projectTags;
  const bool hasTag = current && !current->isEmpty();
  // Keeps the current tag visible and checked even if the project no longer lists it. With project
  // tags "a" and "b" and current "c", the keys run 1, 2, 3, and "No tag" takes 0.
  if (hasTag && !tags.contains(*current)) tags << *current;
  QList<PickerItem> items;
  for (qsizetype i = 0; i < tags.size(); ++i) {
    const bool same = hasTag && tags[i] == *current;
    items << pickItem(tags[i], digit(i), dotIcon(tags[i]), same, QStringLiteral("tag"), tags[i],
                      same ? PickerItem::Act::none : PickerItem::Act::pick);
  }
  items << pickItem(QStringLiteral("No tag"), QStringLiteral("0"), PickerIcon{}, !hasTag, QStringLiteral("tag"),
                    QString(), hasTag ? PickerItem::Act::pick : PickerItem::Act::none);
  return items;
}

QList<PickerItem> movePicker(const QStringList& targetTitles) {
  QList<PickerItem> items;
  // A single disabled entry with no act, so the menu says why it is empty instead of opening
  // blank.
  if (targetTitles.isEmpty()) {
    PickerItem none;
    none.title = kNoOtherProject;
    none.enabled = false;
    return {none};
  }
  for (qsizetype i = 0; i < targetTitles.size(); ++i) {
    PickerItem item = pickItem(targetTitles[i], digit(i), PickerIcon{}, false, QString(), QString(),
                               PickerItem::Act::move);
    item.number = i;
    items << item;
  }
  return items;
}

QList<PickerItem> moveItems(const QList<std::pair<QString, QString>>& targets) {
  QStringList titles;
  for (const auto& target : targets) titles << target.second;
  QList<PickerItem> items = movePicker(titles);
  // With no targets, movePicker still returns its one placeholder, so the loop is bounded by both
  // lists to avoid reading past targets.
  for (qsizetype i = 0; i < items.size() && i < targets.size(); ++i)
    if (items[i].act == PickerItem::Act::move) items[i].value = targets[i].first;
  return items;
}

QList<PickerItem> filterPicker(const QString& field, const QList<FilterOption>& options, const QStringList& selected,
                               const QStringList& youKeys, const std::function<int(const QString&)>& count) {
  QList<PickerItem> items;
  if (options.isEmpty()) {
    PickerItem none;
    none.title = field == QLatin1String("app") ? kNoAppYet : kNothingYet;
    none.enabled = false;
    items << none;
  }
  // Worked out once for the whole list: if the user goes by "a" and "b" and only "a" is selected,
  // both author entries show a tick.
  const bool youSelected = std::any_of(selected.begin(), selected.end(),
                                       [&](const QString& v) { return youKeys.contains(v); });
  for (const FilterOption& o : options) {
    PickerIcon icon;
    if (field == QLatin1String("status")) icon = markIcon(BMark::status(o.value));
    else if (field == QLatin1String("kind")) icon = markIcon(BMark::kind(o.value));
    else if (field == QLatin1String("tag")) icon = dotIcon(o.value);
    else if (field == QLatin1String("priority")) {
      bool ok = false;
      const qint64 p = o.value.toLongLong(&ok, 10);
      // A value that is not a number keeps the empty icon rather than passing for priority 0.
      if (ok) icon = prioIcon(p);
    }
    const bool checked = field == QLatin1String("author") && youKeys.contains(o.value) ? youSelected
                                                                                        : selected.contains(o.value);
    PickerItem item = pickItem(o.label, QString(), icon, checked, field, o.value, PickerItem::Act::toggleFilter);
    // An unset count function means no badges at all.
    if (count) item.badge = QString::number(count(o.value));
    items << item;
  }
  // Depends on the selection, not on the options, so a filter whose values have all vanished can
  // still be cleared beneath the placeholder.
  if (!selected.isEmpty()) {
    PickerItem sep;
    sep.separator = true;
    items << sep;
    items << pickItem(QStringLiteral("Clear"), QString(), PickerIcon{}, false, field, QString(),
                      PickerItem::Act::clearFilter);
  }
  return items;
}
