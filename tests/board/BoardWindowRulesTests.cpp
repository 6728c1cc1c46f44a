// The board's rules without a window: the keys, the pickers, pasted pictures
// and the address schemes.
#include "board/window/BoardWindowKeys.h"
#include "board/window/BoardWindowPaste.h"
#include "board/window/BoardWindowURL.h"

#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

namespace {

using Do = BoardKeyAction::Do;
using Key = BoardKeyPress::Key;

// Fills `letter` only when the text is exactly one letter, and in lower case. A space or a slash
// therefore travels in `text` alone, and a named key such as Esc has neither.
BoardKeyPress press(Key key, QString text = {}) {
  BoardKeyPress k;
  k.key = key;
  k.text = std::move(text);
  if (k.text.size() == 1 && k.text.at(0).isLetter()) k.letter = k.text.at(0).toLower();
  return k;
}
// Also used for the space and the slash: those go in as Key::other with their text and leave
// `letter` unset.
BoardKeyPress letter(const char* t) { return press(Key::other, QString::fromLatin1(t)); }
// Takes and returns the press by value, as the other with-helpers do, so they nest:
// withAlt(withCommand(letter("i"))) holds both modifiers.
BoardKeyPress withCommand(BoardKeyPress k) {
  k.command = true;
  return k;
}
// Upper-cases the text as a keyboard would but leaves `letter` in lower case. Shift-J thus arrives
// as text "J", letter "j" and the shift flag, and a rule that looks at `letter` alone can't tell
// it from a plain j.
BoardKeyPress withShift(BoardKeyPress k) {
  k.shift = true;
  if (k.text.size() == 1) k.text = k.text.toUpper();
  return k;
}
BoardKeyPress withAlt(BoardKeyPress k) {
  k.alt = true;
  return k;
}
BoardKeyPress withSuper(BoardKeyPress k) {
  k.super = true;
  return k;
}

// The plain starting state: kesp 12 is selected, none is open, and the other fields keep their
// defaults. The anchors expected below, such as "row:12", take their number from here.
BoardKeyState board() {
  BoardKeyState s;
  s.current = 12;
  return s;
}

}  // namespace

