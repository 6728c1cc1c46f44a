/*
 * Turns the current tap key and shortcuts into the words and keycap rows that the guide's cards
 * show. settingOf reads both sources into a plain Setting, and the text and row functions work
 * from that value alone. The row functions measure and place their pieces through RowBuilder, so a
 * Row is only numbers and texts until rowView makes widgets from it. commandBox stands apart from
 * that path: it builds a two-line panel of agent commands whose Copy buttons write to the
 * clipboard.
 */
#include "onboarding/CoachKeys.h"

#include "onboarding/CoachDrawings.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "ui/StyleControls.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace CoachKeys {

namespace {

constexpr qreal kRowHeight = 24;
constexpr qreal kCapGap = 5;

// Off gives an empty text, and both the row functions here and the card texts in CoachRules test
// for that emptiness to know that drawing is off.
QString drawSymbolOf(DrawModifier m) {
  switch (m) {
    case DrawModifier::shift: return QStringLiteral("Shift");
    case DrawModifier::control: return QStringLiteral("Ctrl");
    case DrawModifier::command: return QStringLiteral("Super");
    case DrawModifier::off: return {};
  }
  return {};
}

QFont labelFont() { return Theme::font(12); }

// Builds a row from left to right.
class RowBuilder {
 public:
  void caps(const QStringList& keys, qreal gapBefore) {
    bool first = true;
    for (const QString& k : keys) {
      // The gap goes before a cap and is dropped while the row is still empty, so a row that opens
      // with keycaps starts at x 0. Two caps 30 and 24 wide then sit at 0 and 35, and x_ ends at
      // 59.
      x_ += row_.items.empty() ? 0 : (first ? gapBefore : kCapGap);
      const qreal w = keycapWidth(k);
      row_.items.push_back({true, k, x_, w});
      x_ += w;
      first = false;
    }
  }
  void label(const QString& text, qreal gapBefore) {
    // Unlike in caps, the gap counts even in an empty row.
    x_ += gapBefore;
    const qreal w = Theme::textWidth(text, labelFont());
    row_.items.push_back({false, text, x_, w});
    x_ += w;
  }
  Row done() {
    row_.width = x_;
    return row_;
  }

 private:
  Row row_;
  qreal x_ = 0;
};

QString lowerFirst(QString s) {
  if (!s.isEmpty()) s[0] = s[0].toLower();
  return s;
}

}  // namespace

Setting settingOf(const TapKey& tapKey, const Shortcuts& shortcuts) {
  Setting s;
  s.tapLabel = tapKey.label();
  s.tapSetting = tapKey.setting();
  // The keycaps and the label are filled together or not at all, so later code may test either one
  // to learn whether the shortcut is cleared.
  if (const auto k = shortcuts.shortcut(ShortcutAction::kesp)) {
    s.kesp = k->keyParts();
    s.kespLabel = k->label();
  }
  if (const auto r = shortcuts.shortcut(ShortcutAction::record)) {
    s.record = r->keyParts();
    s.recordLabel = r->label();
  }
  if (const auto b = shortcuts.shortcut(ShortcutAction::board)) s.boardLabel = b->label();
  s.drawSymbol = drawSymbolOf(shortcuts.drawModifier());
  s.recordKeyName = Shortcut::keyName(shortcuts.recordKey());
  s.unifiedHoldDraw = tapKey.holdRecords();
  return s;
}

QString tap(const Setting& s) {
  // The tap key wins over the shortcut. The emptiness test also guards t[0], which needs at least
  // one character.
  if (s.tapLabel && !s.tapLabel->isEmpty()) {
    QString t = *s.tapLabel;
    t[0] = t[0].toUpper();
    return t;
  }
  if (!s.kespLabel) return QStringLiteral("Choose New kesp");
  return QStringLiteral("Press ") + *s.kespLabel;
}

QString tapLower(const Setting& s) {
  // The tap label is returned as it stands; only the shortcut texts are lowered, so "Press F9"
  // becomes "press F9".
  if (s.tapLabel) return *s.tapLabel;
  return lowerFirst(tap(s));
}

