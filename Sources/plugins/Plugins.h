#pragma once

#include <QString>

#include <array>
#include <functional>
#include <optional>

// The context plug-ins. A plug-in is on exactly when the Boolean default under
// its key reads true; the state lives in the user defaults and nowhere else.
class Plugin {
 public:
  enum Case { web, figma, simulator, video, decks, three, replay };

  static constexpr std::array<Case, 7> allCases{web, figma, simulator, video, decks, three, replay};

  constexpr Plugin(Case c) : case_(c) {}  // implicit: a plug-in is its case
  static std::optional<Plugin> fromName(const QString& name);

  Case value() const { return case_; }
  QString name() const;
  // The raw name, which identifies the plug-in's row.
  QString id() const { return name(); }
  // "plugin." followed by the name; `replayOn` for replay, which the tray
  // menu's Replay switch shares.
  QString key() const;
  // Read afresh from the standard defaults at each call; safe from any thread.
  bool isOn() const;

  // How the plug-ins sheet presents the plug-in; a plug-in without a note
  // shows no third line.
  QString title() const;
  QString description() const;
  std::optional<QString> note() const;

  // Switches the plug-in, on the main thread. Replay is not written here: the
  // change goes to the application shell, which may refuse it (no Screen
  // Recording); callers read `isOn` again to learn the outcome.
  void set(bool on) const;

  // The shell's Replay switch, set by the application's delegate; empty when
  // there is none, and a change of Replay then does nothing.
  static std::function<void()>& replayToggle();

  // Registers the plug-ins that are on by default (web, figma, simulator,
  // video, decks) in the registration domain, in one call. three stays off
  // unregistered; replayOn is registered with the shell's defaults.
  static void registerDefaults();

  // How many of the seven are on (0 to 7).
  static int onCount();

  friend bool operator==(Plugin a, Plugin b) { return a.case_ == b.case_; }

 private:
  Case case_;
};
