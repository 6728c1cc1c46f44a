// The guide's state machine, driven by tables of the shell's events: which
// state follows, and what the card then says.
#include "onboarding/CoachRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace CoachRules;

namespace {

// The labels are fixed text handed to the rules, so these tests do not depend on the person's real
// settings.
Keys controlKeys() {
  Keys k;
  k.tap = QStringLiteral("Tap \u2303");
  k.tapLower = QStringLiteral("tap \u2303");
  k.mod = QStringLiteral("\u2303");
  k.rec = QStringLiteral("R");
  k.finish = QStringLiteral("Press \u2303R");
  k.unifiedHoldDraw = true;
  k.tapSetting = QStringLiteral("control");
  k.boardLabel = QStringLiteral("left \u2325+B");
  return k;
}

// Only the tap key and the draw modifier differ from controlKeys(); R, the finishing words and the
// board label stay, so a changed card can be put down to those.
Keys altKeysNoDraw() {
  Keys k = controlKeys();
  k.tap = QStringLiteral("Tap left \u2325");
  k.tapLower = QStringLiteral("tap left \u2325");
  k.mod.clear();
  k.unifiedHoldDraw = false;
  k.tapSetting = QStringLiteral("left");
  return k;
}

// The number turns up in the card's words as "KESP-12".
const CoachNote kNote{QStringLiteral("shop"), QStringLiteral("Shop"), 12};

// A step of the tour held as data, so a case can list its events in order. apply changes the
// progress and returns whether the rules took the event.
struct Event {
  const char* what;
  std::function<bool(Progress&, bool screen)> apply;
};

Event point() { return {"point", [](Progress& p, bool s) { return pointing(p, s); }}; }
Event rec() { return {"record", [](Progress& p, bool s) { return recording(p, s); }}; }
Event write() { return {"write", [](Progress& p, bool s) { return writing(p, s); }}; }
// The last argument of saved() is left at its default here, so the progress itself decides whether
// this save counts as a recording. Passing no id stands for a note whose number is unknown.
Event save(std::optional<qint64> id = 12) {
  return {"save", [id](Progress& p, bool s) { return saved(p, CoachNote{QStringLiteral("shop"), QStringLiteral("Shop"), id}, s); }};
}
// A kesp saved without a recording, whatever the guide saw begin.
Event savePlain() {
  // The final false overrules a recording that the progress still remembers, which leads to step 2
  // instead of the end.
  return {"save plain", [](Progress& p, bool s) { return saved(p, CoachNote{QStringLiteral("shop"), QStringLiteral("Shop"), 12}, s, false); }};
}
Event cancel() { return {"cancel", [](Progress& p, bool s) { return cancelled(p, s); }}; }
// Goes straight to the state from wherever the progress is, not through one of the flow's events,
// and therefore always reports true.
Event handoff() {
  return {"handoff", [](Progress& p, bool s) {
            go(p, State::handoff(kNote), s);
            return true;
          }};
}
// Leaving is a flag beside the state, which keeps its kind. That is why the case after a skip
// still expects the first card.
Event skip() {
  return {"skip", [](Progress& p, bool) {
            p.leaving = true;
            return true;
          }};
}

}  // namespace