// Runs one table of state, key and expected action through boardKeyAction. Several states set more
// than one flag on purpose, so that a row passes only if the rules are tried in the right order.
TEST(BoardKeys, RulesApplyInOrderWithTheirModifiers) {
  struct Case {
    const char* what;
    BoardKeyState state;
    BoardKeyPress key;
    Do action;
    bool consumed;
    // The defaults let a row name only what matters to it. A step of 0 is still compared, while an
    // empty value or anchor is left unchecked.
    int step = 0;
    QString value = {};
    QString anchor = {};
  };
  BoardKeyState zoom = board();
  zoom.zoomOpen = true;
  // A gallery is a zoom with one more flag: the arrows step through pictures here, but do nothing
  // in the plain zoom.
  BoardKeyState gallery = zoom;
  gallery.gallery = true;
  BoardKeyState open = board();
  // Open kesp 7 differs from the selected 12, so the checks after the table can tell which of the
  // two a key acts on.
  open.open = 7;
  BoardKeyState typing = board();
  typing.textFocused = true;
  // The comment field has the focus inside an open kesp. It needs both focus flags: with
  // textFocused alone, as in `typing`, Return sends nothing and a picture isn't attached.
  BoardKeyState composing = open;
  composing.textFocused = true;
  composing.commentFocused = true;
  // An input method still holds unfinished text. Return then has to reach the input method to
  // accept that text, so it must neither send the comment nor be consumed.
  BoardKeyState imeComposing = composing;
  imeComposing.markedText = true;
  // Three things Esc could undo at once: tagdel, viewdel and the open kesp. Only tagdel may go on
  // the first press.
  BoardKeyState tagdel = open;
  tagdel.tagdel = true;
  tagdel.viewdel = true;
  // Both viewdel and projdel are set, so the row passes only if viewdel is cleared first.
  BoardKeyState viewdel = board();
  viewdel.viewdel = true;
  viewdel.projdel = true;
  BoardKeyState projdel = board();
  projdel.projdel = true;
  // Built on the open kesp, so Esc must drop the delete confirmation before it goes back from the
  // kesp.
  BoardKeyState confirm = open;
  confirm.confirmDelete = true;
  BoardKeyState dismissing = board();
  dismissing.dismissing = true;
  BoardKeyState filtered = board();
  filtered.queryText = true;
  BoardKeyState inbox = board();
  inbox.inbox = true;
  BoardKeyState down = board();
  down.serverOk = false;
  // Nothing is selected and nothing is open, so keys that need a kesp have none to act on.
  BoardKeyState none = board();
  none.current.reset();
  BoardKeyState list = board();
  list.layout = QStringLiteral("list");

  // The numbered groups follow the order in which the rules apply, and an earlier group wins. The
  // last two columns given in most rows are the action and whether the key is consumed, which are
  // separate answers: Do::none with true swallows the key without acting (b while a kesp is open,
  // s with no kesp), while Do::none with false lets it pass on to whatever else handles it, such
  // as a text field receiving a typed j.
  const Case cases[] = {
      // 1. The picture zoom.
      {"zoom esc", zoom, press(Key::esc), Do::closeZoom, true},
      {"zoom space", zoom, letter(" "), Do::closeZoom, true},
      {"zoom j", zoom, letter("j"), Do::none, false},
      {"zoom arrow without gallery", zoom, press(Key::left), Do::none, false},
      {"gallery left", gallery, press(Key::left), Do::stepZoom, true, -1},
      {"gallery up", gallery, press(Key::up), Do::stepZoom, true, -1},
      {"gallery right", gallery, press(Key::right), Do::stepZoom, true, 1},
      {"gallery down", gallery, press(Key::down), Do::stepZoom, true, 1},
      {"gallery k", gallery, letter("k"), Do::none, false},
      // 2. The side panel, also from a text field.
      {"cmd-i open", open, withCommand(letter("i")), Do::toggleDetailsPanel, true},
      {"cmd-i typing", composing, withCommand(letter("i")), Do::toggleDetailsPanel, true},
      {"cmd-i no kesp", board(), withCommand(letter("i")), Do::none, false},
      {"cmd-alt-i", open, withAlt(withCommand(letter("i"))), Do::none, false},
      // 3. Esc in a text field.
      {"esc typing", typing, press(Key::esc), Do::leaveTextField, true},
      // 4. Esc down the chain.
      {"esc tagdel first", tagdel, press(Key::esc), Do::clearTagdel, true},
      {"esc viewdel", viewdel, press(Key::esc), Do::clearViewdel, true},
      {"esc projdel", projdel, press(Key::esc), Do::clearProjdel, true},
      {"esc confirm", confirm, press(Key::esc), Do::clearConfirmDelete, true},
      {"esc dismissing", dismissing, press(Key::esc), Do::clearDismissing, true},
      {"esc filter text", filtered, press(Key::esc), Do::clearFilterText, true},
      {"esc nothing", board(), press(Key::esc), Do::none, true},
      {"esc open", open, press(Key::esc), Do::back, true},
      // 5. A focused text field.
      {"return sends", composing, press(Key::ret), Do::sendComment, true},
      {"enter sends", composing, press(Key::enter), Do::sendComment, true},
      {"cmd-return sends", composing, withCommand(press(Key::ret)), Do::sendComment, true},
      {"shift-return breaks", composing, withShift(press(Key::ret)), Do::none, false},
      {"alt-return breaks", composing, withAlt(press(Key::ret)), Do::none, false},
      {"super-return breaks", composing, withSuper(press(Key::ret)), Do::none, false},
      {"return composing ime", imeComposing, press(Key::ret), Do::none, false},
      {"return other field", typing, press(Key::ret), Do::none, false},
      {"cmd-v composer", composing, withCommand(letter("v")), Do::attachPicture, true},
      {"cmd-v other field", typing, withCommand(letter("v")), Do::none, false},
      {"typing j", typing, letter("j"), Do::none, false},
      // 6.-8. Modifiers, the inbox, a board that is not up.
      {"cmd-j", board(), withCommand(letter("j")), Do::none, false},
      {"alt-j", board(), withAlt(letter("j")), Do::none, false},
      {"super-j", board(), withSuper(letter("j")), Do::none, false},
      {"inbox j", inbox, letter("j"), Do::none, false},
      {"down j", down, letter("j"), Do::none, false},
      // 9. The board's keys.
      {"j", board(), letter("j"), Do::go, true, 1},
      {"down arrow", board(), press(Key::down), Do::go, true, 1},
      {"k", board(), letter("k"), Do::go, true, -1},
      {"up arrow", board(), press(Key::up), Do::go, true, -1},
      {"shift-j", board(), withShift(letter("j")), Do::none, false},
      {"return opens", board(), press(Key::ret), Do::openSelected, true},
      {"return already open", open, press(Key::ret), Do::none, false},
      {"return no selection", none, press(Key::ret), Do::none, false},
      {"slash", board(), letter("/"), Do::focusSearch, true},
      {"b to list", board(), letter("b"), Do::setLayout, true, 0, QStringLiteral("list")},
      {"b to board", list, letter("b"), Do::setLayout, true, 0, QStringLiteral("board")},
      {"b open", open, letter("b"), Do::none, true},
      {"c", board(), letter("c"), Do::copyForAgent, true},
      {"m row", board(), letter("m"), Do::picker, true, 0, QStringLiteral("move"), QStringLiteral("row:12")},
      {"m open", open, letter("m"), Do::picker, true, 0, QStringLiteral("move"), QStringLiteral("pick:move")},
      {"s row", board(), letter("s"), Do::picker, true, 0, QStringLiteral("status"), QStringLiteral("status:12")},
      {"p row", board(), letter("p"), Do::picker, true, 0, QStringLiteral("priority"),
       QStringLiteral("priority:12")},
      {"t row", board(), letter("t"), Do::picker, true, 0, QStringLiteral("tag"), QStringLiteral("status:12")},
      {"t open", open, letter("t"), Do::picker, true, 0, QStringLiteral("tag"), QStringLiteral("pick:tag")},
      {"s no kesp", none, letter("s"), Do::none, true},
      {"x", board(), letter("x"), Do::none, false},
  };
  // Each expectation carries the row's `what`, since a failure inside the loop would otherwise not
  // say which row it belongs to.
  for (const Case& c : cases) {
    const BoardKeyAction a = boardKeyAction(c.state, c.key);
    EXPECT_EQ(a.what, c.action) << c.what;
    EXPECT_EQ(a.consumed, c.consumed) << c.what;
    EXPECT_EQ(a.step, c.step) << c.what;
    // Checked only where the row names a value, for example "list" when b leaves the board layout
    // and "board" when it leaves the list.
    if (!c.value.isEmpty()) {
      EXPECT_EQ(a.value, c.value) << c.what;
    }
    // The anchor depends on whether a kesp is open: m gives "row:12" for the selected row but
    // "pick:move" for the open kesp. On a row, t shares the anchor "status:12" with s.
    if (!c.anchor.isEmpty()) {
      EXPECT_EQ(a.anchor, c.anchor) << c.what;
    }
  }
  // The kesp a key acts on: the open one, else the selected one.
  EXPECT_EQ(boardKeyAction(open, letter("s")).note, 7);
  // Nothing is open here, so the action falls back to the selected kesp.
  EXPECT_EQ(boardKeyAction(board(), press(Key::ret)).note, 12);
}

