#pragma once

// The texts the kesps of one list repeat (statuses, tags, authors, pages,
// dates, comment authors, context lines) held once each, and each author,
// context and comment list whole: a parse gives every kesp its own copy of
// each, one allocation apiece, and at ten thousand kesps those copies are
// most of the list's memory after the records themselves.

#include "records/BoardRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class BoardSharedTexts {
 public:
  // Points each repeated text of `notes` at one shared copy; every value
  // reads as before.
  void share(QList<BNote>& notes);
  void share(BNote& n);

  // Texts longer than this are taken to be a kesp's own (its text, a title)
  // and left as they are, not hashed.
  static constexpr qsizetype kLongest = 160;

 private:
  // Points `s` at the copy `kept` holds of it, or keeps it there first.
  template <class Text>
  static void shareIn(QSet<Text>& kept, Text& s);
  void text(QString& s);
  void text(CompactText& s);
  void text(std::optional<QString>& s);
  void text(Sparse<std::optional<QString>>& s);
  void texts(QStringList& list);
  void texts(Sparse<QStringList>& list);
  void context(QList<BKV>& context);
  void comments(QList<BComment>& comments);
  void author(Shared<BAuthor>& a);
  QSet<QString> texts_;
  QSet<CompactText> notes_;  // the kesps' own notes
  QHash<BAuthor, Shared<BAuthor>> authors_;
  QHash<QString, QList<BKV>> contexts_;
  // Comment lists kept by their contents: the list itself is the key, so a
  // kesp whose comments are its own costs the set a pointer, not a copy.
  struct CommentList {
    QList<BComment> list;
    bool operator==(const CommentList& o) const { return list == o.list; }
  };
  friend size_t qHash(const CommentList& c, size_t seed);
  QSet<CommentList> commentLists_;
};
