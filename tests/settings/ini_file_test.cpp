/*
 * Checks that IniFile parses text into section and key entries holding lists of string items, that
 * iniEscapedValue and iniEscapedKey give the expected written forms, and that setString edits only
 * the lines of the key it changes. Each test builds an IniFile from a string, then reads it
 * through find, entries or unreadableLines, or writes it with text() and parses that output again
 * to confirm the round trip. The last test feeds many seeded pseudo-random inputs and compares
 * every entry before and after an edit, so any failure repeats identically on each run.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "settings/ini_escaping.h"

namespace zol {
namespace {

using Items = std::vector<std::string>;

// Flattens a lookup to its items and returns the single item "<absent>" when find gives null, so
// in EXPECT_EQ a missing key differs from a present empty value, which gives {""}.
Items itemsOf(const IniFile& ini, const std::string& section, const std::string& key) {
  const IniValue* value = ini.find(section, key);
  return value == nullptr ? Items{"<absent>"} : value->items;
}

// What QSettings (Qt 6.4, IniFormat) wrote for setValue() calls, and what it
// read back from files with the format's odd corners.
struct ReadCase {
  const char* name;
  // Whole file contents, passed to the IniFile constructor.
  const char* text;
  // Section as it is after unescaping; an empty string names the top level, as the "[general]"
  // case shows.
  const char* section;
  const char* key;
  // A value with unquoted commas splits into one item per comma-separated part.
  Items items;
};

TEST(IniFile, ReadsAsQSettingsDoes) {
  // Worked case: in "a, b c, \",\"" the two unquoted commas split the value, the spaces around
  // each part are trimmed and the quotes dropped, giving "a", "b c" and a lone ",".
  const ReadCase cases[] = {
      {"hash with ',' '$' '='",
       "[Web]\nPasswordHash=\"$argon2id$v=19$m=65536,t=2,p=1$abc=$def\"\n",
       "Web",
       "PasswordHash",
       {"$argon2id$v=19$m=65536,t=2,p=1$abc=$def"}},
      {"control characters",
       "[X]\nctl=a\\tb\\nc\\x1\\x39\\\"q\\\\\n",
       "X",
       "ctl",
       {"a\tb\nc\x01"
        "9\"q\\"}},
      {"leading space quoted", "[X]\nlead=\" lead\"\n", "X", "lead", {" lead"}},
      {"list", "[X]\nlist=a, b c, \",\"\n", "X", "list", {"a", "b c", ","}},
      {"UTF-8", "[X]\nuni=\xC3\xA9\xE2\x82\xAC\n", "X", "uni", {"\xC3\xA9\xE2\x82\xAC"}},
      {"escaped key", "[My%20Key]\nsub%20key=1\n", "My Key", "sub key", {"1"}},
      {"key beyond 16 bits", "[A]\n%UDB81%UDEDB=1\n", "A", "\xF3\xB0\x9B\x9B", {"1"}},
      {"%General is a section", "[%General]\ng=1\n", "General", "g", {"1"}},
      {"[general] is the top level", "[general]\ntop=1\n", "", "top", {"1"}},
      {"spaces and a comment", "; c\n[PC]\n  Baud = 9600 ; c\n", "PC", "Baud", {"9600"}},
      {"quoted item and a plain one", "[PC]\nParity=\"a,b\" , c\n", "PC", "Parity", {"a,b", "c"}},
      {"backslash joins lines", "[PC]\nSize=x\\\ny\n", "PC", "Size", {"xy"}},
      {"hex, octal, unknown escape", "[W]\nE=\\x41\\101\\q.\n", "W", "E", {"AA."}},
      {"escaped space kept", "[W]\nE=a\\x20 \n", "W", "E", {"a "}},
      {"an open quote runs on",
       "[PC]\nOdd=\"open\nStopBits=1\n",
       "PC",
       "Odd",
       {"open\nStopBits=1\n"}},
      {"the last of two wins", "[PC]\nBaud=1\n[Web]\n[PC]\nBaud=2\n", "PC", "Baud", {"2"}},
      {"keys are case-sensitive", "[PC]\nbaud=1\n", "PC", "Baud", {"<absent>"}},
      {"CRLF and a BOM", "\xEF\xBB\xBF[PC]\r\nBaud=4800\r\n", "PC", "Baud", {"4800"}},
      {"text after ']'", "[A]junk\nk=v\n", "A", "k", {"v"}},
      {"empty value", "[A]\nk=\n", "A", "k", {""}},
      {"trailing comma", "[A]\nk=a,\n", "A", "k", {"a", ""}},
  };
  for (const ReadCase& c : cases) {
    // Many cases run in one test, so the case name labels any failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(itemsOf(IniFile(c.text), c.section, c.key), c.items);
  }
}

TEST(IniFile, CountsLinesItCannotRead) {
  const IniFile ini("[PC]\nBaud=1\ngarbage\n; comment\n\n[Open\nx=\"a\nb\"\nmore garbage\n");
  EXPECT_EQ(ini.unreadableLines(), (std::vector<size_t>{3, 6, 9}));
  EXPECT_EQ(itemsOf(ini, "Open", "x"), Items{"a\nb"});
}

TEST(IniFile, TypedValuesAreNoStrings) {
  // asString gives a string only for a single-item value; it gives nullopt for a list, @Invalid()
  // or @Variant. A leading "@@" reads as a literal "@", @String and @ByteArray unwrap their
  // escaped contents, and an unknown @ type stays as written.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"plain", "plain"},
      {"@@home", "@home"},
      {"@String(\\0\\x31)", std::string("\0"
                                        "1",
                                        2)},
      {"@ByteArray(abc)", "abc"},
      {"@Other(x)", "@Other(x)"},
      {"@@String(x)", "@String(x)"},
      {"@Invalid()", std::nullopt},
      {"@Variant(\\0\\0\\0\\x7f)", std::nullopt},
      {"a, b", std::nullopt},
  };
  for (const auto& [written, expected] : cases) {
    const IniFile ini(std::string("[A]\nk=") + written + "\n");
    // ASSERT stops the case before the null pointer would be dereferenced on the next line.
    ASSERT_NE(ini.find("A", "k"), nullptr) << written;
    EXPECT_EQ(ini.find("A", "k")->asString(), expected) << written;
  }
}

TEST(IniFile, WritesValuesAsQSettingsDoes) {
  // The right-hand sides are what QSettings wrote for the same strings.
  const std::pair<std::string, std::string> cases[] = {
      {"$argon2id$v=19$m=65536,t=2,p=1$abc=$def", "\"$argon2id$v=19$m=65536,t=2,p=1$abc=$def\""},
      {"a\tb\nc\x01"
       "9\"q\\",
       "a\\tb\\nc\\x1\\x39\\\"q\\\\"},
      {" lead", "\" lead\""},
      {"a;b", "\"a;b\""},
      {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
      {"", ""},
  };
  for (const auto& [value, written] : cases) {
    EXPECT_EQ(iniEscapedValue(value), written);
  }
  // Per these expectations, a key character that fits in a byte is written as %XX, a larger one as
  // %U with four hex digits, and one beyond 16 bits as two %U groups.
  EXPECT_EQ(iniEscapedKey("My Key/sub"), "My%20Key%2Fsub");
  EXPECT_EQ(iniEscapedKey("\xC3\xA9\xE2\x82\xAC"), "%E9%U20AC");
  EXPECT_EQ(iniEscapedKey("\xF3\xB0\x9B\x9B"), "%UDB81%UDEDB");

  IniFile ini;
  // A value beginning with '@' gets a second '@', so it cannot be read back as a typed @ value.
  ini.setString("X", "at", "@home");
  EXPECT_EQ(ini.text(), "[X]\nat=@@home\n");
}

TEST(IniFile, EveryStringReadsBackAsWritten) {
  const std::string values[] = {
      "",
      " ",
      "  two  ",
      "\"",
      "\\",
      "a,b",
      ";",
      "=",
      "x\\",
      "\\x41",
      "\t tab",
      "tail\t",
      "@",
      "@@",
      "@Invalid()",
      "[S]",
      "\r\n",
      "a\x01"
      "f",
      "\x7f",
      "\xff\xfe",
      "\"q\" , r",
      std::string("\0"
                  "1",
                  2),
      "k=v\nj=w",
  };
  for (const std::string& value : values) {
    // The key "first" already sits in section A, so the check below proves that the edit left its
    // neighbour alone.
    IniFile ini("[A]\nfirst=1\n");
    ini.setString("A", "k", value);
    // The '/' in both section and key tests key escaping on the same value.
    ini.setString("B/C", "k/2", value);
    // Reparsing the written text is the only way the round trip is judged; the in-memory IniFile
    // is not consulted.
    const IniFile again(ini.text());
    ASSERT_NE(again.find("A", "k"), nullptr) << value;
    EXPECT_EQ(again.find("A", "k")->asString(), value) << ini.text();
    ASSERT_NE(again.find("B/C", "k/2"), nullptr) << value;
    EXPECT_EQ(again.find("B/C", "k/2")->asString(), value) << ini.text();
    EXPECT_EQ(itemsOf(again, "A", "first"), Items{"1"});
  }
}

TEST(IniFile, EditsChangeOnlyTheirOwnLines) {
  const std::string before =
      "; kept comment\n"
      "[PC]\n"
      "Baud = 9600 ; fast enough\n"
      "Extra=\"x, y\"\n"
      "\n"
      "[MQTT]\n"
      "Host=broker.local\n"
      "Topics=a, b\n";
  IniFile ini(before);
  ini.setString("PC", "Baud", "19200");
  ini.setString("PC", "Size", "7");
  ini.setString("Web", "PasswordHash", "h,1");
  // The edited Baud line loses the spaces around '=' but keeps its trailing comment. The new Size
  // goes after [PC]'s last key and before the blank line, and the new [Web] section is appended
  // after a blank separator.
  EXPECT_EQ(ini.text(),
            "; kept comment\n"
            "[PC]\n"
            "Baud=19200; fast enough\n"
            "Extra=\"x, y\"\n"
            "Size=7\n"
            "\n"
            "[MQTT]\n"
            "Host=broker.local\n"
            "Topics=a, b\n"
            "\n"
            "[Web]\n"
            "PasswordHash=\"h,1\"\n");
}

TEST(IniFile, EditsKeepCrLfAndCollapseRepeatedKeys) {
  // Baud appears three times under two [PC] headers. The edit drops the earlier copies and
  // rewrites only the last, and added lines take the file's CRLF ending, including after the final
  // line, which had none.
  IniFile ini("[PC]\r\nBaud=1\r\nSize=8\r\nBaud=2\r\n[Web]\r\n[PC]\r\nBaud=3");
  ini.setString("PC", "Baud", "4");
  ini.setString("PC", "Parity", "0");
  EXPECT_EQ(ini.text(), "[PC]\r\nSize=8\r\n[Web]\r\n[PC]\r\nBaud=4\r\nParity=0\r\n");
}

TEST(IniFile, AnEditAfterAnOpenQuoteStillReadsBack) {
  // The quote runs to the end of the file, so a line added there would be
  // swallowed: the file is written anew with every value.
  IniFile ini("[PC]\nBaud=\"9600\nStopBits=1\n");
  ini.setString("PC", "Size", "7");
  const IniFile again(ini.text());
  EXPECT_EQ(itemsOf(again, "PC", "Size"), Items{"7"});
  // Baud keeps the run-on quoted text and StopBits stays inside it, so the rewrite keeps each
  // value as read rather than closing the quote.
  EXPECT_EQ(itemsOf(again, "PC", "Baud"), Items{"9600\nStopBits=1\n"});
  EXPECT_EQ(itemsOf(again, "PC", "StopBits"), Items{"<absent>"});
}

// Random files, biased toward the characters that matter to the format: the
// parser must not fault, and an edit must leave every other value as it was.
TEST(IniFile, RandomTextNeverBreaksReadingOrEditing) {
  std::mt19937 random(20240611);
  // Holds the format's delimiters and escapes, '%' and 'U' for key escapes, '@' for typed values,
  // and a few non-ASCII bytes. One character in four is drawn from all 256 byte values instead.
  const std::string alphabet = "[]=;\"\\,\n\r\t %@xU0aA/\x01\xC3\xA9";
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 119 bytes.
    std::string text(random() % 120, ' ');
    for (char& c : text) {
      c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                            : alphabet[random() % alphabet.size()];
    }
    const IniFile before(text);
    std::map<std::pair<std::string, std::string>, Items> expected;
    for (const IniEntry& e : before.entries()) expected[{e.section, e.key}] = e.value.items;

    IniFile edited = before;
    // The new value is a 0 to 7 byte prefix of the random text, so it carries the same awkward
    // characters.
    const std::string value = text.substr(0, random() % 8);
    edited.setString("PC", "Baud", value);
    const IniFile again(edited.text());
    // Raw items are compared, not asString, so a value beginning with '@' is expected with the
    // doubled '@' it was written with.
    expected[{"PC", "Baud"}] = {(value.rfind('@', 0) == 0 ? "@" : "") + value};
    std::map<std::pair<std::string, std::string>, Items> read;
    for (const IniEntry& e : again.entries()) read[{e.section, e.key}] = e.value.items;
    // Comparing whole maps also catches entries gained or lost anywhere, and the printed text lets
    // a failing input be replayed.
    ASSERT_EQ(read, expected) << "text: " << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace zol