// Checks the fixed lists by position. The tick marks the current choice, and whether choosing it
// again does anything differs between the pickers.
TEST(BoardPickers, StatusPriorityAndKindListTheirChoices) {
  // The stored word and the shown title differ: "review" is the row titled "Ready to check", at
  // index 3.
  const auto status = statusPicker(QStringLiteral("review"));
  QStringList titles;
  for (const auto& i : status) titles << i.title;
  EXPECT_EQ(titles, (QStringList{"Backlog", "Todo", "In Progress", "Ready to check", "Done", "Canceled"}));
  // The digits count from 1, so the key is the index plus one: index 0 has "1" and index 5 has
  // "6".
  EXPECT_EQ(status[0].keyEquivalent, QStringLiteral("1"));
  EXPECT_EQ(status[5].keyEquivalent, QStringLiteral("6"));
  EXPECT_TRUE(status[3].checked);
  EXPECT_EQ(status[3].act, PickerItem::Act::none);  // the current status changes nothing
  EXPECT_EQ(status[4].act, PickerItem::Act::pick);
  // The row carries the stored word, not its title "Done".
  EXPECT_EQ(status[4].value, QStringLiteral("done"));
  EXPECT_EQ(status[0].icon.mark, BMark::status(QStringLiteral("backlog")));

  // Priority 3 is Medium at index 2, because the list runs 1, 2, 3, 4 and puts 0 last.
  const auto prio = priorityPicker(3);
  QStringList keys;
  // The list is reused; without this the six status titles would stand before the priority titles.
  titles.clear();
  for (const auto& i : prio) {
    titles << i.title;
    keys << i.keyEquivalent;
  }
  EXPECT_EQ(titles, (QStringList{"Urgent", "High", "Medium", "Low", "No priority"}));
  // Here the digit is the priority number itself, so "No priority" answers to 0 although it is the
  // fifth row.
  EXPECT_EQ(keys, (QStringList{"1", "2", "3", "4", "0"}));
  EXPECT_TRUE(prio[2].checked);
  EXPECT_EQ(prio[2].act, PickerItem::Act::none);
  EXPECT_EQ(prio[4].number, 0);
  EXPECT_EQ(prio[4].icon.kind, PickerIcon::Kind::prio);

  const auto kind = kindPicker(QStringLiteral("bug"));
  // Stops the test before the rows are indexed, as reading index 3 of a shorter list would be out
  // of range.
  ASSERT_EQ(kind.size(), 4);
  EXPECT_EQ(kind[3].title, QStringLiteral("No kind"));
  EXPECT_EQ(kind[3].keyEquivalent, QStringLiteral("0"));
  EXPECT_TRUE(kind[0].checked);
  EXPECT_EQ(kind[0].act, PickerItem::Act::pick);  // sent even when unchanged
  // No kind at all ticks the last row, "No kind", rather than leaving the list without a tick.
  EXPECT_TRUE(kindPicker(std::nullopt)[3].checked);
  EXPECT_EQ(kind[3].icon.mark, BMark::kind(std::nullopt));
}

