/*
 * Builds one plain text from a list of kesps, for a coding agent to read. agentText makes a single
 * Writer over the project folder, optionally writes the instructions, then hands that Writer to
 * writeKesp once per kesp, in list order. The Writer's growing string is the state they share:
 * blank values add nothing to it, and a section that added nothing is cut off again. Paths of
 * pictures and clips pass through recordFilePath, which checks them against the project folder
 * before they are shown. That function and talkClipStretches also work on their own, without a
 * Writer.
 */
#include "AgentText.h"

#include "records/RoleWords.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace {

// The added slash makes this a test of whole folder names: "/p/app2/x" is not inside "/p/app". The
// root itself does not count as inside either, so callers that accept it compare for equality as
// well.
bool isInside(const QString& path, const QString& root) {
  return path.startsWith(root + QLatin1Char('/'));
}

// The nearest folder of `path` that exists, links resolved; empty when none
// does.
QString existingAncestor(QString path) {
  // The parent is taken before the first look, so `path` itself is never the answer. With
  // "/p/app/a/b.png" and no folder "a", the steps are "/p/app/a", which resolves to nothing, then
  // "/p/app", which is returned.
  while (!path.isEmpty() && path != QLatin1String("/")) {
    path = QFileInfo(path).absolutePath();
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!real.isEmpty()) return real;
  }
  return {};
}

}  // namespace

QString talkClipStretches(const BNote& n) {
  QStringList out;
  // With no cuts the join gives an empty string, which writeKesp tests to leave the clip's label
  // bare.
  for (const auto& [from, to] : n->more->talkCut.get()) out.append(mediaClock(from) + QLatin1Char('-') + mediaClock(to));
  return out.join(QStringLiteral(", "));
}

QString recordFilePath(const QString& folder, const QString& path) {
  if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) return path;
  const QString root = QDir::cleanPath(folder);
  // Cleaning folds ".." away before the comparison: in "/p/app", "shots/../../x.png" becomes
  // "/p/x.png", which the name check then refuses.
  const QString full = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : root + QLatin1Char('/') + path);
  const QString refused = full + QStringLiteral(" (refused: outside the project folder)");
  if (path.contains(QStringLiteral("://")) || !isInside(full, root)) return refused;
  // Inside by its name, it may still lead out through a link: the file, or
  // while it is gone its nearest folder, must resolve inside as well.
  const QString realRoot = QFileInfo(root).canonicalFilePath();
  // Without an existing project folder there is nothing to compare resolved paths with, so files
  // are refused rather than called gone.
  if (realRoot.isEmpty()) return refused;
  // canonicalFilePath is empty when the file does not exist, which separates the two cases below.
  const QString real = QFileInfo(full).canonicalFilePath();
  // The resolved path only decides; the text shows `full`, the name under the project folder.
  if (!real.isEmpty()) return isInside(real, realRoot) ? full : refused;
  const QString ancestor = existingAncestor(full);
  // A missing file directly in the project folder has the root itself as its nearest folder, and
  // isInside is false for that, hence the separate equality test.
  if (ancestor != realRoot && !isInside(ancestor, realRoot)) return refused;
  return full + QStringLiteral(" (no longer on disk)");
}

namespace {

QString priorityWord(qint64 p) {
  // The empty first entry lets the number index the table directly, so 3 gives "medium". The range
  // check below keeps 0, negative numbers and anything above 4 from reading outside it.
  static const char* const names[] = {"", "urgent", "high", "medium", "low"};
  return p >= 1 && p <= 4 ? QLatin1String(names[p]) : QString();
}

// Collects the text in out_. Outside section's truncation the text only grows, and section depends
// on that when it compares sizes.
class Writer {
 public:
  explicit Writer(const QString& folder) : folder_(folder) {}

