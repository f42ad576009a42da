// Tests of the INI layer on its own: how a file is read into sections and lines, how keys are
// found, how numbers are read, what each write operation does to the lines and the changed flag,
// and what release writes.
#include "app/core/biginifile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "platform/exception.h"

namespace mirvo {
namespace {

using testing::ReadText;
using testing::WriteText;

using testing::CrLf;

// Copies one section's lines, header excluded, into a vector for comparison; a missing section
// gives an empty vector, as the Ctrl-Z and delete cases below expect.
std::vector<std::string> SectionLines(const TBigIniFile& ini, const std::string& section) {
  TStringList lines;
  ini.CopySectionLines(section, lines);
  return lines.Items();
}

class BigIniFileTest : public testing::TempDirTest {};

TEST_F(BigIniFileTest, ReadsSectionsAndLinesByTheReadingRules) {
  // 300 characters overflow the 255-character line; "K=" takes 2, so 253 of them survive.
  const std::string longValue(300, 'v');
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Section;
    std::vector<std::string> Lines;
  } cases[] = {
      {"CrEndsLineLoneLfIsOrdinary", "[S]\rA=1\nB\r\nC=2\n\r", "S", {"A=1\nB", "C=2\n"}},
      {"CtrlZEndsText", "[S]\r\nA=1\r\nB=2\x1a\r\nC=3\r\n[T]\r\nD=4\r\n", "S", {"A=1", "B=2"}},
      {"CtrlZDropsLaterSections", "[S]\r\nA=1\x1a\r\n[T]\r\nD=4\r\n", "T", {}},
      {"LastLineNeedsNoEnd", "[S]\r\nA=1", "S", {"A=1"}},
      {"LongLinesCutTo255", "[S]\r\nK=" + longValue + "\r\nB=2\r\n", "S",
       {"K=" + longValue.substr(0, 253), "B=2"}},
      {"EmptyLinesAndLinesBeforeFirstHeaderDropped", "A=0\r\n;c\r\n\r\n[S]\r\n\r\n\r\nA=1\r\n\r\n", "S", {"A=1"}},
      {"CommentsSpacingQuotesKeptVerbatim", CrLf({"[S]", "; comment", "  A = 1 ", "no equals", "Q=\"x y\""}),
       "S", {"; comment", "  A = 1 ", "no equals", "Q=\"x y\""}},
      {"BlankBesideBracketsMakesOrdinaryLine", CrLf({"[S]", " [T]", "[T] "}), "S", {" [T]", "[T] "}},
      {"HeaderNameKeepsItsBlanks", CrLf({"[ S ]", "A=1"}), " S ", {"A=1"}},
      {"HeaderNameIsNotTrimmed", CrLf({"[ S ]", "A=1"}), "S", {}},
      {"SectionFoundInAnyCase", CrLf({"[SeTuP]", "A=1"}), "sEtUp", {"A=1"}},
      {"LaterDuplicateSectionDropped", CrLf({"[S]", "A=1", "[X]", "X=1", "[s]", "A=2", "B=3"}), "S", {"A=1"}},
  };
  // Each case writes its own text over the same file and reopens it, so no state carries from one
  // case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteText(Path("in.ini"), c.Text);
    TBigIniFile ini(Path("in.ini"));
    // The table shows the reading rules: CR alone ends a line while a lone LF stays inside it;
    // Ctrl-Z ends the text, keeping what stands before it on its line; text before the first
    // header and empty lines vanish; a header needs its brackets at both ends of the line, keeps
    // its name untrimmed and matches in any case; a later section of the same name is dropped with
    // its lines.
    EXPECT_EQ(SectionLines(ini, c.Section), c.Lines);
    // Reading alone leaves the changed flag clear.
    EXPECT_FALSE(ini.Changed());
  }
}