// Covers the pickers whose rows come from the caller's data, including more rows than there are
// digit keys and no rows at all.
TEST(BoardPickers, TagsMoveTargetsAndFiltersWithTheirEmptyCases) {
  QStringList tags;
  // Ten tags are one more than the digits 1 to 9 can reach.
  for (int i = 1; i <= 10; ++i) tags << QStringLiteral("t%1").arg(i);
  const auto tag = tagPicker(tags, QStringLiteral("orphan"));
  // Ten project tags, the kesp's own "orphan" and "No tag" make 12 rows.
  ASSERT_EQ(tag.size(), 12);
  EXPECT_EQ(tag[8].keyEquivalent, QStringLiteral("9"));
  // The tenth tag has no shortcut: 1 to 9 are used up and 0 belongs to "No tag".
  EXPECT_EQ(tag[9].keyEquivalent, QString());
  // The kesp's own tag missing from the project comes last, ticked.
  EXPECT_EQ(tag[10].title, QStringLiteral("orphan"));
  EXPECT_TRUE(tag[10].checked);
  EXPECT_EQ(tag[11].title, QStringLiteral("No tag"));
  EXPECT_EQ(tag[11].keyEquivalent, QStringLiteral("0"));
  EXPECT_FALSE(tag[11].checked);
  // The kesp has a tag, so choosing "No tag" is a real change and must be sent.
  EXPECT_EQ(tag[11].act, PickerItem::Act::pick);
  // Without a tag of its own the kesp adds no extra row: "ui" is row 0 and "No tag" is row 1,
  // ticked and without effect.
  const auto untagged = tagPicker({QStringLiteral("ui")}, std::nullopt);
  EXPECT_TRUE(untagged[1].checked);
  EXPECT_EQ(untagged[1].act, PickerItem::Act::none);
  EXPECT_EQ(untagged[0].icon.tag, QStringLiteral("ui"));

  const auto noTargets = movePicker({});
  // An empty target list still gives one row, disabled, so the menu says why there is nothing to
  // choose.
  ASSERT_EQ(noTargets.size(), 1);
  EXPECT_EQ(noTargets[0].title, QStringLiteral("No other project"));
  EXPECT_FALSE(noTargets[0].enabled);
  const auto targets = movePicker({QStringLiteral("web"), QStringLiteral("api (shared)")});
  EXPECT_EQ(targets[1].title, QStringLiteral("api (shared)"));
  EXPECT_EQ(targets[1].act, PickerItem::Act::move);
  // A move carries the target's position in the list passed in, not its name. The position counts
  // from 0 and the shortcut from 1, so index 1 has key "2".
  EXPECT_EQ(targets[1].number, 1);
  EXPECT_EQ(targets[1].keyEquivalent, QStringLiteral("2"));

  // The count is the length of the option's value, which makes each badge predictable: "claude"
  // has six letters, so its badge is "6".
  const auto counts = [](const QString& v) { return static_cast<int>(v.size()); };
  // With no options the single row explains itself, and the words depend on which filter is asked
  // for.
  EXPECT_EQ(filterPicker(QStringLiteral("app"), {}, {}, {}, counts)[0].title,
            QStringLiteral("No kesp names its app yet"));
  EXPECT_EQ(filterPicker(QStringLiteral("author"), {}, {}, {}, counts)[0].title,
            QStringLiteral("Nothing to choose yet"));
  EXPECT_FALSE(filterPicker(QStringLiteral("tag"), {}, {}, {}, counts)[0].enabled);

  // The user known under two names: selecting either ticks both.
  const QList<FilterOption> authors{{QStringLiteral("you"), QStringLiteral("You")},
                                    {QStringLiteral("u-42"), QStringLiteral("Ana")},
                                    {QStringLiteral("claude"), QStringLiteral("claude")}};
  // Only "u-42" is selected, but the next argument lists "you" and "u-42" as the same user, so
  // both rows are ticked.
  const auto author = filterPicker(QStringLiteral("author"), authors, {QStringLiteral("u-42")},
                                   {QStringLiteral("you"), QStringLiteral("u-42")}, counts);
  // Three authors, a separator and "Clear". The last two are there because something is selected.
  ASSERT_EQ(author.size(), 5);
  EXPECT_TRUE(author[0].checked);
  EXPECT_TRUE(author[1].checked);
  EXPECT_FALSE(author[2].checked);
  EXPECT_EQ(author[2].badge, QStringLiteral("6"));
  EXPECT_TRUE(author[3].separator);
  EXPECT_EQ(author[4].title, QStringLiteral("Clear"));
  EXPECT_EQ(author[4].act, PickerItem::Act::clearFilter);
  EXPECT_EQ(author[0].act, PickerItem::Act::toggleFilter);
  // Filter rows have no digit shortcuts, unlike the pickers that set a value on a kesp.
  EXPECT_TRUE(author[0].keyEquivalent.isEmpty());

  const auto prio = filterPicker(QStringLiteral("priority"),
                                 {{QStringLiteral("1"), QStringLiteral("Urgent")}, {QStringLiteral("x"), QStringLiteral("X")}},
                                 {}, {}, counts);
  // The icon follows the value: "1" reads as a priority number and gets its mark, while "x" does
  // not and stays without one.
  EXPECT_EQ(prio[0].icon.kind, PickerIcon::Kind::prio);
  EXPECT_EQ(prio[1].icon.kind, PickerIcon::Kind::none);
  EXPECT_EQ(prio.size(), 2);  // no "Clear" while nothing is selected
  const auto app = filterPicker(QStringLiteral("app"), {{QStringLiteral("firefox"), QStringLiteral("Firefox")}}, {},
                                {}, counts);
  EXPECT_EQ(app[0].icon.kind, PickerIcon::Kind::none);
}

