#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// Teaches coding-agent tools to fetch kesps: a command or skill file in each
// tool's own folder, and the shell command ~/.local/bin/ostrevin that runs the
// board program's command line. Everything written carries a marker line; a
// file is rewritten only while its marker is still in it. It never asks and
// never shows anything: every step ends in one result line.
namespace AgentSetup {

// One agent tool.
struct Target {
  QString name;      // begins every result line about the tool
  QString home;      // nothing is written unless this folder exists
  QString file;      // the file written
  QString fallback;  // written instead when `file` belongs to someone else
  QStringList old;   // files of earlier names, removed when they are ours
  QString source;    // the template, relative to the resources folder
  std::function<QString(const QString&)> fallbackName;
};

extern const QString kAgentMarker;
extern const QString kEarlierAgentMarker;
extern const QString kScriptMarker;

extern const QString kCommandTemplate;
extern const QString kSkillTemplate;

// The seven tools, in order. `codexHome` is Codex's own folder (its paths are
// relative to it); the others are relative to `home`.
std::vector<Target> targets(const QString& home, const QString& codexHome);

// Runs at launch, once: the set-up for the user's home folder on a
// background thread, every result line into the board log. Returns at once.
void runAtLaunch();

// `ostrevin --setup-agents [--home DIR]`: prints one line per result and
// exits with status 0, whatever the results.
[[noreturn]] void runFromCommandLine(const QStringList& args);

// The home folder and Codex folder the command line asks for: "--home DIR"
// (its first occurrence, when a value follows) replaces the home folder and
// drops `codexEnv`, so Codex files go to DIR/.codex.
struct Homes {
  QString home;
  std::optional<QString> codexHome;
};
Homes homesFromArguments(const QStringList& args, const QString& userHome, const std::optional<QString>& codexEnv);

// The set-up proper: touches only the file system. The list begins with the
// shell command's line.
QStringList run(const QString& home, const std::optional<QString>& codexHome, const QString& resources);

// A template turned into the text to install: "npx vesk" and "npx ostrevin"
// become the board program's absolute path as one shell word, and the marker
// goes in as the first line (after a front matter when there is one).
QString render(const QString& templateText, const QString& resources);

// The text carries either agent-file marker.
bool isOurs(const QString& text);

// Writes ~/.local/bin/ostrevin and returns its result line.
QString installCliShim(const QString& home, const QString& resources);
// The shell command's text for a resources folder.
QString cliShimText(const QString& resources);

// The skill file's text for the fallback folder: its front-matter name becomes "kesp-notes".
QString skillRename(const QString& text);

// Helpers shared with the command installer.
// The file's text when it can be read and is valid UTF-8.
std::optional<QString> readUtf8(const QString& path);
// `text` as one single-quoted shell word: nothing in it is ever expanded.
QString shellWord(const QString& text);

}  // namespace AgentSetup
