/*
 * Decides what the guide shows: events move a Progress from state to state, and cardFor turns it,
 * with the current key words, into the texts and buttons of a Card. The event functions ask
 * guideActive first and return false, changing nothing, when the guide is not following the flow;
 * otherwise they enter the new state through go, which keeps the flags in step. wrongKey is the
 * exception: it has its own list of states, sets the state directly and returns its own card. All
 * memory is in the caller's Progress.
 */
#include "onboarding/CoachRules.h"

// The texts CoachRules.h names, made once at start rather than in every file that includes it.
namespace CoachRules {
// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to this file. They are built during static
// initialisation, so static objects in other files cannot count on them being ready.
const QString kGuideClosed = QStringLiteral("Guide closed");
const QString kGuideClosedBody = QStringLiteral("Open it again any time from the ostrevin tray menu > Help > How ostrevin works.");
const QString kCloseTip = QStringLiteral("Close the guide (Help > How ostrevin works brings it back)");
const QString kSkipGuide = QStringLiteral("Skip guide");
const QString kChangeKey = QStringLiteral("Change key\u2026");
const QString kDragToMove = QStringLiteral("Drag to move");
}  // namespace CoachRules

namespace CoachRules {

namespace {

const QString kStep1 = QStringLiteral("1 of 3");
const QString kStep2 = QStringLiteral("2 of 3");
const QString kStep3 = QStringLiteral("3 of 3");
const QString kShowOnBoard = QStringLiteral("Show on board");
const QString kSkipToBoard = QStringLiteral("Skip to board");
const QString kUnifiedHold = QStringLiteral("hold Ctrl and move to draw & talk right away.");

// Where the tap key sits, for the wrong-key card.
struct KeyPlace {
  QString key;
  QString where;
};

// Any other setting, "tap" and "off" included, ends at plain Alt. The key names match those of
// CoachKeys::kespKeyParts and must change together with them, or the card's text and its keycaps
// would disagree.
KeyPlace keyPlace(const QString& setting) {
  if (setting == QLatin1String("control")) return {QStringLiteral("Ctrl"), QStringLiteral("bottom-left corner of the keyboard")};
  if (setting == QLatin1String("left")) return {QStringLiteral("left Alt"), QStringLiteral("bottom row, left of Super and the space bar")};
  if (setting == QLatin1String("right")) return {QStringLiteral("right Alt"), QStringLiteral("bottom row, right of the space bar")};
  return {QStringLiteral("Alt"), QStringLiteral("either side of the space bar")};
}

// With screen capture off there is no recording step, so any saved kesp ends the tour; with it on,
// only a saved recording does.
bool tourEndingSaved(const Progress& p, bool screenAllowed) {
  return p.state.kind == StateKind::saved && (!screenAllowed || p.didRecord);
}

}  // namespace

bool guideActive(const Progress& p, bool screenAllowed) {
  return !p.leaving && p.state.kind != StateKind::handoff && !tourEndingSaved(p, screenAllowed);
}

void go(Progress& p, const State& s, bool screenAllowed) {
  // Entered without asking guideActive, so the caller must decide whether the move is allowed. The
  // hand-off and the first card have no event function and are reached this way.
  p.state = s;
  // While the guide follows the flow, a recording it saw is still to be
  // saved (a saved one ends the tour): a kesp thrown away takes it along, so
  // the next plain kesp is not taken for a recording.
  if (s.kind == StateKind::cancelled) p.didRecord = false;
  // Needs didRecord to be right already. A plain kesp is noted as such and, with capture on, opens
  // the draw step; after a recording only lastSaved changes, since the tour is over.
  if (s.kind == StateKind::saved && s.note) {
    p.lastSaved = s.note;
    if (!p.didRecord) p.didNormalKesp = true;
    if (screenAllowed && !p.didRecord) p.inDrawStep = true;
  }
  // didNormalKesp is left alone here, so a recording made from this card ends with "Recording
  // saved" unless a plain kesp was saved before.
  if (s.kind == StateKind::tryRecord && s.note) {
    p.lastSaved = s.note;
    p.inDrawStep = true;
  }
}

bool pointing(Progress& p, bool screenAllowed) {
  if (!guideActive(p, screenAllowed)) return false;
  // Must run before go replaces the state. It matters when a kesp was saved with capture off and
  // capture was allowed since: go had not opened the draw step then, so it opens here.
  if (p.state.kind == StateKind::saved) p.inDrawStep = true;
  go(p, State::of(StateKind::pointing), screenAllowed);
  return true;
}

bool recording(Progress& p, bool screenAllowed) {
  if (!guideActive(p, screenAllowed)) return false;
  // Set when the recording begins, not when it is saved, so that the writing card can already
  // speak of a recording. Cancelling takes it back in go.
  p.didRecord = true;
  p.inDrawStep = true;
  go(p, State::of(StateKind::recording), screenAllowed);
  return true;
}

bool writing(Progress& p, bool screenAllowed) {
  if (!guideActive(p, screenAllowed)) return false;
  go(p, State::of(StateKind::writing), screenAllowed);
  return true;
}

void keepRecordingOnlyIf(Progress& p, bool withRecording) {
  // Only ever clears the flag: passing true does not claim a recording the guide did not see
  // begin.
  if (!withRecording) p.didRecord = false;
}

bool saved(Progress& p, const CoachNote& note, bool screenAllowed, bool withRecording) {
  if (!guideActive(p, screenAllowed)) return false;
  // Has to come before go, which reads didRecord. If a recording began but a plain kesp was saved,
  // the flag is cleared first, so go opens the draw step and the card reads "Saved — now draw &
  // talk" instead of ending the tour.
  keepRecordingOnlyIf(p, withRecording);
  go(p, State::saved(note), screenAllowed);
  return true;
}

bool cancelled(Progress& p, bool screenAllowed) {
  if (!guideActive(p, screenAllowed)) return false;
  // inDrawStep and lastSaved survive a cancel, so the person goes on from step 2 and can still
  // skip to the board.
  go(p, State::of(StateKind::cancelled), screenAllowed);
  return true;
}

std::optional<Card> wrongKey(Progress& p, const QString& name, bool screenAllowed, const Keys& keys) {
  if (p.leaving) return std::nullopt;
  const StateKind k = p.state.kind;
  // Answers only where the guide waits for the tap key. While pointing, recording or writing,
  // other modifiers have uses of their own and must not replace the card.
  const bool answers = k == StateKind::tryIt || k == StateKind::cancelled || k == StateKind::tryRecord ||
                       (k == StateKind::saved && screenAllowed && !p.didRecord);
  if (!answers) return std::nullopt;
  const KeyPlace place = keyPlace(keys.tapSetting);
  Card c;
  c.title = QStringLiteral("That was ") + name;
  c.body = QStringLiteral("Tap ") + place.key + QStringLiteral(" instead (") + place.where + QStringLiteral(").");
  c.mark = Theme::Mark::warn;
  c.step = p.inDrawStep ? kStep2 : kStep1;
  c.extra = Extra::keyRow;
  c.skip = c.changeKey = true;
  // Set without go, so no flag changes. A second wrong key is answered again, because cancelled is
  // among the answering states, and cardFor would now give the ordinary cancelled card.
  p.state = State::of(StateKind::cancelled);
  return c;
}

QString noteName(const CoachNote& note) {
  // Tests whether a number is present, not its value, so an id of 0 gives "KESP-0".
  return note.id ? QStringLiteral("KESP-") + QString::number(*note.id) : QStringLiteral("Your kesp");
}

QString hold(const Keys& keys) {
  // Begins with a comma and ends with a full stop because it is joined to the tap words: "Press
  // F9" and Shift give "Press F9, then hold Shift to draw or drag while you talk."
  if (!keys.mod.isEmpty()) return QStringLiteral(", then hold ") + keys.mod + QStringLiteral(" to draw or drag while you talk.");
  return QStringLiteral(", then press ") + keys.rec + QStringLiteral(" and talk.");
}

Card cardFor(const Progress& p, bool screenAllowed, const Keys& keys) {
  // Each case sets only what differs from an empty card: no mark, no extra row, no buttons, no
  // skip or change-key link.
  Card c;
  const bool hasMod = !keys.mod.isEmpty();
  switch (p.state.kind) {
    case StateKind::tryIt:
      c.title = QStringLiteral("Make a quick kesp");
      c.body = keys.tap + QStringLiteral(" in any app, click what should change, and write a short note.");
      c.step = kStep1;
      c.extra = Extra::keyRow;
      c.skip = c.changeKey = true;
      break;
    case StateKind::pointing:
      // The same state has two meanings: an ordinary pick in step 1, and the start of draw and
      // talk once inDrawStep is set.
      if (!p.inDrawStep) {
        c.title = QStringLiteral("Point at what should change");
        c.body = QStringLiteral("Click an element, drag a box, or ") + keys.tapLower +
                 QStringLiteral(" for the whole window. Esc cancels.");
        c.step = kStep1;
      } else if (hasMod) {
        c.title = QStringLiteral("Hold ") + keys.mod + QStringLiteral(" to draw & talk");
        c.body = QStringLiteral("Hold ") + keys.mod + QStringLiteral(" to draw on the screen or drag a box while you talk. Esc cancels.");
        c.step = kStep2;
        c.extra = Extra::pointingDrawKeyRow;
      } else {
        c.title = QStringLiteral("Press ") + keys.rec + QStringLiteral(" to record & talk");
        c.body = QStringLiteral("Press ") + keys.rec + QStringLiteral(" and talk out loud as you show what's wrong. Esc cancels.");
        c.step = kStep2;
        c.extra = Extra::pointingDrawKeyRow;
      }
      break;
    case StateKind::recording:
      c.title = QStringLiteral("Recording \u2014 talk out loud");
      c.body = hasMod ? QStringLiteral("Just talk! Hold ") + keys.mod + QStringLiteral(" to draw on the screen or drag a box. ") +
                            keys.finish + QStringLiteral(" to finish.")
                      : QStringLiteral("Just talk while you show what's wrong. ") + keys.finish + QStringLiteral(" to finish.");
      c.mark = Theme::Mark::rec;
      c.step = kStep2;
      c.extra = Extra::recordKeyRow;
      break;
    case StateKind::writing:
      if (p.didRecord) {
        c.title = QStringLiteral("Save your recording");
        c.body = QStringLiteral("Your voice and frames are attached. Pick a tag and press Return.");
        c.step = kStep2;
      } else {
        c.title = QStringLiteral("Write your note");
        c.body = QStringLiteral("Say what should change, add a tag like #bug, and press Return.");
        c.step = kStep1;
      }
      break;
    case StateKind::cancelled:
      c.title = QStringLiteral("Kesp cancelled");
      c.body = keys.tap + QStringLiteral(" to try again.");
      c.mark = Theme::Mark::warn;
      c.step = p.inDrawStep ? kStep2 : kStep1;
      c.extra = p.inDrawStep ? Extra::tryRecordKeyRow : Extra::keyRow;
      // Offered only when something was saved, since otherwise the board would have no kesp from
      // this tour to show.
      if (p.lastSaved) c.buttons = {{kSkipToBoard, false, Action::handoffSpot}};
      c.skip = c.changeKey = true;
      break;
    case StateKind::saved: {
      // A saved state entered without a note still gets a card, which then says "Your kesp".
      const CoachNote note = p.state.note.value_or(CoachNote{});
      c.mark = Theme::Mark::ok;
      // Capture is tested before didRecord, as in tourEndingSaved. The first two branches are
      // therefore the cards that end the tour, both at step 3; the last is the one from which the
      // flow goes on.
      if (!screenAllowed) {
        c.title = QStringLiteral("Saved to your board");
        c.body = noteName(note) + QStringLiteral(" is saved without a screenshot because Screen capture is off.");
        c.step = kStep3;
        c.buttons = {{QStringLiteral("Add screenshots"), false, Action::openSetup}, {kShowOnBoard, true, Action::handoffSpot}};
        c.skip = true;
      } else if (p.didRecord) {
        c.title = p.didNormalKesp ? QStringLiteral("Both kesps are ready") : QStringLiteral("Recording saved");
        c.body = QStringLiteral("Open your board to see your kesps and hand them to your agent.");
        c.step = kStep3;
        c.buttons = {{kShowOnBoard, true, Action::handoffSpot}};
        c.skip = true;
      } else {
        c.title = QStringLiteral("Saved \u2014 now draw & talk");
        // With id 12, "press F9" and Shift this reads "KESP-12 is saved. Next, press F9, then hold
        // Shift to draw or drag while you talk." The unified text replaces both the tap words and
        // the hold part.
        c.body = noteName(note) + QStringLiteral(" is saved. Next, ") + (keys.unifiedHoldDraw ? kUnifiedHold : keys.tapLower + hold(keys));
        c.step = kStep2;
        c.extra = Extra::tryRecordKeyRow;
        c.buttons = {{kSkipToBoard, false, Action::handoffSpot}};
        c.skip = c.changeKey = true;
      }
      break;
    }
    case StateKind::tryRecord:
      c.title = QStringLiteral("Draw, drag & talk");
      // Both alternatives end in a full stop, so a single space joins the finishing sentence.
      c.body = (keys.unifiedHoldDraw ? QStringLiteral("Hold Ctrl and move to draw & talk.") : keys.tap + hold(keys)) +
               QStringLiteral(" ") + keys.tap + QStringLiteral(" to finish.");
      c.step = kStep2;
      c.extra = Extra::tryRecordKeyRow;
      c.buttons = {{kSkipToBoard, false, Action::handoffSpot}};
      c.skip = c.changeKey = true;
      break;
    case StateKind::handoff:
      c.title = QStringLiteral("Your kesps on the board");
      c.body = QStringLiteral("Paste this into your agent to work through your Todo kesps:");
      c.mark = Theme::Mark::ok;
      c.step = kStep3;
      c.extra = Extra::commandBox;
      c.buttons = {{QStringLiteral("Finish"), true, Action::close}};
      // The flow's events no longer change this card, as guideActive is false in the hand-off, so
      // the shortcut hint stays until the guide is closed. It is left out when the board has no
      // shortcut.
      if (keys.boardLabel) c.foot = QStringLiteral("Open the board any time with ") + *keys.boardLabel + QStringLiteral(".");
      break;
  }
  return c;
}

}  // namespace CoachRules
