/*
 * Answers each question about a plug-in from a constant table of texts, indexed by its case, and
 * from the Boolean default stored under its key. The table's name column also yields the keys, so
 * the row found by fromName and the switch read by isOn hang on the same strings. Switching writes
 * that default directly, except for replay, whose change runs through the callback held by
 * replayToggle.
 */
#include "plugins/Plugins.h"

#include "platform/Defaults.h"

#include <QJsonObject>

namespace {

struct PluginTexts {
  const char* name;
  const char* title;
  const char* description;
  const char* note;  // null: no note
};

// In the order of the cases.
constexpr std::array<PluginTexts, 7> kPluginTexts{{
    {"web", "Web pages",
     "The id and classes of the element you pointed at and of the parts it sits in, so your agent finds it in the code.",
     "Firefox and Chromium"},
    {"figma", "Figma",
     "Hover, click, and box individual layers on Figma's canvas, and attach the exact Figma layer link for your agent.",
     "Figma in a browser"},
    {"simulator", "Android emulator",
     "The device, its system, the app in front and its version, and the device's own screenshot.", nullptr},
    {"video", "Video",
     "The file, the exact time, the frame and a short clip, and what the video's timeline file says is on screen then.",
     "VLC, mpv, Firefox and Chromium"},
    {"decks", "Slide decks", "The slide, the shape you pointed at and the speaker notes.", nullptr},
    {"three", "three.js", "Names the 3D object you point at, its place in the scene, and the app's state.",
     "Needs a small dev-only add-on in your project (never shipped to users)."},
    {"replay", "Replay", "The last 10 seconds of the screen as a clip with your kesp.",
     "Needs screen capture. Records while it is on"},
}};

// The case is the row number, so a case added or moved in the enum needs its row at the same
// position, and allCases needs it too.
const PluginTexts& pluginTextsOf(Plugin::Case c) { return kPluginTexts[static_cast<std::size_t>(c)]; }

}  // namespace

std::optional<Plugin> Plugin::fromName(const QString& name) {
  for (Case c : allCases)
    if (name == QLatin1String(pluginTextsOf(c).name)) return Plugin(c);
  return std::nullopt;
}

QString Plugin::name() const { return QString::fromLatin1(pluginTextsOf(case_).name); }

// The key names a stored setting: "web" is kept under "plugin.web", so renaming a row drops the
// user's earlier choice.
QString Plugin::key() const {
  if (case_ == replay) return QStringLiteral("replayOn");
  return QStringLiteral("plugin.") + name();
}

bool Plugin::isOn() const { return Defaults::standard().boolean(key()); }

QString Plugin::title() const { return QString::fromUtf8(pluginTextsOf(case_).title); }

QString Plugin::description() const { return QString::fromUtf8(pluginTextsOf(case_).description); }

std::optional<QString> Plugin::note() const {
  if (!pluginTextsOf(case_).note) return std::nullopt;
  return QString::fromUtf8(pluginTextsOf(case_).note);
}

// Returned by reference so that the application can assign the callback; being a local static, it
// exists from the first call on.
std::function<void()>& Plugin::replayToggle() {
  static std::function<void()> toggle;
  return toggle;
}

void Plugin::set(bool on) const {
  if (case_ != replay) {
    Defaults::standard().set(key(), on);
    return;
  }
  // The shell flips the switch itself and starts or stops the recorder.
  if (isOn() == on) return;
  // The callback takes no value and can only flip, so it runs just when the wanted state differs;
  // otherwise asking for on twice would turn Replay off.
  if (const std::function<void()>& toggle = replayToggle()) toggle();
}

void Plugin::registerDefaults() {
  QJsonObject values;
  for (Case c : allCases) {
    if (c == replay || c == three) continue;
    values.insert(Plugin(c).key(), true);
  }
  Defaults::standard().registerDefaults(values);
}

int Plugin::onCount() {
  int n = 0;
  for (Case c : allCases)
    if (Plugin(c).isOn()) ++n;
  return n;
}
