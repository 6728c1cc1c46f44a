#include "board/model/BoardSharedTexts.h"

template <class Text>
void BoardSharedTexts::shareIn(QSet<Text>& kept, Text& s) {
  if (s.isEmpty() || s.size() > kLongest) return;
  const auto it = kept.constFind(s);
  if (it != kept.cend())
    s = *it;
  else
    kept.insert(s);
}

void BoardSharedTexts::text(QString& s) { shareIn(texts_, s); }

void BoardSharedTexts::text(CompactText& s) { shareIn(notes_, s); }

void BoardSharedTexts::text(std::optional<QString>& s) {
  if (s) text(*s);
}

void BoardSharedTexts::text(Sparse<std::optional<QString>>& s) {
  if (s) text(*s);
}

void BoardSharedTexts::texts(QStringList& list) {
  if (list.isEmpty()) return;
  for (QString& s : list) text(s);
}

void BoardSharedTexts::texts(Sparse<QStringList>& list) {
  if (!list.isEmpty()) texts(list.edit());
}

void BoardSharedTexts::context(QList<BKV>& context) {
  if (context.isEmpty()) return;
  // Many kesps of one application carry the very same context: the whole
  // list is shared then, not only its texts.
  qsizetype length = 0;
  for (const BKV& kv : context) {
    length += kv.key.size() + 2;
    for (const QString& line : kv.lines) length += line.size() + 1;
  }
  QString key;
  key.reserve(length);  // made once, not grown piece by piece
  for (const BKV& kv : context) {
    key += kv.key;
    key += QChar(0x1f);
    for (const QString& line : kv.lines) {
      key += line;
      key += QChar(0x1e);
    }
    key += QChar(0x1d);
  }
  if (const auto it = contexts_.constFind(key); it != contexts_.cend()) {
    context = *it;
    return;
  }
  for (BKV& kv : context) {
    text(kv.key);
    texts(kv.lines);
  }
  contexts_.insert(key, context);
}

size_t qHash(const BoardSharedTexts::CommentList& c, size_t seed) {
  // The times and texts tell comment lists apart; equal lists are then
  // compared whole.
  for (const BComment& comment : c.list) seed = qHashMulti(seed, comment.time, comment.text, comment.by);
  return seed;
}

void BoardSharedTexts::comments(QList<BComment>& comments) {
  if (comments.isEmpty()) return;
  // Kesps that went through the same steps together (moved, triaged or
  // answered at once) carry the very same activity: the whole list is
  // shared then, its texts first.
  for (BComment& c : comments) {
    text(c.by);
    text(c.time);
    text(c.text);
    text(c.status);
    text(c.name);
    text(c.event);
  }
  const auto it = commentLists_.constFind(CommentList{comments});
  if (it != commentLists_.cend())
    comments = it->list;
  else
    commentLists_.insert(CommentList{comments});
}

void BoardSharedTexts::author(Shared<BAuthor>& a) {
  if (!a.isSet()) return;
  if (const auto it = authors_.constFind(a.get()); it != authors_.cend()) {
    a.share(*it);
    return;
  }
  BAuthor own = a;
  text(own.kind);
  text(own.name);
  text(own.key);
  a = std::move(own);
  authors_.insert(a.get(), a);
}

void BoardSharedTexts::share(BNote& note) {
  BNoteFields& n = note.edit();
  text(n.time);
  text(n.text);
  text(n.title);
  text(n.tag);
  text(n.status);
  text(n.updated);
  text(n.screen);
  text(n.area);
  text(n.url);
  text(n.element);
  texts(n.items);
  text(n.app);
  author(n.author);
  comments(n.comments);
  // Most kesps have none of the rare fields, and reading them as changeable
  // would make the block that holds them.
  if (n.more.isSet()) {
    BNoteMore& more = n.more.edit();
    texts(more.errors);
    text(more.theme);
    text(more.kind);
    text(more.owner);
    text(more.dismissed);
    if (!more.proofs.isEmpty()) {
      for (BProof& p : more.proofs) {
        text(p.time);
        text(p.verdict);
      }
    }
  }
  context(n.context);
}

void BoardSharedTexts::share(QList<BNote>& notes) {
  for (BNote& n : notes) share(n);
}