QStringList kespKeyParts(const Setting& s) {
  if (s.tapLabel) {
    if (s.tapSetting == QLatin1String("control")) return {QStringLiteral("Ctrl")};
    if (s.tapSetting == QLatin1String("left")) return {QStringLiteral("left Alt")};
    if (s.tapSetting == QLatin1String("right")) return {QStringLiteral("right Alt")};
    return {QStringLiteral("Alt")};
  }
  // With neither a tap key nor a shortcut the row shows the default shortcut's keys, while tap
  // asks the person to choose one.
  if (!s.kesp) return defaultShortcut(ShortcutAction::kesp).keyParts();
  return *s.kesp;
}

CoachRules::Keys keys(const Setting& s) {
  CoachRules::Keys k;
  k.tap = tap(s);
  k.tapLower = tapLower(s);
  k.mod = s.drawSymbol;
  k.rec = s.recordKeyName;
  // Without a record shortcut, finishing a recording is described with the same words as starting
  // a kesp.
  k.finish = s.recordLabel ? QStringLiteral("Press ") + *s.recordLabel : k.tap;
  k.unifiedHoldDraw = s.unifiedHoldDraw;
  k.tapSetting = s.tapSetting;
  k.boardLabel = s.boardLabel;
  return k;
}

// Measured in KeycapView's own font, because rowView gives the keycap exactly this width. A text 5
// wide makes 21, raised to 24; one 30 wide makes 46.
qreal keycapWidth(const QString& key) { return std::max(Theme::textWidth(key, KeycapView::font()) + 16, 24.0); }

Row keyRow(const Setting& s) {
  RowBuilder b;
  const QStringList parts = kespKeyParts(s);
  b.caps(parts, 0);
  b.label(s.tapLabel ? QStringLiteral("tap and let go") : QStringLiteral("anywhere"), parts.isEmpty() ? 4 : 9);
  return b.done();
}

Row pointingDrawKeyRow(const Setting& s) {
  RowBuilder b;
  if (s.drawSymbol.isEmpty()) {
    b.caps({s.recordKeyName}, 0);
    b.label(QStringLiteral("record & talk"), 8);
  } else {
    b.caps({s.drawSymbol}, 0);
    b.label(QStringLiteral("hold + move to draw or drag & talk"), 8);
  }
  return b.done();
}

Row recordKeyRow(const Setting& s) {
  RowBuilder b;
  qreal gap = 0;
  if (!s.drawSymbol.isEmpty()) {
    b.caps({s.drawSymbol}, 0);
    b.label(QStringLiteral("draw / drag"), 6);
    b.label(QStringLiteral("\u00B7"), 6);
    gap = 6;
  }
  b.caps(s.record ? *s.record : kespKeyParts(s), gap);
  b.label(QStringLiteral("finish"), 7);
  return b.done();
}

Row tryRecordKeyRow(const Setting& s) {
  RowBuilder b;
  // Three cases: holding Ctrl starts the drawing by itself; otherwise the kesp keys come first and
  // the draw or record key after the arrow; with a record shortcut its keys lead, and the longer
  // way follows as words.
  if (!s.record && s.unifiedHoldDraw) {
    b.caps({QStringLiteral("Ctrl")}, 0);
    b.label(QStringLiteral("hold + move to draw & talk"), 6);
  } else if (!s.record) {
    b.caps(kespKeyParts(s), 0);
    b.label(QStringLiteral("\u2192"), 6);
    if (!s.drawSymbol.isEmpty()) {
      b.caps({s.drawSymbol}, 6);
      b.label(QStringLiteral("draw / drag & talk"), 6);
    } else {
      b.caps({s.recordKeyName}, 6);
      b.label(QStringLiteral("record & talk"), 6);
    }
  } else {
    b.caps(*s.record, 0);
    const QString then = s.drawSymbol.isEmpty() ? s.recordKeyName : s.drawSymbol + QStringLiteral(" draw");
    b.label(QStringLiteral("or ") + tapLower(s) + QStringLiteral(" \u2192 ") + then, 9);
  }
  return b.done();
}

