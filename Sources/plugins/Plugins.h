#pragma once

#include <QString>

#include <array>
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
  // "plugin." followed by the name; `replayOn` for replay, which the tray
  // menu's Replay switch shares.
  QString key() const;
  // Read afresh from the standard defaults at each call; safe from any thread.
  bool isOn() const;

  // Registers the plug-ins that are on by default (web, figma, simulator,
  // video, decks) in the registration domain, in one call. three stays off
  // unregistered; replayOn is registered with the shell's defaults.
  static void registerDefaults();

  friend bool operator==(Plugin a, Plugin b) { return a.case_ == b.case_; }

 private:
  Case case_;
};
