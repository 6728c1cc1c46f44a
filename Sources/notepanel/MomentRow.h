#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the plain-words functions read of a talk's moment.
struct MomentWords {
  QStringList pointed;  // element descriptions, the main one first
  QStringList did;      // what the user did
  QString kind;         // "click", "drag", "ink", "start" or another word
};

// Moments and pointed elements in plain words, for the talk strip and the
// picked-element row. Pure: they depend on their argument alone.
struct MomentRow {
  // The moment as a short phrase ("Clicked button Save +1 more").
  static QString plain(const MomentWords& moment);
  // The plain words, or nothing when they only say that something happened
  // ("Drew on the screen", "Said", …), with or without a count.
  static std::optional<QString> usefulHeadline(const MomentWords& moment);
  // An element description without coordinates and page paths, its role
  // (as the platform layer names it, "AXButton") in plain words.
  static QString plainName(const QString& description);
};