// --- Pasted pictures ------------------------------------------------------------------

namespace {
// Encodes in memory, giving the bytes a clipboard would carry under a picture's MIME type. `bytes`
// is declared before the buffer that writes into it, so it outlives the buffer.
QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}
// The fill is needed because a new QImage has uninitialised pixels. Each case below uses its own
// side length, so the size of the result shows which picture was taken.
QImage square(int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::blue);
  return image;
}
}  // namespace

// Goes through the ways a picture can arrive: encoded bytes, an image object and a file address.
// Then come the contents that must give no picture.
TEST(PastedPictures, PictureDataOrAPictureFileButNotTextOrABomb) {
  QMimeData data;
  data.setData(QStringLiteral("image/png"), encoded(square(30), "PNG"));
  auto image = pastedImage(&data);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(30, 30));

  QMimeData local;
  // Image data set as an object, with no encoded bytes supplied by the test.
  local.setImageData(square(12));
  ASSERT_TRUE(pastedImage(&local));
  EXPECT_EQ(pastedImage(&local)->size(), QSize(12, 12));

  QTemporaryDir dir;
  const QString picturePath = dir.filePath(QStringLiteral("shot.png"));
  // The format is chosen from the ".png" suffix.
  ASSERT_TRUE(square(20).save(picturePath));
  const QString textPath = dir.filePath(QStringLiteral("notes.txt"));
  QFile text(textPath);
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("just words\n");
  // Closing flushes the words to disk; the file is read again by its path below, and buffered text
  // would leave it empty.
  text.close();

  QMimeData files;
  // The text file comes first, so the search has to go past an address that holds no picture and
  // take the next one.
  files.setUrls({QUrl::fromLocalFile(textPath), QUrl::fromLocalFile(picturePath)});
  ASSERT_TRUE(pastedImage(&files));
  EXPECT_EQ(pastedImage(&files)->size(), QSize(20, 20));

  QMimeData onlyText;
  onlyText.setUrls({QUrl::fromLocalFile(textPath)});
  // Neither a text file's address nor plain text may count as a picture.
  onlyText.setText(QStringLiteral("hello"));
  EXPECT_FALSE(pastedImage(&onlyText));
  EXPECT_FALSE(pastedImage(nullptr));

  // A picture whose header asks for 100000 x 100000 pixels is refused.
  QMimeData bomb;
  // The header asks for ten thousand million pixels, about 40 GB at four bytes each, while only 32
  // bytes of pixel data follow it.
  bomb.setData(QStringLiteral("image/x-portable-pixmap"), QByteArray("P6\n100000 100000\n255\n") + QByteArray(32, 'x'));
  EXPECT_FALSE(pastedImage(&bomb));
}

