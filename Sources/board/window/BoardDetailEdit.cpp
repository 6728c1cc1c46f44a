#include "board/window/BoardDetailEdit.h"

QString DetailEdit::shownTitle(const BNote& n) {
  auto found = sent.find(n->id);
  if (found == sent.end() || !found->title) return n.titleText();
  // The board shows what was sent: the draft has done its work.
  if (n.titleText() == *found->title) {
    found->title.reset();
    return n.titleText();
  }
  return *found->title;
}

QString DetailEdit::shownDesc(const BNote& n) {
  auto found = sent.find(n->id);
  if (found == sent.end() || !found->desc) return n.desc();
  if (n.desc() == *found->desc) {
    found->desc.reset();
    return n.desc();
  }
  return *found->desc;
}

void DetailEdit::sync(const BNote& n, bool force) {
  if (force || forId != n->id) {
    title = shownTitle(n);
    desc = shownDesc(n);
    forId = n->id;
    return;
  }
  if (focus != Field::title) title = shownTitle(n);
  if (focus != Field::desc) desc = shownDesc(n);
}

std::optional<DetailEdit::Commit> DetailEdit::setFocus(std::optional<Field> to, const BNote& n) {
  const std::optional<Field> was = focus;
  focus = to;
  if (!was || was == to) return std::nullopt;
  if (*was == Field::title) {
    // The model trims and sends nothing for an empty or unchanged title.
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) return Commit{Field::title, title};
    // Back to what the board holds: an earlier unsent draft is given up.
    if (trimmed == n.titleText()) sent[n->id].title.reset();
    else sent[n->id].title = trimmed;
    return Commit{Field::title, title};
  }
  if (desc == n.desc()) sent[n->id].desc.reset();
  else sent[n->id].desc = desc;
  return Commit{Field::desc, desc};
}

BNote DetailEdit::withDrafts(const BNote& n) const {
  const Drafts d = sent.value(n->id);
  BNote out = n;
  const bool titled = n->title && !n->title->isEmpty();
  if (d.desc) {
    // A description sent for a kesp without a title also stored its title.
    if (!titled) out.edit().title = n.titleText();
    out.edit().text = *d.desc;
  } else if (d.title && !titled) {
    // A title sent for such a kesp also took the first line off the text.
    out.edit().text = n.desc().isEmpty() ? n->text.toString() : n.desc();
  }
  if (d.title) out.edit().title = *d.title;
  return out;
}
