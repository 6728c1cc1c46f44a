#pragma once

#include "kesp/ContextAX.h"
#include "plugins/DeckInfo.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The readers of a slide deck and the look-up that chooses among them. All
// are synchronous, run on the snapshot's look-up queue, bound every walk by a
// count of elements and every script by a time, and answer none rather than
// fail.

// The attribute of a window that names the file it shows (a file address).
inline constexpr char kAXDocument[] = "AXDocument";
// The page that a document's view shows and the document's number of pages,
// counted from 1 (numbers), as the view itself says them: in any language of
// the program's own texts.
inline constexpr char kAXPageNumber[] = "AXPageNumber";
inline constexpr char kAXPageCount[] = "AXPageCount";

// ---- Desktop slide applications by script ----

// The scripted presentation programs' identifiers.
inline constexpr char kKeynoteId[] = "com.apple.iWork.Keynote";
inline constexpr char kPowerPointId[] = "com.microsoft.Powerpoint";

// The two scripts, as the programs are asked.
QString keynoteScript();
QString powerPointScript();
// Runs a script through "/usr/bin/osascript" with a time limit, unless
// NO_PROMPT is set or the program it talks to may not be scripted; the
// answer's fields, or none.
std::optional<QStringList> osa(const QString& script, double timeout);
// The fields of a script's answer: the trimmed text split at the separator.
QStringList osaFields(const QString& output);
// The records of the two programs' answers; none with fewer than 7 fields.
std::optional<DeckInfo> keynoteFromFields(const QStringList& fields);
std::optional<DeckInfo> powerPointFromFields(const QStringList& fields);
std::optional<DeckInfo> keynoteDeck();
std::optional<DeckInfo> powerPointDeck();

// ---- Web and file decks through accessibility ----

// Deck file extensions, in lower case.
const QSet<QString>& deckExts();
// The application's focused window, else its first window.
AXElement pageWindow(const AXElement& app);
// The presentation id of a web slide-editor address, or none.
std::optional<QString> googleSlidesId(const QString& url);
DeckInfo googleSlidesDeck(const AXElement& axApp, const QString& url, const QString& id, const QString& windowTitle);
// Whether the address is a presentation of the web office suite.
bool isOfficeWebDeck(const QString& url);
// A browser window's title without its tab group's and browser's suffixes.
QString webDeckName(const QString& windowTitle);
DeckInfo officeWebDeck(const AXElement& axApp, const QString& url, const QString& windowTitle);
// The deck file that the application's window shows, or none.
std::optional<DeckInfo> fileDeck(const AXElement& axApp, const std::optional<QString>& source);
// The deck file that one window shows, or none.
std::optional<DeckInfo> windowFileDeck(const AXElement& window, const std::optional<QString>& source);
// The texts of each slide of an OpenDocument presentation file, in slide
// order, one entry per paragraph; speaker notes left out. None when the file
// cannot be read as one.
std::optional<std::vector<QStringList>> presentationSlideTexts(const QString& path);
// The number (from 1) of the one slide among `slides` whose words are the
// words of `texts`, by far the most alike; none when no slide or more than
// one is.
std::optional<int> slideShowing(const std::vector<QStringList>& slides, const QStringList& texts);
// LibreOffice Impress: the deck file, the current slide and its shapes'
// texts from its editing view, or the slide's speaker notes when that view
// shows the notes page; in a running slide show, the slide the show's own
// window shows, found among the deck file's slides by its words; none
// without a deck file or a presentation view.
std::optional<DeckInfo> impressDeck(const AXElement& axApp);

// ---- The look-up ----

// The deck under the pointer: chosen by the page address, then by the
// pointed application's identifier.
std::optional<DeckInfo> deckLookup(const QString& bundleId, const AXElement& axApp, const QString& windowTitle,
                                   const std::optional<QString>& page);