// --- Address schemes ----------------------------------------------------------------------

TEST(BoardAddresses, TheFormsAndTheirEdgeCases) {
  using K = BoardAddress::Kind;
  // `secret` is the expected token for an auth address and the expected invite for a join address;
  // for other kinds it isn't compared.
  struct Case {
    const char* address;
    K kind;
    std::optional<QString> project = std::nullopt;
    std::optional<qint64> note = std::nullopt;
    QString secret = {};
  };
  // The scheme matches in either case, and the slashes may be missing. "%2012" decodes to " 12"
  // and is trimmed to 12, an empty project counts as none, and the first of two notes wins. A note
  // that isn't a number still opens the board, only without a kesp. An unfamiliar target under the
  // application's own scheme is unknown, while another scheme, or none, is ignored.
  const Case cases[] = {
      {"kesp://board?project=web&note=KESP-7", K::board, QStringLiteral("web"), 7},
      {"VESK://board?project=web&note=KESP-7", K::board, QStringLiteral("web"), 7},
      {"kesp://?note=12", K::board, std::nullopt, 12},
      {"kesp:board?note=%2012", K::board, std::nullopt, 12},
      {"kesp://board?project=&note=3", K::board, std::nullopt, 3},
      {"kesp://board?note=3&note=4", K::board, std::nullopt, 3},
      {"kesp://board?note=abc", K::board, std::nullopt, std::nullopt},
      {"kesp://board?project=web", K::board, QStringLiteral("web"), std::nullopt},
      {"vesk:board?note=vesk-9", K::board, std::nullopt, 9},
      {"kesp://settings", K::unknown},
      {"kesp://settings?token=abcdef", K::unknown},
      {"https://example.com/board?note=1", K::ignore},
      {"board?note=1", K::ignore},
      {"kesp://auth?token=abc", K::auth, std::nullopt, std::nullopt, QStringLiteral("abc")},
      {"kesp:auth?token=", K::auth},
      {"kesp://join", K::join},
      {"kesp://join?invite=ff00", K::join, std::nullopt, std::nullopt, QStringLiteral("ff00")},
  };
  for (const Case& c : cases) {
    const BoardAddress a = BoardURLHandler::parse(QString::fromLatin1(c.address));
    EXPECT_EQ(a.kind, c.kind) << c.address;
    EXPECT_EQ(a.project, c.project) << c.address;
    EXPECT_EQ(a.note, c.note) << c.address;
    // An empty token still parses as an auth address with an empty token; it doesn't turn into
    // another kind.
    if (c.kind == K::auth) {
      EXPECT_EQ(a.token, c.secret) << c.address;
    }
    if (c.kind == K::join) {
      EXPECT_EQ(a.invite, c.secret) << c.address;
    }
  }
  // An unknown target is logged by scheme and target: never its query.
  const BoardAddress unknown = BoardURLHandler::parse(QStringLiteral("KESP://settings/x?token=abcdef#frag"));
  // The scheme is lower-cased and the path kept, while both the query and the fragment are cut
  // off.
  EXPECT_EQ(unknown.logged, QStringLiteral("kesp://settings/x"));
}

