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
    {"a macro in capitals is no macro and no date: unchanged",
     {"<TODAY>", "", "Chiamate", "", ""},
     "SELECT * FROM Chiamate  WHERE dData >= <TODAY>"},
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
  }
}

struct LiteralCase {
  const char* name;
  const char* text;
  int y, m, d;  // today
  const char* want;
};

const LiteralCase kLiterals[] = {
    {"yesterday across a month", "<yesterday>", 2024, 3, 1, "{d '2024-02-29'}"},
    {"yesterday across a year", "<yesterday>", 2024, 1, 1, "{d '2023-12-31'}"},
    {"billing in January is December before", "<billing>", 2024, 1, 20, "{d '2023-12-01'}"},
    {"billing on the first of a month", "<billing>", 2024, 3, 1, "{d '2024-02-01'}"},
    {"today", "<today>", 2026, 12, 14, "{d '2026-12-14'}"},
    {"Italian date", "5/1/2024", 2026, 12, 14, "{d '2024-01-05'}"},
    {"not a date stays as written", "ieri", 2026, 12, 14, "ieri"},
    {"macro with a blank is no macro", " <today>", 2026, 12, 14, " <today>"},
};

TEST(LetteraleData, EvaluatesMacrosOnTheGivenDay) {
  for (const auto& c : kLiterals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LetteraleData(c.text, DateSerial(c.y, c.m, c.d)), c.want);
  }
}

}  // namespace
}  // namespace narvos::procfront
