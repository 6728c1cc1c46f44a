#pragma once

#include "ui/Style.h"

#include <QString>

#include <optional>
#include <vector>

// What the onboarding guide says and when it changes its mind, as values and
// plain functions: the card's window only shows what these decide.
namespace CoachRules {

// The kesp a card talks about.
struct CoachNote {
  QString project;
  QString projectName;
  std::optional<qint64> id;

  friend bool operator==(const CoachNote&, const CoachNote&) = default;
};

enum class StateKind { saved, tryRecord, handoff, tryIt, pointing, recording, writing, cancelled };

// `Coach.State`: the kinds that carry a kesp carry it in `note`.
struct State {
  StateKind kind = StateKind::tryIt;
  std::optional<CoachNote> note;

  static State saved(CoachNote n) { return {StateKind::saved, std::move(n)}; }
  static State tryRecord(CoachNote n) { return {StateKind::tryRecord, std::move(n)}; }
  static State handoff(CoachNote n) { return {StateKind::handoff, std::move(n)}; }
  static State of(StateKind k) { return {k, std::nullopt}; }
  friend bool operator==(const State&, const State&) = default;
};

// What the guide remembers between events.
struct Progress {
  State state;
  bool didNormalKesp = false;
  bool didRecord = false;
  bool inDrawStep = false;
  std::optional<CoachNote> lastSaved;
  bool leaving = false;
};

// The key words of the person's current setting, read when a card is filled.
struct Keys {
  QString tap;        // "Tap ⌃", "Press ⌥F9", "Choose New kesp"
  QString tapLower;   // the same with a lower-case first letter
  QString mod;        // the draw modifier's symbol, empty when drawing is off
  QString rec;        // the name of the key that records while pointing
  QString finish;     // "Press ⌃R", or `tap` when the record shortcut is off
  bool unifiedHoldDraw = false;
  QString tapSetting;                 // "control", "left", "right", "tap", "off"
  std::optional<QString> boardLabel;  // the board shortcut, nothing when off
};

enum class Extra { none, keyRow, pointingDrawKeyRow, recordKeyRow, tryRecordKeyRow, commandBox };
enum class Action { handoffSpot, openSetup, close };

struct Button {
  QString title;
  bool primary = false;
  Action action = Action::close;
  friend bool operator==(const Button&, const Button&) = default;
};

// Everything the card filler needs for one state.
struct Card {
  QString title;
  QString body;
  std::optional<Theme::Mark> mark;
  QString step;
  Extra extra = Extra::none;
  std::vector<Button> buttons;
  bool skip = false;
  bool changeKey = false;
  std::optional<QString> foot;
};

// --- The state machine ---------------------------------------------------------

// Whether the guide follows the kesp flow now: not while it is leaving, not
// in the hand-off, not on a saved card that ends the tour.
bool guideActive(const Progress& p, bool screenAllowed);
// Enters `s`, with the bookkeeping of the saved and try-record cards.
void go(Progress& p, const State& s, bool screenAllowed);
// The shell's events; each answers whether the guide changed state.
bool pointing(Progress& p, bool screenAllowed);
bool recording(Progress& p, bool screenAllowed);
bool writing(Progress& p, bool screenAllowed);
// `withRecording`: the saved kesp carries a recording; a plain one is no
// recording saved, whatever recording the guide saw begin.
bool saved(Progress& p, const CoachNote& note, bool screenAllowed, bool withRecording = true);
void keepRecordingOnlyIf(Progress& p, bool withRecording);
bool cancelled(Progress& p, bool screenAllowed);
// A modifier other than the tap key: the card to show, when the guide answers it.
std::optional<Card> wrongKey(Progress& p, const QString& name, bool screenAllowed, const Keys& keys);

// --- What the card shows ---------------------------------------------------------

Card cardFor(const Progress& p, bool screenAllowed, const Keys& keys);
// "KESP-12", or "Your kesp" without a number.
QString noteName(const CoachNote& note);
// ", then hold ⌃ to draw or drag while you talk." / ", then press R and talk."
QString hold(const Keys& keys);

// The card's fixed texts.
extern const QString kGuideClosed;
extern const QString kGuideClosedBody;
extern const QString kCloseTip;
extern const QString kSkipGuide;
extern const QString kChangeKey;
extern const QString kDragToMove;

}  // namespace CoachRules