QWidget* rowView(const Row& row, QWidget* parent) {
  auto* view = new QWidget(parent);
  // Rounded up so that a fractional width does not cut the last item: 100.2 becomes 101. With a
  // null parent the caller owns the view.
  view->resize(static_cast<int>(std::ceil(row.width)), static_cast<int>(kRowHeight));
  for (const RowItem& item : row.items) {
    if (item.keycap) {
      new KeycapView(item.text, QRect(static_cast<int>(item.x), 0, static_cast<int>(item.width), static_cast<int>(kRowHeight)),
                     view);
      continue;
    }
    auto* label = new QLabel(item.text, view);
    label->setFont(labelFont());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::faint);
    label->setPalette(p);
    label->adjustSize();
    // Labels are centred in the upper 20 of the row's 24 points: one 16 high sits at y 2. The
    // height is read here, so adjustSize has to come first.
    label->move(static_cast<int>(item.x), static_cast<int>((20 - label->height()) / 2));
  }
  return view;
}

std::vector<Command> commands(const QString& argument) {
  return {{QStringLiteral("/kesp ") + argument, QStringLiteral("Claude Code")},
          {QStringLiteral("$kesp ") + argument, QStringLiteral("Codex")}};
}

QWidget* commandBox(const QString& argument, QWidget* parent) {
  // The 80 points are two lines of 40 with the rule between them, which matches the two entries of
  // commands; a third would need a taller box.
  auto* box = new Box(QRect(0, 0, 340, 80), Theme::field, Theme::line, 7, parent);
  new Rule(QRect(10, 40, 320, 1), box);
  int top = 0;
  for (const Command& c : commands(argument)) {
    // Captures top by value, so it centres within the current line: a label 18 high on the second
    // line lands at 40 + 11 = 51. Call it only after the widget has its final size.
    const auto centred = [top](QWidget* w) { w->move(w->x(), top + (40 - w->height()) / 2); };
    auto* command = new QLabel(c.text, box);
    QFont mono = Theme::monospacedFont(13, QFont::DemiBold);
    command->setFont(mono);
    QPalette cp = command->palette();
    cp.setColor(QPalette::WindowText, Theme::accent);
    command->setPalette(cp);
    command->adjustSize();
    command->move(12, 0);
    centred(command);

    auto* copied = new QLabel(QStringLiteral("Copied"), box);
    copied->setFont(Theme::font(12, QFont::Medium));
    QPalette op = copied->palette();
    op.setColor(QPalette::WindowText, Theme::ok);
    copied->setPalette(op);
    copied->adjustSize();
    // Takes nearly the same right-hand place as the Copy button and stays hidden until the click
    // swaps the two.
    copied->move(328 - copied->width(), 0);
    centred(copied);
    copied->hide();

    auto* copy = new ActionButton(QStringLiteral("Copy"), false, [] {}, box);
    copy->move(332 - copy->width(), top + 7);
    copy->setToolTip(QStringLiteral("Copy ") + c.text);

    auto* tool = new QLabel(c.tool, box);
    tool->setFont(Theme::font(12));
    QPalette tp = tool->palette();
    tp.setColor(QPalette::WindowText, Theme::dim);
    tool->setPalette(tp);
    tool->adjustSize();
    // Placed from the Copy button's left edge, so the button must have been moved already.
    tool->move(copy->x() - 10 - tool->width(), 0);
    centred(tool);

    // A copy of its own, because c refers to a list that is gone once the loop ends, while the
    // click comes later. The QPointers turn null if their widgets are deleted, which the handler
    // checks before touching them.
    const QString text = c.text;
    const QPointer<ActionButton> weakCopy(copy);
    const QPointer<QLabel> weakCopied(copied);
    copy->onClick = [text, weakCopy, weakCopied] {
      if (QClipboard* clip = QGuiApplication::clipboard()) {
        clip->clear();
        clip->setText(text);
      }
      if (weakCopy) weakCopy->hide();
      if (weakCopied) weakCopied->show();
    };
    top += 40;
  }
  return box;
}

}  // namespace CoachKeys
