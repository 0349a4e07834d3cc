/*
 * Checks the call selection against a fixed day. Whole SELECT texts are compared byte for byte,
 * From and Until texts are checked as accepted or refused, and date macros are checked on days at
 * month and year edges. Each table case runs under SCOPED_TRACE, so a failure names the case.
 */
#include "procfront/query.h"

#include <gtest/gtest.h>

namespace narvos::procfront {
namespace {

// 15 March 2024, mid-morning: the time of day must not matter.
Date Today() { return Date(DateSerial(2024, 3, 15).value + 0.4); }

struct QueryCase {
  const char* name;
  FiltroChiamate filtro;
  const char* want;
};

// The spacing follows CostruisciSelezione exactly. For the first case: "SELECT * FROM " +
// "Chiamate" + " " + " WHERE dData BETWEEN " + "{d '2024-03-14'}" + " AND " + "{d '2024-03-15'}" +
// " AND " + "sTipo='O'" + " ORDER BY " + "dData". That is why a blank is doubled after the table,
// and why the Until-only branch leaves two blanks after WHERE. The "=" or BETWEEN choice compares
// the raw texts, so "15/03/2024" and "<today>" give BETWEEN over one day. The search for WHERE is
// case-sensitive, so "vCallsWHERE" turns the Where into an AND but "vcallswhere" does not.
const QueryCase kQueries[] = {
    {"worked example: yesterday to today, where and order",
     {"<yesterday>", "<today>", "Chiamate", "sTipo='O'", "dData"},
     "SELECT * FROM Chiamate  WHERE dData BETWEEN {d '2024-03-14'} AND {d '2024-03-15'} AND "
     "sTipo='O' ORDER BY dData"},
    {"nothing set", {"", "", "Chiamate", "", ""}, "SELECT * FROM Chiamate "},
    {"only Until: two blanks after WHERE",
     {"", "<today>", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE  dData <= {d '2024-03-15'}"},
    {"From today alone selects only today",
     {"<today>", "", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData = {d '2024-03-15'}"},
    {"any other From alone selects from that day on",
     {"<yesterday>", "", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData >= {d '2024-03-14'}"},
    {"a date From alone",
     {"01/02/2024", "", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData >= {d '2024-02-01'}"},
    {"billing on both sides: the first of the previous month only",
     {"<billing>", "<billing>", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData = {d '2024-02-01'}"},
    {"billing until today",
     {"<billing>", "<today>", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData BETWEEN {d '2024-02-01'} AND {d '2024-03-15'}"},
    {"yesterday on both sides is a single day",
     {"<yesterday>", "<yesterday>", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData = {d '2024-03-14'}"},
    {"two different texts for one day still give BETWEEN",
     {"15/03/2024", "<today>", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData BETWEEN {d '2024-03-15'} AND {d '2024-03-15'}"},
    {"a date with a time keeps the day",
     {"10/03/2024 18:30", "2024-03-12", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData BETWEEN {d '2024-03-10'} AND {d '2024-03-12'}"},
    {"a date of Jet's between # is written as it is",
     {"#3/10/2024#", "", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData >= #3/10/2024#"},
    {"Where without a date condition",
     {"", "", "Chiamate", "sTipo='I'", ""},
     "SELECT * FROM Chiamate  WHERE sTipo='I'"},
    {"Where with a date condition",
     {"<today>", "", "Chiamate", "sTipo='I'", ""},
     "SELECT * FROM Chiamate  WHERE dData = {d '2024-03-15'} AND sTipo='I'"},
    {"a table name holding WHERE makes the Where an AND",
     {"", "", "vCallsWHERE", "sTipo='I'", ""},
     "SELECT * FROM vCallsWHERE  AND sTipo='I'"},
    {"a table name in lower case does not",
     {"", "", "vcallswhere", "sTipo='I'", ""},
     "SELECT * FROM vcallswhere  WHERE sTipo='I'"},
    {"order alone", {"", "", "Chiamate", "", "dData, dOra"},
     "SELECT * FROM Chiamate  ORDER BY dData, dOra"},
};

TEST(CostruisciQuery, BuildsTheSelectByteForByte) {
  for (const auto& c : kQueries) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CostruisciQuery(c.filtro, Today()), c.want);
    // Every text in kQueries is accepted, so no case may carry a refusal.
    EXPECT_EQ(CostruisciSelezione(c.filtro, Today()).rifiuto, "");
  }
}

// From and Until as the Italian regional settings read a date, its time
// dropped: each form that reads as one, and texts that do not, which refuse
// the selection naming the key and the text.
struct FromUntilCase {
  const char* text;
  const char* want;  // the literal; null: refused
};

// Day comes first, so "1/13/2025" is refused for month 13, and days that do not exist, such as
// 29/02/2025 and 31/04/2025, are refused. Two-digit years read 29 as 2029 but 30 as 1930. Macros
// must match exactly, so case or a leading blank refuses them. A Jet date is kept only when its
// sole other # is the last character; in "#1/5/2025# OR 1=1 OR #1/1/2025#" the second # comes
// early, so the whole text is refused.
const FromUntilCase kFromUntil[] = {
    {"5/1/2025", "{d '2025-01-05'}"},
    {"05/01/2025", "{d '2025-01-05'}"},
    {"5-1-2025", "{d '2025-01-05'}"},
    {"5.1.2025", "{d '2025-01-05'}"},
    {"05/01/25", "{d '2025-01-05'}"},
    {"5.1.29", "{d '2029-01-05'}"},
    {"5-1-30", "{d '1930-01-05'}"},
    {"2025/01/05", "{d '2025-01-05'}"},
    {"2025-01-05", "{d '2025-01-05'}"},
    {"2025.01.05", "{d '2025-01-05'}"},
    {"5 gennaio 2025", "{d '2025-01-05'}"},
    {"5-gen-2025", "{d '2025-01-05'}"},
    {"5 GEN 25", "{d '2025-01-05'}"},
    {"28 febbraio 2025", "{d '2025-02-28'}"},
    {"5/1/2025 18:30", "{d '2025-01-05'}"},
    {"2025-01-05 23:59:59", "{d '2025-01-05'}"},
    {"5 gennaio 2025 7.15", "{d '2025-01-05'}"},
    {"#1/5/2025#", "#1/5/2025#"},
    {"29/02/2025", nullptr},
    {"2025-13-01", nullptr},
    {"1/13/2025", nullptr},
    {"31/04/2025", nullptr},
    {"ieri", nullptr},
    {"<TODAY>", nullptr},
    {" <today>", nullptr},
    {"5 genn 2025", nullptr},
    {"5/1", nullptr},
    {"18:30", nullptr},
    {"Date() - 7", nullptr},
    {"45662", nullptr},
    {"#1/5/2025# OR 1=1 OR #1/1/2025#", nullptr},
};

// Each text is checked through LetteraleData, then tried first as From and then as Until. A
// refused text must give a refusal that starts with the key and the quoted text. The text must
// also be absent from the statement, because NULL stands in its place.
TEST(CostruisciSelezione, ReadsFromAndUntilAsTheRegionalSettingsReadADate) {
  for (const FromUntilCase& c : kFromUntil) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> literal = LetteraleData(c.text, Today());
    if (c.want == nullptr) {
      // The streamed literal is evaluated only when the expectation fails, that is, when a value
      // exists.
      EXPECT_FALSE(literal.has_value()) << *literal;
    } else {
      // value_or turns a refusal into "(refused)", so a mismatch still prints readably.
      EXPECT_EQ(literal.value_or("(refused)"), c.want);
    }
    for (const bool until : {false, true}) {
      // The fields run From, Until, Table, Where, Order, and the text fills only the one under
      // test.
      const FiltroChiamate f{until ? "" : c.text, until ? c.text : "", "Chiamate", "", ""};
      const Selezione s = CostruisciSelezione(f, Today());
      if (c.want != nullptr) {
        EXPECT_EQ(s.rifiuto, "");
        continue;
      }
      const std::string key = until ? "Until" : "From";
      // rfind at position 0 returning 0 checks that the refusal starts with this prefix.
      EXPECT_EQ(s.rifiuto.rfind(key + " non è una data: '" + c.text + "' (", 0), 0u) << s.rifiuto;
      // The refused text is nowhere in the statement.
      EXPECT_EQ(s.testo.find(c.text), std::string::npos) << s.testo;
    }
  }
  // Both refused: both named.
  const Selezione s = CostruisciSelezione({"29/02/2025", "domani", "Chiamate", "", ""}, Today());
  EXPECT_NE(s.rifiuto.find("From non è una data: '29/02/2025'"), std::string::npos) << s.rifiuto;
  // The From cause comes first, and the Until cause is joined after it with "; ".
  EXPECT_NE(s.rifiuto.find("; Until non è una data: 'domani'"), std::string::npos) << s.rifiuto;
}

struct LiteralCase {
  const char* name;
  const char* text;
  int y, m, d;  // today
  const char* want;
};

// "<yesterday>" on 1 March 2024 crosses into a leap February, giving the 29th. "<billing>" in
// January asks DateSerial for month 0 of 2024, which yields 1 December 2023. A regional date
// ignores today.
const LiteralCase kLiterals[] = {
    {"yesterday across a month", "<yesterday>", 2024, 3, 1, "{d '2024-02-29'}"},
    {"yesterday across a year", "<yesterday>", 2024, 1, 1, "{d '2023-12-31'}"},
    {"billing in January is December before", "<billing>", 2024, 1, 20, "{d '2023-12-01'}"},
    {"billing on the first of a month", "<billing>", 2024, 3, 1, "{d '2024-02-01'}"},
    {"today", "<today>", 2026, 12, 14, "{d '2026-12-14'}"},
    {"Italian date", "5/1/2024", 2026, 12, 14, "{d '2024-01-05'}"},
};

// Today is passed at midnight here; only its day part is used.
TEST(LetteraleData, EvaluatesMacrosOnTheGivenDay) {
  for (const auto& c : kLiterals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LetteraleData(c.text, DateSerial(c.y, c.m, c.d)).value_or("(refused)"), c.want);
  }
}

}  // namespace
}  // namespace narvos::procfront