  void line(const QString& text = {}) {
    out_ += text;
    out_ += QLatin1Char('\n');
  }
  // Dropping blank values here lets callers pass fields without testing them first. Label and
  // value go into one arg call, so a "%1" inside a person's text stays as written.
  void item(const QString& label, const QString& value) {
    if (!value.trimmed().isEmpty()) line(QStringLiteral("- %1: %2").arg(label, value));
  }
  // A file of the record as a path the agent can open; one that pruning or
  // a person removed is named as gone.
  QString file(const QString& path) const { return recordFilePath(folder_, path); }
  // Only an unset or empty path is skipped. A refused or missing file still gets its line, with
  // the mark that recordFilePath adds.
  void fileItem(const QString& label, const std::optional<QString>& path) {
    if (path && !path->isEmpty()) line(QStringLiteral("- %1: %2").arg(label, file(*path)));
  }
  // A heading line followed by its items, only when there are items.
  void section(const QString& heading, const std::function<void()>& items) {
    // Taken before the blank line, so that truncating to it removes both the blank line and the
    // heading.
    const qsizetype before = out_.size();
    line();
    line(heading);
    const qsizetype head = out_.size();
    items();
    // An unchanged size means that `items` wrote nothing. The callback must therefore write
    // through this same Writer, and do so before it returns.
    if (out_.size() == head) out_.truncate(before);
  }
  const QString& text() const { return out_; }