TEST_F(BigIniFileTest, FindsKeysByTheirTextBeforeTheFirstEquals) {
  WriteText(Path("in.ini"), CrLf({"[Setup]", "Output=first", "OUTPUT=second", "Count =7", "Path=a=b", "Empty=",
                                  " Lead=1", "NoEquals", "Quoted=\"x y\" ", "[Other]", "Key=other"}));
  TBigIniFile ini(Path("in.ini"));
  struct TCase {
    const char* Section;
    const char* Key;
    const char* Value;
  } cases[] = {
      {"Setup", "Output", "first"},     {"sETUP", "oUtPuT", "first"},      {"Setup", "Count", "dflt"},
      {"Setup", "Count ", "7"},         {"Setup", "Path", "a=b"},          {"Setup", "Empty", ""},
      {"Setup", "Lead", "dflt"},        {"Setup", " Lead", "1"},           {"Setup", "NoEquals", "dflt"},
      {"Setup", "Quoted", "\"x y\" "},  {"Setup", "Missing", "dflt"},      {"Setup", "Key", "dflt"},
      {"Missing", "Output", "dflt"},    {"Other", "key", "other"},
  };
  // The key is only the text before the first "=", compared without regard to case and without
  // trimming: "Count" misses "Count =7" and "Lead" misses " Lead=1". The value is everything after
  // that "=", blanks and quotes included. Duplicates give the first match, a line without "="
  // holds no key, and lookup stays in the named section, so "Key" in Setup gives the default.
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadValue(c.Section, c.Key, "dflt"), c.Value) << c.Section << " / " << c.Key;
}

TEST_F(BigIniFileTest, ReadsNumbersOrGivesTheDefault) {
  struct TCase {
    const char* Text;
    int32_t Value;
  } cases[] = {
      {"12", 12},          {"  12", 12},        {"+7", 7},           {"-7", -7},
      {"007", 7},          {"2147483647", 2147483647},               {"-2147483648", INT32_MIN},
      {"2147483648", 77},  {"-2147483649", 77}, {"99999999999999999999", 77},
      {"0x1F", 31},        {"0X1f", 31},        {"$ff", 255},        {"x10", 16},
      {"X10", 16},         {" $10", 16},        {"0xFFFFFFFF", -1},  {"$80000000", INT32_MIN},
      {"0x00000000010", 16},                    {"$100000000", 77},  {"0x", 77},
      {"$", 77},           {"x", 77},           {"+0x10", 77},       {"-$1", 77},
      {"$-1", 77},         {"12 ", 77},         {"1 2", 77},         {"1a", 77},
      {"0x1g", 77},        {"- 5", 77},         {"+", 77},           {"", 77},
      {"   ", 77},         {"\t5", 77},         {"1e3", 77},         {"1.0", 77},
  };
  // One section holds every case as K0, K1 and so on, so the whole table is read from one file.
  std::string text = "[N]\r\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) text += "K" + std::to_string(i) + "=" + cases[i].Text + "\r\n";
  WriteText(Path("in.ini"), text);
  TBigIniFile ini(Path("in.ini"));
  // The table shows the number rules: leading blanks but no tab or trailing blank; a sign only on
  // decimals; 0x, 0X, $, x or X mark hex, whose 32 bits are taken as signed, so 0xFFFFFFFF gives
  // -1 and $80000000 INT32_MIN while $100000000 overflows; a decimal outside int32, empty text or
  // any stray character gives the default 77.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ini.ReadNumber("N", "K" + std::to_string(i), 77), cases[i].Value) << '"' << cases[i].Text << '"';
  // A missing key and a missing section both fall back to the default.
  EXPECT_EQ(ini.ReadNumber("N", "Missing", 77), 77);
  EXPECT_EQ(ini.ReadNumber("Missing", "K0", 77), 77);
}

