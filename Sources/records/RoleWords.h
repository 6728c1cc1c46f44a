#pragma once

#include <QString>

// The words a person reads for an element: "button" for a role of
// "AXButton"; a role without a word of its own drops its "AX" and is
// lowercased ("AXSlider" → "slider").
QString roleWord(const QString& role);
// A label that begins with a role ("AXButton 'Sign up'") with the role in
// those words ("button 'Sign up'"); any other label unchanged.
QString plainLabel(const QString& label);
// What a person or an agent reads for a key of a kesp's stored context
// ("bundleId" is the application's id); keys without words of their own
// stay as stored.
QString contextKeyWord(const QString& key);