 private:
  QString folder_;
  QString out_;
};

// A given name wins; without one, "agent" becomes "Agent" and any other kind, the empty one
// included, becomes "You".
QString whoName(const QString& kind, const QString& name) {
  if (!name.isEmpty()) return name;
  return kind == QLatin1String("agent") ? QStringLiteral("Agent") : QStringLiteral("You");
}

// The heading, the facts line and the "Saved" line are written for every kesp; the rest depends on
// what the note holds. `w` carries over from one kesp to the next, so this only appends.
void writeKesp(Writer& w, const ExportedKesp& k) {
  const BNote& n = k.note;
  w.line(QStringLiteral("### KESP-%1: %2").arg(n->id).arg(n.titleText()));
  QStringList facts{QStringLiteral("Status: ") + BS::name(n->status)};
  if (n->priority > 0) facts.append(QStringLiteral("Priority: ") + priorityWord(n->priority));
  if (n->tag) facts.append(QStringLiteral("Tag: #") + *n->tag);
  if (n->more->kind) facts.append(QStringLiteral("Kind: ") + *n->more->kind);
  if (n->more->theme) facts.append(QStringLiteral("Theme: ") + *n->more->theme);
  if (n->more->owner) facts.append(QStringLiteral("Owner: ") + *n->more->owner);
  w.line(facts.join(QStringLiteral(" · ")));
  w.line(QStringLiteral("Saved %1 by %2").arg(n->time, n->author->name));
  if (n->more->duplicateOf) w.line(QStringLiteral("Duplicate of KESP-%1").arg(*n->more->duplicateOf));
  if (n->more->dismissed) w.line(QStringLiteral("Dismissed: ") + *n->more->dismissed);
  if (const QString desc = n.desc().trimmed(); !desc.isEmpty()) {
    w.line();
    w.line(desc);
  }

  w.section(QStringLiteral("Where it was:"), [&] {
    w.item(QStringLiteral("Application"), n->screen);
    if (n->area != n->screen) w.item(QStringLiteral("Window"), n->area);
    w.item(QStringLiteral("Page"), n->url);
    // A record without a context gives an empty object and then an empty string, which item drops.
    const QJsonObject context = k.record.value(QStringLiteral("context")).toObject();
    w.item(QStringLiteral("Working folder"), context.value(QStringLiteral("cwd")).toString());
    if (n->element) w.item(QStringLiteral("Element"), plainLabel(*n->element));
    // A region takes precedence: the point is written only when the note has no region.
    if (n->rect)
      w.item(QStringLiteral("Pointed region"), QStringLiteral("x %1, y %2, %3 × %4 pixels from the window's top left")
                                                     .arg(n->rect->x())
                                                     .arg(n->rect->y())
                                                     .arg(n->rect->width())
                                                     .arg(n->rect->height()));
    else if (n->point)
      w.item(QStringLiteral("Pointed at"),
             QStringLiteral("x %1, y %2 pixels from the window's top left").arg(n->point->x()).arg(n->point->y()));
    if (n->view) w.item(QStringLiteral("Window size"), QStringLiteral("%1 × %2 pixels").arg(n->view->width()).arg(n->view->height()));
    for (const QString& item : n->items) w.item(QStringLiteral("Text there"), plainLabel(item));
    if (n->more->media)
      w.item(QStringLiteral("Video"),
             n->more->media->line() +
                 (n->more->media->file ? QStringLiteral(" (") + *n->more->media->file + QLatin1Char(')') : QString()));
    for (const QString& e : n->more->errors) w.item(QStringLiteral("Error"), e);
    for (const QString& c : n->more->code) w.item(QStringLiteral("Code"), c);
  });

  w.section(QStringLiteral("Pictures and clips (open these files):"), [&] {
    w.fileItem(QStringLiteral("Screenshot, the pointed place marked"), n->shot);
    w.fileItem(QStringLiteral("Whole screenshot"), n->more->shotFull);
    for (const QString& p : n->more->pasted) w.fileItem(QStringLiteral("Pasted picture"), p);
    // One field holds three kinds of clip: a talk's moments cut from its
    // recording, the pointed video's own seconds around its moment, or the
    // screen's last seconds.
    const QString clipName = !n->more->moments->isEmpty() || !n->more->transcript->isEmpty()
                                 ? QStringLiteral("Clip of the talk's moments")
                             : n->more->media ? QStringLiteral("Clip of the video around that moment")
                                              : QStringLiteral("Clip of the seconds before");
    const QString stretches = talkClipStretches(n);
    // The label is made whether or not there is a clip, since fileItem drops the line when the
    // path is unset. With one cut it may read "Clip of the talk's moments (the recording's
    // 0:05.73-0:09.10)".
    w.fileItem(stretches.isEmpty() ? clipName : clipName + QStringLiteral(" (the recording's ") + stretches + QLatin1Char(')'),
               n->more->clip);
    w.fileItem(QStringLiteral("Frames of that clip"), n->more->clipSheet);
    w.fileItem(QStringLiteral("Frame of the video"), n->more->mediaFrame);
    w.fileItem(QStringLiteral("Reproduction"), n->more->repro);
  });

  w.section(QStringLiteral("What the person said and showed:"), [&] {
    for (const QString& l : n->more->moment) w.item(QStringLiteral("Moment"), l);
    // onRecording puts the time on the recording's clock, the one the clip's stretches are given
    // in, so the two can be compared.
    for (const BSaid& s : n->more->transcript) w.item(QStringLiteral("Said at ") + mediaClock(n.onRecording(s.t)), s.text);
    for (const BFrame& f : n->more->frames) {
      if (!f.shot) continue;
      QString value = w.file(*f.shot);
      if (!f.said.isEmpty()) value += QStringLiteral(" (“") + f.said + QStringLiteral("”)");
      w.item(QStringLiteral("Frame at ") + mediaClock(n.onRecording(f.t)), value);
    }
  });

  w.section(QStringLiteral("Context:"), [&] {
    for (const BKV& kv : n->context) w.item(contextKeyWord(kv.key), kv.lines.join(QStringLiteral("; ")));
  });

  w.section(QStringLiteral("Captures added later:"), [&] {
    for (const BCapture& c : n->more->captures) {
      QStringList parts;
      if (c.text && !c.text->trimmed().isEmpty()) parts.append(c.text->trimmed());
      // Values already listed are left out: a capture whose screen and area are both "Editor"
      // names it once.
      for (const auto& s : {c.screen, c.area, c.url, c.element ? std::optional(plainLabel(*c.element)) : std::nullopt})
        if (s && !s->isEmpty() && !parts.contains(*s)) parts.append(*s);
      for (const auto& path : {c.shot, c.shotFull, c.clip, c.clipSheet, c.mediaFrame})
        if (path) parts.append(w.file(*path));
      for (const QString& p : c.pasted)
        if (!p.isEmpty()) parts.append(w.file(p));
      w.item(c.time.isEmpty() ? c.uid : c.time, parts.join(QStringLiteral("; ")));
    }
  });

  w.section(QStringLiteral("Attempts to fix it, the latest last:"), [&] {
    for (const BProof& p : n->more->proofs) {
      // A verdict that the table does not know is shown as its raw value.
      QStringList parts{BS::verdicts().value(p.verdict, p.verdict)};
      if (!p.text.trimmed().isEmpty()) parts.append(p.text.trimmed());
      for (const auto& path : {p.shot, p.clip})
        if (path) parts.append(w.file(*path));
      w.item(p.time, parts.join(QStringLiteral("; ")));
    }
  });

  w.section(QStringLiteral("Activity:"), [&] {
    for (const BComment& c : n->comments) {
      QStringList parts;
      // A known status wins over the event; an unknown one falls through to the event, if there is
      // one.
      if (c.status && BS::names().contains(*c.status))
        parts.append(QStringLiteral("moved it to ") + BS::name(*c.status));
      else if (c.event)
        parts.append(*c.event);
      if (!c.text.trimmed().isEmpty()) parts.append(c.text.trimmed());
      for (const QString& img : c.images) parts.append(w.file(img));
      // Without this word, an entry with no status, event, text or image would have a blank value
      // and item would drop it from the activity.
      if (parts.isEmpty()) parts.append(QStringLiteral("commented"));
      // An unnamed agent's text "done" at 12:00 becomes "- 12:00 Agent: done"; after a status
      // change, the text follows the move and another colon.
      w.item(QStringLiteral("%1 %2").arg(c.time, whoName(c.by, c.name)), parts.join(QStringLiteral(": ")));
    }
  });
}

}  // namespace