TEST_F(BigIniFileTest, WriteOperationsChangeLinesAndFlagAsTheyShould) {
  const std::string start = CrLf({"[S]", ";note", "Key=old", "key=second", "Other=1"});
  // "Long=" takes 5 of the 255 characters, leaving 250 of these.
  const std::string longValue(300, 'v');
  // The cases show that a write to an existing key replaces its first match in place, taking the
  // key's case from the call, and counts as a change only when the line's text differs. Numbers
  // are written in decimal, so writing 1 over "Other=1" changes nothing.
  struct TCase {
    const char* Name;
    std::function<void(TBigIniFile&)> Operation;
    std::string Section;
    std::vector<std::string> Lines;
    bool Changed;
  } cases[] = {
      {"KeyTakesTheCaseOfItsLastWrite", [](auto& ini) { ini.WriteValue("s", "KEY", "old"); }, "S",
       {";note", "KEY=old", "key=second", "Other=1"}, true},
      {"SameLineChangesNothing", [](auto& ini) { ini.WriteValue("s", "Key", "old"); }, "S",
       {";note", "Key=old", "key=second", "Other=1"}, false},
      {"FirstMatchReplacedInPlace", [](auto& ini) { ini.WriteValue("S", "key", "new"); }, "S",
       {";note", "key=new", "key=second", "Other=1"}, true},
      {"NewKeyAppended", [](auto& ini) { ini.WriteValue("S", "New", "v"); }, "S",
       {";note", "Key=old", "key=second", "Other=1", "New=v"}, true},
      {"NewSectionCreated", [](auto& ini) { ini.WriteValue("T", "A", "v"); }, "T", {"A=v"}, true},
      {"LineCutTo255", [&](auto& ini) { ini.WriteValue("S", "Long", longValue); }, "S",
       {";note", "Key=old", "key=second", "Other=1", "Long=" + longValue.substr(0, 250)}, true},
      {"NumberInDecimal", [](auto& ini) { ini.WriteNumber("S", "Other", -5); }, "S",
       {";note", "Key=old", "key=second", "Other=-5"}, true},
      {"EqualNumberChangesNothing", [](auto& ini) { ini.WriteNumber("S", "Other", 1); }, "S",
       {";note", "Key=old", "key=second", "Other=1"}, false},
      {"DeleteRemovesFirstMatchOnly", [](auto& ini) { ini.DeleteKey("S", "KEY"); }, "S",
       {";note", "key=second", "Other=1"}, true},
      {"DeleteOfMissingKeyChangesNothing", [](auto& ini) { ini.DeleteKey("S", "note"); }, "S",
       {";note", "Key=old", "key=second", "Other=1"}, false},
      {"DeleteInMissingSectionChangesNothing", [](auto& ini) { ini.DeleteKey("T", "Key"); }, "T", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the same text, so every operation sees identical lines.
    WriteText(Path("in.ini"), start);
    {
      // Opened in its own scope so that the destructor, which writes a changed file, has run
      // before the file is read below.
      TBigIniFile ini(Path("in.ini"));
      c.Operation(ini);
      EXPECT_EQ(SectionLines(ini, c.Section), c.Lines);
      EXPECT_EQ(ini.Changed(), c.Changed);
    }
    // The file still matches the start exactly when the flag was clear, so release writes if and
    // only if something changed.
    EXPECT_EQ(ReadText(Path("in.ini")) == start, !c.Changed) << "the file is written exactly when changed";
  }
}

// The numbered list's rule, step by step through the other operations; the layer does it in one
// pass and must agree in lines and flag.
struct TStepResult {
  // The section's lines after all steps.
  std::vector<std::string> Lines;
  // Set when the Count write changed anything or when the final lines differ from the starting
  // ones.
  bool Changed;
};

// Reads the old Count (0 when absent or unreadable), writes the new one, deletes one line per old
// number, then writes each entry through WriteValue, which replaces the first surviving match or
// appends. From "Count=1", "1=a", "3=stale", "2=old" with list {a, b}: Count becomes 2, "1=a" is
// deleted, "2=old" becomes "2=b" in place, "1=a" is appended, and "3=stale" stays.
TStepResult WriteNumberedListStepByStep(TBigIniFile& ini, const std::string& section, const TStringList& list) {
  TStringList before;
  ini.CopySectionLines(section, before);
  int32_t oldCount = ini.ReadNumber(section, "Count", 0);
  ini.WriteNumber(section, "Count", list.Count());
  // Taken right after the Count write: the later delete and re-append set the flag even when they
  // rebuild the same lines, and that alone must not count as a change.
  bool changedByCount = ini.Changed();
  // A negative or unreadable old Count leaves this loop empty. DeleteKey removes only the first
  // match, so a duplicate such as "1=dup" survives and is overwritten by the write below.
  for (int32_t i = 1; i <= oldCount; ++i) ini.DeleteKey(section, std::to_string(i));
  for (int i = 1; i <= list.Count(); ++i) ini.WriteValue(section, std::to_string(i), list[i - 1]);
  std::vector<std::string> lines = SectionLines(ini, section);
  return {lines, changedByCount || lines != before.Items()};
}

// The texts cover an empty file, a file without the section, comments among the entries, stale and
// duplicate keys, and keys that only look like numbers. They also cover a Count in other case, in
// hex, negative, unreadable, large or behind its entries, and an entry already at its line's
// limit.
TEST_F(BigIniFileTest, WriteNumberedListAgreesWithTheStepByStepRule) {
  const std::string longEntry(300, 'e');
  const std::vector<std::string> texts = {
      "",
      CrLf({"[Other]", "k=v"}),
      CrLf({"[L]", "Count=3", "1=a", "2=b", "3=c"}),
      CrLf({"[L]", ";top", "Count=2", "1=a", ";mid", "2=b", "Tail=t"}),
      CrLf({"[L]", "Count=1", "1=a", "3=stale", "2=old"}),
      CrLf({"[L]", "Count=2", "1=a", "1=dup", "2=b", "2=dup"}),
      CrLf({"[L]", "Count=2", "01=x", " 1=y", "1 =z", "+1=w", "1=a", "2=b"}),
      CrLf({"[L]", "count=2", "1=a", "2=b"}),
      CrLf({"[L]", "Count=0x2", "1=a", "2=b"}),
      CrLf({"[L]", "Count=-1", "1=a"}),
      CrLf({"[L]", "Count=junk", "1=a", "2=b"}),
      CrLf({"[L]", "Count=1000", "5=e", "1=a", "999=z", "1001=y"}),
      CrLf({"[L]", "1=a", "2=b", "Count=2"}),
      CrLf({"[L]", "Count=1", "1=" + longEntry.substr(0, 253)}),
  };
  const std::vector<TStringList> lists = {
      {}, {"a"}, {"a", "b"}, {"b", "a"}, {"a", "b", "c"}, {"c", "b", "a", "d"}, {longEntry}, {"", "b"},
  };
  int run = 0;
  for (const auto& text : texts) {
    for (const auto& list : lists) {
      SCOPED_TRACE(text + " <- " + std::to_string(list.Count()) + " entries");
      // Every pair gets fresh file names, because both objects write their changed text back when
      // destroyed.
      std::string subject = Path("subject" + std::to_string(run) + ".ini");
      std::string model = Path("model" + std::to_string(run++) + ".ini");
      WriteText(subject, text);
      WriteText(model, text);
      TBigIniFile ini(subject);
      // The one-pass operation under test; its lines and flag must match the step-by-step model
      // below.
      ini.WriteNumberedList("L", list);
      TBigIniFile stepByStep(model);
      TStepResult expected = WriteNumberedListStepByStep(stepByStep, "L", list);
      EXPECT_EQ(SectionLines(ini, "L"), expected.Lines);
      EXPECT_EQ(ini.Changed(), expected.Changed);
      // What was written reads back as the list.
      TStringList readBack;
      ini.ReadNumberedList("L", readBack, "");
      for (int i = 0; i < list.Count() && i < readBack.Count(); ++i)
        EXPECT_EQ(readBack[i], list[i].substr(0, 255 - 2));
      // Checked outside the loop so a missing or extra entry is reported.
      EXPECT_EQ(readBack.Count(), list.Count());
    }
  }
}

// Keys are found through an index beside the lines. Driven through thousands of writes and
// deletions (duplicate keys, keys in other case, lines without a key, keys cut by the 255-character
// limit), it must agree at every step with a walk over the lines, as the reading rules define it,
// and so must the file it writes, read back.
TEST_F(BigIniFileTest, KeyLookupsAgreeWithAWalkOverTheLinesThroughManyChanges) {
  // Reference lookup: a plain walk over the section's lines, taking the first line whose text
  // before its first "=" equals the key, ignoring ASCII case; a line without "=" never matches.
  struct TModel {
    std::vector<std::string> Lines;
    bool Changed = false;
    // tolower gets unsigned char values, since passing it a negative char is undefined.
    static bool Same(const std::string& a, const std::string& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
          return false;
      return true;
    }
    size_t Find(const std::string& key) const {
      for (size_t i = 0; i < Lines.size(); ++i) {
        auto equals = Lines[i].find('=');
        if (equals != std::string::npos && Same(Lines[i].substr(0, equals), key)) return i;
      }
      return std::string::npos;
    }
    std::string Read(const std::string& key) const {
      size_t at = Find(key);
      return at == std::string::npos ? "<none>" : Lines[at].substr(Lines[at].find('=') + 1);
    }
    void Write(const std::string& key, const std::string& value) {
      // The line is cut to 255 before the search. A 261-character key loses its "=" this way, so
      // Find never sees the stored line, and each such write appends one more line and sets
      // Changed.
      std::string line = (key + "=" + value).substr(0, 255);
      size_t at = Find(key);
      // A line already equal to the new one leaves the lines and the flag alone.
      if (at == std::string::npos) Lines.push_back(line), Changed = true;
      else if (Lines[at] != line) Lines[at] = line, Changed = true;
    }
    void Delete(const std::string& key) {
      size_t at = Find(key);
      if (at != std::string::npos) Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(at)), Changed = true;
    }
  } model;
  // The starting lines hold keys repeated in other case, a key with a blank before "=", a comment
  // and a line without "=", which the index must treat as the walk does.
  model.Lines = {"Key1=a", "KEY1=b", "; note", "key2=c", "Key2 =d", "no equals", "KEY1=e"};
  WriteText(Path("in.ini"), CrLf({"[S]"}) + CrLf(model.Lines));
  TBigIniFile ini(Path("in.ini"));

  // Keys in varying case; a few so long that their line is cut before its "=".
  std::mt19937 random(12345);
  // The generator's fixed seed makes every run take the same steps, so a failing step repeats.
  auto keyOf = [&](int n) {
    // Numbers divisible by 97 give one of three 261-character keys, whose lines exceed 255 and
    // lose their "="; the rest give "Key" and the number. Characters are then raised to upper case
    // at random.
    std::string key = n % 97 == 0 ? std::string(260, 'L') + std::to_string(n % 3) : "Key" + std::to_string(n);
    for (char& c : key)
      if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
  };
  for (int step = 0; step < 20000; ++step) {
    std::string key = keyOf(static_cast<int>(random() % 400));
    // Values 0 and 1 write, 2 deletes and 3 reads, so writes come twice as often as either of the
    // others.
    switch (random() % 4) {
      case 0:
      case 1: {
        // Only five values, so a write often finds the same line already stored.
        std::string value = "v" + std::to_string(random() % 5);
        // Written under "s" and deleted under "S", so section lookup is exercised in both cases.
        ini.WriteValue("s", key, value);
        model.Write(key, value);
        break;
      }
      case 2:
        ini.DeleteKey("S", key);
        model.Delete(key);
        break;
      default:
        ASSERT_EQ(ini.ReadValue("S", key, "<none>"), model.Read(key)) << "step " << step << ", key " << key;
    }
    // The flag must match the model after every step, including reads.
    ASSERT_EQ(ini.Changed(), model.Changed) << "step " << step;
    if (step % 1000 == 0) {
      // The full section is compared only every thousand steps; the flag and the reads are checked
      // at every step.
      ASSERT_EQ(SectionLines(ini, "S"), model.Lines) << "step " << step;
    }
  }
  EXPECT_EQ(SectionLines(ini, "S"), model.Lines);
  // Writes the file now, so the reread below sees exactly what the index-backed object produced.
  ini.UpdateFile();
  TBigIniFile reread(Path("in.ini"));
  EXPECT_EQ(SectionLines(reread, "S"), model.Lines);
  // Every possible key is read back from the new object, the long ones included, which both sides
  // report as absent.
  for (int n = 0; n < 400; ++n) {
    std::string key = keyOf(n);
    EXPECT_EQ(reread.ReadValue("s", key, "<none>"), model.Read(key)) << key;
  }
}

