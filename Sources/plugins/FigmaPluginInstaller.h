#pragma once

#include <QString>

#include <functional>
#include <optional>

// Copies the design-tool plug-in into a stable folder and registers it in the
// design tool's desktop settings as a local development plug-in, and answers
// whether it is registered and whether its layers are live. The desktop
// application itself does not exist on this system, so nothing here starts,
// stops or presses anything in it: its settings file is rewritten where it
// would be, and the plug-in is started from the design tool's own menu.
namespace FigmaPluginInstaller {

inline constexpr char kPluginId[] = "ostrevin-figma-bridge";
inline constexpr char kPluginName[] = "ostrevin";
inline constexpr const char* kPluginFiles[] = {"manifest.json", "code.js", "ui.html"};

extern const QString kNoBundledFiles;
extern const QString kNoFigmaDesktop;
extern const QString kCouldNotCopy;
extern const QString kCouldNotUpdate;
extern const QString kInstalledRunFromMenu;
extern const QString kRegistering;

// Where the installer reads and writes.
struct Places {
  QString bundledDir;    // the plug-in's files among the bundle's resources
  QString stableDir;     // the copy the design tool is pointed at
  QString settingsFile;  // the design tool's desktop settings
  // The bundle's "plugins/figma", the application-support folder's
  // "figma-plugin", and the design tool's settings in the user's configuration.
  static Places standard();
};

// The bundle's plug-in folder, when it holds "manifest.json".
std::optional<QString> bundledDir(const Places& places = Places::standard());
// The design tool's desktop application is known here only by its settings file.
bool isFigmaDesktopInstalled(const Places& places = Places::standard());
// Whether the settings register this plug-in with its manifest in the stable folder.
bool isRegisteredToStablePath(const Places& places = Places::standard());
// Rewrites the settings file so that it registers the three files of `dir`:
// earlier entries of this plug-in go, three new entries follow the others.
// The error's description on failure; the file is then as it was.
std::optional<QString> registerInFigmaSettings(const QString& dir, const Places& places = Places::standard());
// The number of layers the running plug-in reports through the board, or
// nothing. Blocks at most 0.2 s; call it off the main thread.
std::optional<int> liveLayerCount();
// The same from a reply body already at hand.
std::optional<int> liveLayerCountOf(const QByteArray& body);

// Copies the files, registers them, and says how to start the plug-in.
// Returns at once; `progress` and then `completion` (once, last) run on the
// main thread.
void installAndLaunch(std::function<void(const QString&)> progress,
                      std::function<void(bool ok, const QString& message)> completion,
                      const Places& places = Places::standard());

}  // namespace FigmaPluginInstaller