QString agentText(const AgentTextInput& in) {
  Writer w(in.folder);
  if (in.workflow) {
    w.line(QStringLiteral("# Kesps from the ostrevin board: %1").arg(in.projectName));
    w.line();
    w.line(QStringLiteral("A kesp is what a person saw while testing and wants changed, with a screenshot where the "
                          "pointed place is marked. The pictures and clips are files: open them."));
    w.line(QStringLiteral("Project folder: %1 (project %2)").arg(in.folder, in.projectId));
    w.line();
    w.line(QStringLiteral("Run these in the project folder (or add --project %1):").arg(in.projectId));
    w.line(QStringLiteral("1. Claim a kesp before you start: ostrevin progress <number>"));
    w.line(QStringLiteral("2. When it is ready to check: ostrevin review <number> \"<what you changed>\" "
                          "[--picture <file of the result>] [--clip <file>] [--test \"<how you tested it>\"] "
                          "[--verdict pass|partial|fail|not-reproduced]"));
    w.line(QStringLiteral("3. To ask or remark without changing the status: ostrevin comment <number> \"<text>\""));
    w.line(QStringLiteral("4. To read a kesp again in full: ostrevin show <number>"));
    w.line(QStringLiteral("5. To see a video's exact frame: ostrevin --frame <video or clip> <seconds | t0-t1> "
                          "<out.png> (a range gives a sheet of frames)"));
    w.line(QStringLiteral("Never mark a kesp done yourself: the person who wrote it checks your work and closes it."));
    w.line();
  }
  for (qsizetype i = 0; i < in.kesps.size(); ++i) {
    // The blank line goes between kesps only: the instructions end with their own, and without
    // them the text must begin with the first "### " heading.
    if (i > 0) w.line();
    writeKesp(w, in.kesps.at(i));
  }
  // Returned by value, so the text is copied out of the Writer before `w` is destroyed.
  return w.text();
}
