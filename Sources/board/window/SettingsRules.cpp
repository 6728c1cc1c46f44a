#include "board/window/SettingsRules.h"

#include "boardhost/Retention.h"

namespace SettingsRules {

const QList<Choice<QString>>& tapChoices() {
  static const QList<Choice<QString>> table = {
      {QStringLiteral("Tap Ctrl"), QStringLiteral("control")},
      {QStringLiteral("Tap left Alt"), QStringLiteral("left")},
      {QStringLiteral("Tap right Alt"), QStringLiteral("right")},
      {QStringLiteral("Tap either Alt"), QStringLiteral("tap")},
      {QStringLiteral("Custom shortcut"), QStringLiteral("off")},
  };
  return table;
}

const QList<Choice<int>>& mediaChoices() {
  static const QList<Choice<int>> table = {
      {QStringLiteral("7 days"), 7},
      {QStringLiteral("30 days"), 30},
      {QStringLiteral("90 days"), 90},
      {QStringLiteral("Forever"), 0},
  };
  return table;
}

const QList<Choice<DrawModifier>>& drawChoices() {
  static const QList<Choice<DrawModifier>> table = {
      {QStringLiteral("Shift"), DrawModifier::shift},
      {QStringLiteral("Ctrl"), DrawModifier::control},
      {QStringLiteral("Super"), DrawModifier::command},
      {QStringLiteral("Off"), DrawModifier::off},
  };
  return table;
}

int mediaIndex(int days) {
  const auto& t = mediaChoices();
  if (days < 1) return static_cast<int>(t.size()) - 1;
  for (int i = 0; i < t.size(); ++i)
    if (t[i].value >= days) return i;
  return static_cast<int>(t.size()) - 1;
}

QString storageSubtitle(const std::optional<QString>& prunedNote, qint64 bytes, qint64 doneMediaBytes,
                        qint64 projects) {
  if (prunedNote) return *prunedNote;
  if (projects < 1) return Texts::kStorageHint;
  return QStringLiteral("Using ") + Retention::byteCount(bytes) + QStringLiteral(" across ") +
         QString::number(projects) + QStringLiteral(" project") + (projects == 1 ? QString() : QStringLiteral("s")) +
         QStringLiteral(" (") + Retention::byteCount(doneMediaBytes) + QStringLiteral(" in Done/Canceled media).");
}

QString prunedNote(int days, qint64 removedFiles, qint64 freedBytes) {
  if (removedFiles < 1) return QStringLiteral("Nothing older than ") + QString::number(days) + QStringLiteral("d");
  return QStringLiteral("Freed ") + Retention::byteCount(freedBytes);
}

bool showResetRow(bool shortcutsAtDefault, const QString& tap) {
  return !(shortcutsAtDefault && tap == QStringLiteral("control"));
}

QString drawSubtitle(const QString& tap, DrawModifier modifier) {
  return tap == QStringLiteral("control") && modifier == DrawModifier::control ? Texts::kDrawAnywhere
                                                                                : Texts::kDrawPointing;
}

QStringList generalTitles(bool signedIn) {
  QStringList t{Texts::kStartAtLogin, Texts::kUpdates, Texts::kUsage};
  if (signedIn) t << Texts::kNews;
  t << Texts::kReportLink << Texts::kMedia;
  return t;
}

QString updatesSubtitle(const QString& version) { return QStringLiteral("Current version: ostrevin ") + version; }

QString restartPermControl(bool on) { return on ? Texts::kOn : Texts::kAllowRestart; }

QString voicePermControl(VoiceStatus status) {
  switch (status) {
    case VoiceStatus::authorised: return Texts::kOn;
    case VoiceStatus::notDetermined: return Texts::kAllow;
    case VoiceStatus::denied: return Texts::kOpenSettings;
  }
  return Texts::kAllow;
}

bool showRestartRow(bool shotOn, bool axOn) { return !(shotOn && axOn); }

}  // namespace SettingsRules