TEST_F(BigIniFileTest, ReadNumberedListGivesOneEntryPerNumber) {
  // Count=4 asks for four entries.
  WriteText(Path("in.ini"), CrLf({"[L]", "Count=4", "4=d", "1=a", "1=second", "3", "X=x"}));
  TBigIniFile ini(Path("in.ini"));
  TStringList list{"kept"};
  // The section is named in other case, and the list is appended to rather than cleared.
  ini.ReadNumberedList("l", list, "none");
  // Entry 1 takes the first of its duplicates; 2 has no line and "3" has no "=", so both get the
  // default; 4 is found although it comes first.
  EXPECT_EQ(list, (TStringList{"kept", "a", "none", "none", "d"}));
}

TEST_F(BigIniFileTest, ReadNumberedListRefusesAnOversizedCount) {
  // A Count of $7FFFFFFF, the largest int32, is refused with an exception, and nothing is added to
  // the list.
  WriteText(Path("in.ini"), CrLf({"[L]", "Count=$7FFFFFFF", "1=a"}));
  TBigIniFile ini(Path("in.ini"));
  TStringList list;
  EXPECT_THROW(ini.ReadNumberedList("L", list, ""), Exception);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(BigIniFileTest, ReleaseWritesSectionsWithLinesInOrderWithCrLf) {
  {
    // The file does not exist yet; every line comes from the writes below.
    TBigIniFile ini(Path("new.ini"));
    ini.WriteValue("A", "k", "1");
    ini.WriteValue("Empty", "x", "1");
    ini.WriteValue("B", "k", "2");
    // Section "Empty" is left with no lines, and the written file holds no header for it.
    ini.DeleteKey("Empty", "x");
    // "a" finds section A regardless of case, so "j=3" joins it and the header keeps the case of
    // its first write.
    ini.WriteValue("a", "j", "3");
    ini.UpdateFile();
    // UpdateFile clears the flag, so the destructor has nothing more to write.
    EXPECT_FALSE(ini.Changed());
  }
  // Sections in creation order, each followed by a blank line, every line ended by CR LF.
  EXPECT_EQ(ReadText(Path("new.ini")), CrLf({"[A]", "k=1", "j=3", "", "[B]", "k=2", ""}));
}

TEST_F(BigIniFileTest, ReleaseWritesOnlyWhenChanged) {
  {
    TBigIniFile ini(Path("missing.ini"));
    // Reading alone gives the default and leaves the flag clear.
    EXPECT_EQ(ini.ReadValue("S", "K", "d"), "d");
  }
  // An unchanged object creates no file on release.
  EXPECT_FALSE(PathExists(Path("missing.ini")));
  {
    TBigIniFile ini(Path("written.ini"));
    ini.WriteValue("S", "K", "v");
  }  // the destructor writes what UpdateFile was not asked to
  EXPECT_EQ(ReadText(Path("written.ini")), CrLf({"[S]", "K=v", ""}));
}

}  // namespace
}  // namespace mirvo