TEST(BoardAddresses, KespNumbersReadWithOrWithoutTheirPrefix) {
  struct Case {
    const char* text;
    std::optional<qint64> n;
  };
  // One prefix is removed, in either case, and the rest must be a whole number: "KESP-KESP-1"
  // leaves "KESP-1" and fails. Spaces and tabs around the number are dropped but a line break is
  // not. A sign is accepted. Twenty nines exceed the largest qint64, about 9.2 * 10^18, and give
  // nothing rather than a wrapped number.
  const Case cases[] = {{"KESP-12", 12},        {"kesp-12", 12},     {"VESK-12", 12},  {"GV-12", 12},
                        {" \t12\t ", 12},       {"+5", 5},           {"-3", -3},       {"abc", std::nullopt},
                        {"", std::nullopt},     {"KESP-", std::nullopt}, {"12a", std::nullopt},
                        {"1 2", std::nullopt},  {"99999999999999999999", std::nullopt},
                        {"KESP-KESP-1", std::nullopt}, {"\n12", std::nullopt}, {"12\n", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(BoardURLHandler::noteNumber(QString::fromLatin1(c.text)), c.n) << c.text;
}

// Replaces the shared hooks with recorders, then opens addresses and lets the event loop deliver
// the calls.
TEST(BoardAddresses, OpeningReachesTheBoardAndSaysWhenSyncIsNotSetUp) {
  auto& hooks = BoardURLHandler::hooks();
  // A copy, not a reference: `hooks` names the shared object itself, which is overwritten next.
  const auto saved = hooks;
  std::vector<std::pair<std::optional<QString>, std::optional<qint64>>> shown;
  QStringList toasts;
  // Empties every hook first, so that only the two recorders set below can be reached.
  hooks = {};
  hooks.show = [&](std::optional<QString> p, std::optional<qint64> n) { shown.emplace_back(p, n); };
  hooks.toast = [&](const QString& t) { toasts << t; };

  BoardURLHandler::open(QStringLiteral("kesp://board?project=web&note=KESP-7"));
  EXPECT_TRUE(shown.empty());  // the board opens after the handler returns
  // Runs the event loop until the posted call arrives. The assertion also guards the reads of
  // shown[0] that follow.
  ASSERT_TRUE(testsupport::spinUntil([&] { return shown.size() == 1; }));
  EXPECT_EQ(shown[0].first, QStringLiteral("web"));
  EXPECT_EQ(shown[0].second, 7);

  // Even an empty token gets an answer, so the user learns that the sign-in did not happen.
  BoardURLHandler::open(QStringLiteral("kesp://auth?token="));
  ASSERT_TRUE(testsupport::spinUntil([&] { return toasts.size() == 1; }));
  EXPECT_EQ(toasts[0], QStringLiteral("Not signed in: sync is not set up yet"));
  BoardURLHandler::open(QStringLiteral("kesp://join?invite=ab"));
  ASSERT_TRUE(testsupport::spinUntil([&] { return toasts.size() == 2; }));
  EXPECT_EQ(toasts[1], QStringLiteral("Not joined: sync is not set up yet"));
  // One call from the board address and one each from auth and join: those two bring up the board
  // as well as their toast.
  EXPECT_EQ(shown.size(), 3u);

  BoardURLHandler::open(QStringLiteral("https://example.com"));
  BoardURLHandler::open(QStringLiteral("kesp://settings"));
  // Showing is posted to the event loop, so pending events have to run before the count can prove
  // that the ignored and the unknown address opened nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.size(), 3u);
  // The recorders refer to local lists that end with this test, so the shared hooks must not keep
  // them.
  hooks = saved;

  EXPECT_EQ(addressArgument({QStringLiteral("ostrevin"), QStringLiteral("kesp://board?note=1")}),
            QStringLiteral("kesp://board?note=1"));
  EXPECT_FALSE(addressArgument({QStringLiteral("kesp://x")}));  // the program path is no argument
  // An option is not taken for an address.
  EXPECT_FALSE(addressArgument({QStringLiteral("ostrevin"), QStringLiteral("--no-signin")}));
}