TEST(CoachRules, EventsLeadThroughTheTourAndTheCardSaysWhereThePersonIs) {
  struct Case {
    const char* name;
    bool screen;
    Keys keys;
    std::vector<Event> events;
    StateKind state;
    QString title;
    QString step;
    std::vector<QString> buttons;
    bool lastEventTaken = true;
  };
  // The step follows what has been done, not how many kesps were saved: a recording saved first
  // goes directly to "3 of 3", while a plain save leads to "2 of 3". Throwing a recording away
  // puts the next plain note back on the plain path, even after an earlier save.
  const Case cases[] = {
      {"a fresh guide", true, controlKeys(), {}, StateKind::tryIt, "Make a quick kesp", "1 of 3", {}},
      {"pointing in step 1", true, controlKeys(), {point()}, StateKind::pointing, "Point at what should change", "1 of 3", {}},
      {"writing the first note", true, controlKeys(), {point(), write()}, StateKind::writing, "Write your note", "1 of 3", {}},
      {"the first kesp saved", true, controlKeys(), {point(), write(), save()}, StateKind::saved, "Saved \u2014 now draw & talk",
       "2 of 3", {"Skip to board"}},
      {"pointing in step 2 draws with the modifier", true, controlKeys(), {point(), write(), save(), point()},
       StateKind::pointing, "Hold \u2303 to draw & talk", "2 of 3", {}},
      {"pointing in step 2 without a draw modifier", true, altKeysNoDraw(), {point(), write(), save(), point()},
       StateKind::pointing, "Press R to record & talk", "2 of 3", {}},
      {"recording", true, controlKeys(), {point(), write(), save(), point(), rec()}, StateKind::recording,
       "Recording \u2014 talk out loud", "2 of 3", {}},
      {"writing a recording", true, controlKeys(), {point(), rec(), write()}, StateKind::writing, "Save your recording", "2 of 3", {}},
      {"both kesps saved", true, controlKeys(), {point(), write(), save(), point(), rec(), write(), save()}, StateKind::saved,
       "Both kesps are ready", "3 of 3", {"Show on board"}},
      {"a recording saved first", true, controlKeys(), {point(), rec(), write(), save()}, StateKind::saved, "Recording saved",
       "3 of 3", {"Show on board"}},
      {"the tour's end ignores further kesps", true, controlKeys(), {point(), rec(), write(), save(), point()}, StateKind::saved,
       "Recording saved", "3 of 3", {"Show on board"}, false},
      {"without screen capture the first save ends the tour", false, controlKeys(), {point(), write(), save()}, StateKind::saved,
       "Saved to your board", "3 of 3", {"Add screenshots", "Show on board"}},
      {"and then further pointing is ignored", false, controlKeys(), {point(), write(), save(), point()}, StateKind::saved,
       "Saved to your board", "3 of 3", {"Add screenshots", "Show on board"}, false},
      {"a plain kesp written after a recording thrown away", true, controlKeys(),
       {point(), write(), save(), point(), rec(), cancel(), point(), write()}, StateKind::writing, "Write your note", "1 of 3", {}},
      {"and saved", true, controlKeys(), {point(), write(), save(), point(), rec(), cancel(), point(), write(), save()},
       StateKind::saved, "Saved \u2014 now draw & talk", "2 of 3", {"Skip to board"}},
      {"a plain kesp saved after a first recording thrown away", true, controlKeys(),
       {point(), rec(), cancel(), point(), write(), save()}, StateKind::saved, "Saved \u2014 now draw & talk", "2 of 3",
       {"Skip to board"}},
      {"a recording kept after one thrown away", true, controlKeys(),
       {point(), write(), save(), point(), rec(), cancel(), point(), rec(), write(), save()}, StateKind::saved,
       "Both kesps are ready", "3 of 3", {"Show on board"}},
      {"a plain kesp saved after a recording the guide saw begin and the panel dropped", true, controlKeys(),
       {point(), write(), rec(), write(), savePlain()}, StateKind::saved, "Saved \u2014 now draw & talk", "2 of 3",
       {"Skip to board"}},
      {"a cancelled first kesp", true, controlKeys(), {point(), cancel()}, StateKind::cancelled, "Kesp cancelled", "1 of 3", {}},
      {"a cancelled kesp after a save offers the board", true, controlKeys(), {point(), write(), save(), point(), cancel()},
       StateKind::cancelled, "Kesp cancelled", "2 of 3", {"Skip to board"}},
      {"the hand-off", true, controlKeys(), {point(), write(), save(), handoff()}, StateKind::handoff, "Your kesps on the board",
       "3 of 3", {"Finish"}},
      {"the hand-off ignores the flow", true, controlKeys(), {point(), write(), save(), handoff(), point()}, StateKind::handoff,
       "Your kesps on the board", "3 of 3", {"Finish"}, false},
      {"after a skip nothing changes", true, controlKeys(), {skip(), point()}, StateKind::tryIt, "Make a quick kesp", "1 of 3", {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Progress p;
    bool taken = true;
    // Each event overwrites the result, so only the last one is compared; an earlier refusal would
    // show only in the final state. With no events the value stays true.
    for (const Event& e : c.events) taken = e.apply(p, c.screen);
    EXPECT_EQ(taken, c.lastEventTaken);
    EXPECT_EQ(p.state.kind, c.state);
    // The card is worked out from the final progress and is not stored in it. It needs the same
    // screen flag as the events, since the texts and buttons differ without screen capture.
    const Card card = cardFor(p, c.screen, c.keys);
    EXPECT_EQ(card.title, c.title);
    EXPECT_EQ(card.step, c.step);
    std::vector<QString> titles;
    for (const Button& b : card.buttons) titles.push_back(b.title);
    EXPECT_EQ(titles, c.buttons);
  }
}

TEST(CoachRules, SavedCardsNameTheKespAndTheKeys) {
  Progress p;
  saved(p, kNote, true);
  // The key is given as a symbol but the body names it "Ctrl", whereas the pointing card's title
  // keeps the symbol.
  EXPECT_EQ(cardFor(p, true, controlKeys()).body, "KESP-12 is saved. Next, hold Ctrl and move to draw & talk right away.");
  // The same progress with other keys gives other words: without holding to draw, the person is
  // told to tap, then press R.
  EXPECT_EQ(cardFor(p, true, altKeysNoDraw()).body, "KESP-12 is saved. Next, tap left \u2325, then press R and talk.");
  Progress q;
  // With neither a number nor screen capture, the body says "Your kesp" instead of naming one, and
  // gives the reason for the missing screenshot.
  saved(q, CoachNote{QStringLiteral("shop"), QStringLiteral("Shop"), std::nullopt}, false);
  EXPECT_EQ(cardFor(q, false, controlKeys()).body, "Your kesp is saved without a screenshot because Screen capture is off.");

  Progress h;
  // Reached on a fresh progress with nothing saved, as the hand-off card depends on its state and
  // the keys, not on the path taken.
  go(h, State::handoff(kNote), true);
  const Card card = cardFor(h, true, controlKeys());
  EXPECT_EQ(card.extra, Extra::commandBox);
  EXPECT_EQ(card.foot, QStringLiteral("Open the board any time with left \u2325+B."));
  Keys noBoard = controlKeys();
  // With no board shortcut there is nothing to advise, so the foot is absent altogether, not an
  // empty line.
  noBoard.boardLabel.reset();
  EXPECT_FALSE(cardFor(h, true, noBoard).foot);
}

TEST(CoachRules, AWrongKeyIsAnsweredOnlyWhereThePersonIsAboutToTap) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool screen;
    bool answered;
    QString step;
  };
  // A wrong key is answered where the next move is a tap: at the start, after a cancel, and on the
  // saved card that leads to step 2. Without screen capture the saved card ends the tour, so it
  // stays silent. The step is left empty where no answer is due, as it is not compared then.
  const Case cases[] = {
      {"the first card", {}, true, true, "1 of 3"},
      {"while pointing", {point()}, true, false, {}},
      {"on the step-2 saved card", {point(), write(), save()}, true, true, "2 of 3"},
      {"on the saved card without screen capture", {point(), write(), save()}, false, false, {}},
      {"after a cancel", {point(), cancel()}, true, true, "1 of 3"},
      {"while leaving", {skip()}, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Progress p;
    for (const Event& e : c.events) e.apply(p, c.screen);
    // Kept because an unanswered key must leave the state as it was; a change here would take the
    // person off their card.
    const StateKind before = p.state.kind;
    const auto card = wrongKey(p, QStringLiteral("right Alt"), c.screen, controlKeys());
    ASSERT_EQ(card.has_value(), c.answered);
    if (!card) {
      EXPECT_EQ(p.state.kind, before);
      continue;
    }
    EXPECT_EQ(card->title, "That was right Alt");
    EXPECT_EQ(card->body, "Tap Ctrl instead (bottom-left corner of the keyboard).");
    EXPECT_EQ(card->step, c.step);
    // An answered wrong key shares the state of a cancelled kesp, so the next pointing carries on
    // as after a cancel, while the step shown is still the one the person had reached.
    EXPECT_EQ(p.state.kind, StateKind::cancelled);
  }
}
