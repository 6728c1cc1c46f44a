#pragma once

// The title and description fields of the kesp page as a value: what each
// field holds, which one has the keyboard focus, how they follow changes of
// the kesp made elsewhere, and what leaving a field sends. Text sent to the
// board stays in its field until the board's kesp shows it, so a failed or
// not yet stored edit is not overwritten by the older value.

#include "records/BoardRecords.h"

#include <QHash>
#include <QString>

#include <optional>

struct DetailEdit {
  enum class Field { title, desc };
  // One edit the page sends.
  struct Commit {
    Field field = Field::title;
    QString text;
    bool operator==(const Commit&) const = default;
  };
  // Texts sent for a kesp and not yet seen on the board.
  struct Drafts {
    std::optional<QString> title;
    std::optional<QString> desc;
  };

  QString title;
  QString desc;
  qint64 forId = -1;
  std::optional<Field> focus;
  QHash<qint64, Drafts> sent;

  // Fills both fields from the kesp when it is another kesp than last time
  // (or when forced); otherwise only the field without the focus follows.
  void sync(const BNote& n, bool force = false);
  // The focus moves (none: it left both fields). Leaving a field commits it
  // when its text would change the kesp; the commit is then remembered until
  // the board shows it.
  std::optional<Commit> setFocus(std::optional<Field> to, const BNote& n);
  // The kesp as the board will hold it once the edits sent are stored: a
  // second edit made before the board answered is measured against this,
  // so that it does not undo the first one.
  BNote withDrafts(const BNote& n) const;
  // What the field shows while it has no focus.
  QString shownTitle(const BNote& n);
  QString shownDesc(const BNote& n);
};
