// The scripted slide programs: the scripts as sent, and their answers read
// from canned output (the programs themselves do not exist here).
#include "plugins/DeckReaders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Joins fields the way the scripts print them, with the separator on a line of its own, and adds a
// newline at the end of the output.
QString answer(const QStringList& fields) { return fields.join(QStringLiteral("\n|~|\n")) + QStringLiteral("\n"); }

TEST(DeckScripts, TheScriptsNameTheirProgramAndLineCount) {
  EXPECT_EQ(keynoteScript().split(u'\n').size(), 22);
  EXPECT_EQ(powerPointScript().split(u'\n').size(), 34);
  EXPECT_TRUE(keynoteScript().startsWith("set sep to (linefeed & \"|~|\" & linefeed)\ntell application id "
                                         "\"com.apple.iWork.Keynote\"\n  set d to front document"));
  EXPECT_TRUE(powerPointScript().contains("\n    set sh to name of shape range of selection of active window\n"));
  // A final newline would also add an empty last piece to the split and raise the line counts
  // above by one.
  EXPECT_FALSE(keynoteScript().endsWith(u'\n'));
}

TEST(DeckScripts, FieldsSurviveTrimmingOfEmptyOuterFields) {
  // With an empty first field the output begins with the separator's own newline. Trimming the
  // whole output before splitting would break that separator and shift the fields, so a path could
  // be mistaken for a name.
  EXPECT_EQ(osaFields(answer({"", "Talk", "3"})), (QStringList{"", "Talk", "3"}));
  EXPECT_EQ(osaFields(answer({"/a.key", "Talk", ""})), (QStringList{"/a.key", "Talk", ""}));
  // Blanks are trimmed from the single fields after the split.
  EXPECT_EQ(osaFields("  one\n|~|\ntwo  \n"), (QStringList{"one", "two"}));
}

TEST(DeckScripts, KeynoteAnswers) {
  // The seven fields are file, name, slide, slide count, title, body and notes. An empty file
  // becomes none, but empty notes stay an empty string.
  const auto d = keynoteFromFields(osaFields(answer({"", "Talk", "3", "12", "Plan", "Body text", ""})));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->source, "Keynote");
  EXPECT_EQ(d->via, "applescript");
  EXPECT_FALSE(d->file) << "a document never saved";
  EXPECT_EQ(d->name, "Talk");
  EXPECT_EQ(d->slide, 3);
  EXPECT_EQ(d->slides, 12);
  EXPECT_EQ(d->title, "Plan");
  EXPECT_EQ(d->texts, (QStringList{"Plan", "Body text"}));
  EXPECT_EQ(d->notes, "");
  // "x3" is not read as 3, while "+4" counts as a whole number. With the title empty, texts holds
  // the body alone and gets no blank first entry.
  const auto noTitle = keynoteFromFields({"/Users/a/Talk.key", "Talk.key", "x3", "+4", "", "Only body", "Say hi"});
  ASSERT_TRUE(noTitle);
  EXPECT_EQ(noTitle->file, "/Users/a/Talk.key");
  EXPECT_FALSE(noTitle->slide) << "not a whole number";
  EXPECT_EQ(noTitle->slides, 4);
  EXPECT_EQ(noTitle->title, "");
  EXPECT_EQ(noTitle->texts, QStringList{"Only body"});
  EXPECT_EQ(noTitle->notes, "Say hi");
  EXPECT_FALSE(keynoteFromFields({"a", "b", "c", "d", "e", "f"})) << "six fields";
}

TEST(DeckScripts, PowerPointAnswers) {
  // A slide of 0 means that none is in view, so it must not reach the record as a number. The
  // count of 20 is kept regardless.
  const auto local = powerPointFromFields({"/Users/a/Q3.pptx", "Q3.pptx", "0", "20", "Revenue", "notes", ""});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->file, "/Users/a/Q3.pptx");
  EXPECT_FALSE(local->url);
  EXPECT_FALSE(local->slide) << "no slide in view";
  EXPECT_EQ(local->slides, 20);
  EXPECT_TRUE(local->texts.isEmpty());
  EXPECT_FALSE(local->shape);
  // A web address in the first field goes to url and leaves file unset. The two surplus fields at
  // the end are ignored, unlike missing ones, which make the Keynote reader give up.
  const auto online =
      powerPointFromFields({"https://x.test/Q3.pptx", "Q3", "4", "20", "", "", "Title 1", "extra", "more"});
  ASSERT_TRUE(online);
  EXPECT_FALSE(online->file);
  EXPECT_EQ(online->url, "https://x.test/Q3.pptx");
  EXPECT_EQ(online->slide, 4);
  EXPECT_EQ(online->shape, (QJsonObject{{"name", "Title 1"}, {"how", "selected in PowerPoint"}}));
  // Empty fields still make a record as long as all seven are there. A negative slide number is
  // dropped like 0.
  const auto none = powerPointFromFields({"", "", "-2", "", "", "", ""});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->file);
  EXPECT_FALSE(none->url);
  EXPECT_FALSE(none->slide);
}

TEST(DeckScripts, NoScriptRunsWithoutPromptsOrWithoutTheRunner) {
  ::setenv("KESP_NO_PROMPT", "1", 1);
  // The variable applies to the whole process, so it is removed right after this check. Left set,
  // it could make the checks below pass for the wrong reason.
  EXPECT_FALSE(osa(keynoteScript(), 2));
  ::unsetenv("KESP_NO_PROMPT");
  EXPECT_FALSE(osa("return 1", 2)) << "a script that names no program";
  // The script runner does not exist on this system: the readers answer none.
  EXPECT_FALSE(keynoteDeck());
  EXPECT_FALSE(powerPointDeck());
}

}  // namespace
