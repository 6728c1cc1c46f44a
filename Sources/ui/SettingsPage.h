#pragma once

// The desktop's settings pages a view may open (`Theme::openPrivacyPane`,
// `askPermission`), by key.

#include <QString>

namespace SettingsPage {
inline const QString screenCapture = QStringLiteral("screen-capture");
inline const QString accessibility = QStringLiteral("accessibility");
inline const QString microphone = QStringLiteral("microphone");
inline const QString speech = QStringLiteral("speech-recognition");
}  // namespace SettingsPage
