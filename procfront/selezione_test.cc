// The selection of vproc.ini read by the parser, on both forms: a generated
// folder's file, and a copy of it on the test server (scripts/pg-env). Each
// case costs the calls that Jet would select (told by a plain condition both
// databases read alike), or is refused with its cause and its place, with
// nothing written; an equality on an indexed column keeps its index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dbtools/sqlsetup/database_server.h"
#include "platform/db/db.h"
#include "platform/db/jet/jet_selection.h"
#include "platform/test_support.h"
#include "procfront/query.h"
#include "schema/schema.h"
#include "tools/fixtures.h"

namespace narvos::procfront {
namespace {

using narvos::testing::TempDir;

// The generated calls run from 1 January 2025 for 60 days.
Date Oggi() { return DateSerial(2025, 2, 10); }

// Which backend a case runs on. Verifica skips every case whose form is neither kEntrambe nor the
// form it was called with, so a kFile case runs only against the SQLite file and a kServer case
// only against the server copy.
enum class Forma { kEntrambe, kFile, kServer };

// One row of the case table, read only by Verifica. Whether `stesse` is set decides what is
// checked: when set, the keys the selection gives must equal the keys of that plain condition;
// when unset, the selection must be refused and `rifiuto` must appear in the message.
struct Caso {
  // Passed to SCOPED_TRACE, so any failure in the loop names the case it came from.
  const char* nome;
  FiltroChiamate filtro;  // From, Until, Table, Where, Order
  // The calls it costs, as a condition on Chiamate written without the text
  // under test; none: refused, with `rifiuto` in the cause.
  std::optional<std::string> stesse;
  // Looked for with find as a substring of the refusal message, so a short text checks only that
  // part. For example, "zero" accepts any message that mentions it, and "in Where, al carattere"
  // leaves the place's number unchecked. It is empty and unread when `stesse` is set.
  std::string rifiuto;
  // Defaults to both forms, so a case is limited to one backend only where its text uses something
  // one of them lacks.
  Forma forma = Forma::kEntrambe;
  // The order they are costed in, as an ORDER BY both databases read alike;
  // none: any order.
  const char* ordine = nullptr;
};

// Builds a filter with only Table set to Chiamate and the given Where, leaving From, Until and
// Order empty, in the field order noted on FiltroChiamate above. It is used for most cases and for
// every equality in VerificaIndici.
FiltroChiamate Where(std::string where) { return {"", "", "Chiamate", std::move(where), ""}; }

// Built once, on the first call, as a function-local static. Both Verifica runs then read the same
// table by reference, and the lambdas that build the long texts run only that once.
const std::vector<Caso>& Casi() {
  static const std::vector<Caso> casi = {
      // Names that no table has are names, never texts.
      {"a bracketed name in Until is no date",
       {"", "[Data finale]", "Chiamate", "", ""},
       std::nullopt,
       "Until non è una data: '[Data finale]'"},
      {"a bracketed name in From is no date",
       {"[Dal giorno]", "", "Chiamate", "", ""},
       std::nullopt,
       "From non è una data: '[Dal giorno]'"},
      {"a bracketed name compared with a date", Where("dData <= [Data finale]"), std::nullopt,
       "nome sconosciuto [Data finale] in Where, al carattere 10"},
      {"a bracketed name compared with a site", Where("sSito <> [Sito da escludere]"), std::nullopt,
       "nome sconosciuto [Sito da escludere] in Where, al carattere 10"},
      {"a keyword in brackets", Where("[Order] = 'Order'"), std::nullopt,
       "nome sconosciuto [Order] in Where, al carattere 1"},
      {"a bracketed name alone", Where("[Data iniziale] IS NULL"), std::nullopt,
       "nome sconosciuto [Data iniziale] in Where"},
      {"a name in a table's place",
       {"", "", "[Chiamate da costare]", "", ""},
       std::nullopt,
       "tabella o vista sconosciuta Chiamate da costare in Table, al carattere 1"},
      {"True and False as aliases stay names",
       Where("lPKId IN (SELECT [True] FROM (SELECT lPKId AS [True], 0 AS [False] FROM Chiamate "
             "WHERE lPKId <= 3) AS t)"),
       "lPKId <= 3", ""},
      // A call left open is never closed for the writer.
      {"a call left open before a comment", Where("lPKId < 3 AND IsNull(sGiorno_c -- manca"),
       std::nullopt, "manca la parentesi chiusa di IsNull( in Where, al carattere 15"},
      {"a call left open before a comment, with an order",
       {"", "", "Chiamate", "IsNull(sGiorno_c -- solo le chiamate non processate", "dData"},
       std::nullopt,
       "manca la parentesi chiusa di IsNull( in Where, al carattere 1"},
      {"a call left open in a comment", Where("UCase(sTipo /* manca la parentesi"), std::nullopt,
       "il testo finisce dentro un commento aperto da /* in Where, al carattere 13"},
      {"Now( left open", Where("Now( /* x"), std::nullopt, "in Where, al carattere"},
      {"Len( left open", Where("Len(sCampo3 -- x"), std::nullopt,
       "manca la parentesi chiusa di Len( in Where, al carattere 1"},
      // Jet's truth: -1 and 0, a comparison compared with them.
      {"IsNull() = True", Where("IsNull(sGiorno_c) = True"), "sGiorno_c IS NULL", ""},
      {"IsNull() <> True", Where("IsNull(sCampo1) <> True"), "sCampo1 IS NOT NULL", ""},
      {"a comparison = True", Where("sTipo = 'O' = True"), "sTipo = 'O'", ""},
      {"NOT over a comparison = True", Where("NOT ((lPKId > 3)) = True"), "lPKId <= 3", ""},
      {"a stored truth", Where("(lPKId <= 3) = -1"), "lPKId <= 3", ""},
      // Jet's operators and functions.
      {"/ divides as reals", Where("lScatti / 2 = 1.5"), "lScatti = 3", ""},
      {"CInt rounds half to even", Where("CInt(lScatti / 2) = 2"), "lScatti IN (3, 4, 5)", ""},
      {"CLng rounds half to even", Where("CLng(lScatti / 2.0) = 2"), "lScatti IN (3, 4, 5)", ""},
      {"\\ divides whole numbers", Where("lScatti \\ 2 = 1"), "lScatti IN (2, 3)", ""},
      {"Mod", Where("lScatti Mod 3 = 1"), "lScatti % 3 = 1", ""},
      {"Round of a duration in minutes", Where("Round(dDurata * 1440) = 0"),
       "dDurata <= {t '00:00:30'}", ""},
      {"+ on two texts concatenates, Null gives Null", Where("sSito + sCampo1 = 'MIab'"),
       "sSito = 'MI' AND sCampo1 = 'Ab'", ""},
      {"& concatenates, Null as nothing", Where("sSito & sCampo1 = 'MI'"),
       "sSito = 'MI' AND (sCampo1 IS NULL OR sCampo1 = '')", ""},
      {"a Single worked out compared in double precision",
       Where("Nz(rDifferenzaPerc_c, 0) NOT IN (0, 3.84) AND Abs(rDifferenzaPerc_c) <> 3.84"),
       "rDifferenzaPerc_c IS NOT NULL", ""},
      {"UCase compared without case", Where("UCase(sTipo) = 'o'"), "sTipo = 'O'", ""},
      {"an accented capital is its small letter", Where("sCampo2 = 'CITTÀ'"),
       "sCampo2 IN ('città', 'CITTÀ', 'Città')", ""},
      {"an accented capital in a computed text", Where("LCase(sCampo2) = 'cittÀ'"),
       "sCampo2 IN ('città', 'CITTÀ', 'Città')", ""},
      {"IN a query of texts, without case", Where("sTipo IN (SELECT 'o' FROM Siti)"), "sTipo = 'O'",
       ""},
      {"NOT IN a query of an accented capital", Where("sCampo2 NOT IN (SELECT 'CITTÀ' FROM Siti)"),
       "sCampo2 = 'citta'", ""},
      {"= ANY a query of computed texts",
       Where("sCampo2 = ANY (SELECT UCase(sCampo2) FROM Chiamate WHERE sCampo2 = 'città')"),
       "sCampo2 IN ('città', 'CITTÀ', 'Città')", ""},
      {"<> ALL a query of texts", Where("sTipo <> ALL (SELECT 'o' FROM Siti)"), "sTipo <> 'O'", ""},
      {"> ALL on the file", Where("lScatti > ALL (SELECT lScatti FROM Chiamate WHERE lPKId < 3)"),
       std::nullopt, "> ALL c'è solo sul server", Forma::kFile},
      {"> ALL on the server", Where("lScatti > ALL (SELECT lScatti FROM Chiamate WHERE lPKId < 3)"),
       "lScatti > (SELECT max(lScatti) FROM Chiamate WHERE lPKId < 3)", "", Forma::kServer},
      {"IN a query of another kind", Where("sTipo IN (SELECT lPKId FROM Siti)"), std::nullopt,
       "confronto tra un testo e un numero (Jet lo rifiuta: tipo non corrispondente) in Where, al "
       "carattere 1"},
      {"Left and Right", Where("Left(sCampo3, 2) = '03' AND Right(sCampo3, 1) = '9'"),
       "sCampo3 = '0312345679'", ""},
      {"Mid and Len", Where("Mid(sCampo3, 2, 1) = '6' AND Len(sCampo3) = 10"),
       "sCampo3 = '0612345678'", ""},
      {"Nz", Where("Nz(sCampo1, 'x') = 'x'"), "sCampo1 IS NULL", ""},
      {"IIf", Where("IIf(sTipo = 'O', lScatti, 0) > 3"), "sTipo = 'O' AND lScatti > 3", ""},
      {"InStr", Where("InStr(sCampo2, 'TÀ') = 4"), "sCampo2 IN ('città', 'CITTÀ', 'Città')", ""},
      {"Val", Where("Val(Nz(sCampo4, '0')) = 12.5"), "sCampo4 = ' 1 2.5x'", ""},
      {"Val of Null", Where("Val(sCampo4) = 12.5"), std::nullopt, "uso non valido di Null"},
      {"Format of a date", Where("Format(dData, \"yyyymmdd\") = '20250103'"),
       "dData = {d '2025-01-03'}", ""},
      {"Year, Month, Day", Where("Year(dData) = 2025 AND Month(dData) = 1 AND Day(dData) = 3"),
       "dData = {d '2025-01-03'}", ""},
      {"DateSerial and DateAdd", Where("dData = DateAdd('d', 2, DateSerial(2024, 13, 1))"),
       "dData = {d '2025-01-03'}", ""},
      {"DateDiff in days", Where("DateDiff('d', dData, #1/5/2025#) = 2"),
       "dData = {d '2025-01-03'}", ""},
      // LIKE with Jet's wildcards and the database's.
      {"LIKE with * and #", Where("sCampo3 LIKE '0#1*'"), "sCampo3 LIKE '0%'", ""},
      {"LIKE with % and _", Where("sCampo3 LIKE '_4%9'"), "sCampo3 = '3471234569'", ""},
      {"LIKE with a set and a literal *", Where("sCampo4 LIKE '[a-c][*]?'"), "sCampo4 = 'a*b'", ""},
      {"LIKE without case", Where("sCampo2 LIKE 'CIT?à'"), "sCampo2 IN ('città', 'CITTÀ', 'Città')",
       ""},
      {"LIKE with a set left open", Where("sNumero NOT LIKE '[%'"), std::nullopt,
       "una [ non chiusa nel modello di LIKE (per il carattere [ scrivere [[]) in Where, al "
       "carattere 18"},
      // Texts.
      {"a text in double quotes", Where("sTipo = \"O\""), "sTipo = 'O'", ""},
      {"a text in double quotes that names a column", Where("sTipo = \"sTipo\""), std::nullopt,
       "\"sTipo\" in Jet è un testo, ma nomina anche la colonna sTipo: scrivere 'sTipo' per il "
       "testo o [sTipo] per la colonna in Where, al carattere 9"},
      {"a backslash in a text", Where("sCampo4 = '\\'"), "sCampo4 = '\\'", ""},
      // From and Until: Jet's BETWEEN takes its bounds in either order.
      {"From and Until",
       {"03/01/2025", "05/01/2025", "Chiamate", "", ""},
       "dData >= {d '2025-01-03'} AND dData <= {d '2025-01-05'}",
       ""},
      {"From after Until",
       {"05/01/2025", "03/01/2025", "Chiamate", "", ""},
       "dData >= {d '2025-01-03'} AND dData <= {d '2025-01-05'}",
       ""},
      {"a date of Jet's in Until",
       {"", "#1/5/2025#", "Chiamate", "", ""},
       "dData <= {d '2025-01-05'}",
       ""},
      {"a date of Jet's in From that is no date",
       {"#2/30/2025#", "", "Chiamate", "", ""},
       std::nullopt,
       "data non valida #2/30/2025# in From, al carattere 1"},
      {"From with the year first",
       {"2025/01/05", "", "Chiamate", "", ""},
       "dData >= {d '2025-01-05'}",
       ""},
      {"Until with the year first",
       {"", "2025/01/03", "Chiamate", "", ""},
       "dData <= {d '2025-01-03'}",
       ""},
      {"From and Until with the month's name and a time",
       {"3 gennaio 2025 10:00", "5-gen-25", "Chiamate", "", ""},
       "dData >= {d '2025-01-03'} AND dData <= {d '2025-01-05'}",
       ""},
      {"From a day February does not have",
       {"29/02/2025", "", "Chiamate", "", ""},
       std::nullopt,
       "From non è una data: '29/02/2025'"},
      {"From a thirteenth month",
       {"2025-13-01", "", "Chiamate", "", ""},
       std::nullopt,
       "From non è una data: '2025-13-01'"},
      {"Until with the month first",
       {"", "1/13/2025", "Chiamate", "", ""},
       std::nullopt,
       "Until non è una data: '1/13/2025'"},
      // Failures at the run.
      {"CLng beyond its range", Where("CLng(1e19) = 1"), std::nullopt,
       "overflow: CLng( è fuori dall'intervallo da -2147483648 a 2147483647"},
      {"CInt beyond its range", Where("CInt(lScatti + 40000) = 1"), std::nullopt,
       "overflow: CInt( è fuori dall'intervallo da -32768 a 32767"},
      {"CInt of Null", Where("CInt(IIf(lPKId > 3, Null, 1)) = 1"), std::nullopt,
       "uso non valido di Null"},
      {"a division by zero", Where("lScatti / 0 = 1"), std::nullopt, "zero"},
      {"Round to fewer than no decimals", Where("Round(lScatti, 1 - 2) = 0"), std::nullopt,
       "argomento non valido: Round( con decimali negativi"},
      {"CBool of Null", Where("CBool(IIf(lPKId > 3, Null, 1))"), std::nullopt,
       "uso non valido di Null: CBool( di un valore Null"},
      {"CBool of a number", Where("CBool(lPKId - 3) AND lPKId < 6"), "lPKId IN (1, 2, 4, 5)", ""},
      // Whole numbers beyond 32 bits (Jet's Double) whole and exact within
      // 64 bits on both forms, failing beyond them.
      {"whole numbers beyond 32 bits",
       Where("lPKId * 2147483647 > 2147483647 AND CLng(2147483647) + lPKId < 2147483652"),
       "lPKId IN (2, 3, 4)", ""},
      {"whole numbers exact near 64 bits",
       Where("IIf(lPKId <= 10, lPKId * 922337203685477580 - 922337203685477580 * 10, 1) = -2 * "
             "922337203685477580"),
       "lPKId = 8", ""},
      {"whole numbers beyond 64 bits", Where("lPKId * 922337203685477580 > 0"), std::nullopt,
       "overflow: il risultato di * è fuori dall'intervallo da -9223372036854775808 a "
       "9223372036854775807"},
      {"a query after FROM without a name",
       Where("lPKId IN (SELECT lPKId FROM (SELECT lPKId FROM Chiamate WHERE lPKId <= 3))"),
       "lPKId <= 3", ""},
      // Refused before anything runs.
      {"a parameter", Where("lPKId = ?"), std::nullopt,
       "un parametro ? non ha valore nella selezione in Where, al carattere 9"},
      {"a text compared with a number", Where("sTipo = 1"), std::nullopt,
       "confronto tra un testo e un numero (Jet lo rifiuta: tipo non corrispondente) in Where"},
      {"a month's name", Where("Format(dData, 'mmmm') = 'gennaio'"), std::nullopt,
       "dipendono dalla lingua del computer in Where, al carattere 15"},
      {"a function of Access", Where("DLookup('x', 'y') = 1"), std::nullopt,
       "la funzione DLookup( non si può usare nella selezione: è una funzione di Access"},
      {"a function nobody has", Where("Rimuovi(sNumero) = 1"), std::nullopt,
       "funzione sconosciuta Rimuovi( in Where, al carattere 1"},
      {"a second statement", Where("1 = 1; DELETE FROM Derivati"), std::nullopt,
       "il testo contiene più di un'istruzione in Where, al carattere 8"},
      {"nesting beyond the depth", Where(std::string(120, '(') + "1 = 1" + std::string(120, ')')),
       std::nullopt, "annidamento troppo profondo (più di 100 livelli) in Where"},
      // Null is the least of values in Jet's order, on both forms.
      {"Null first in an order",
       {"", "", "Chiamate", "", "sCampo1, lPKId"},
       "1 = 1",
       "",
       Forma::kEntrambe,
       "sCampo1 IS NOT NULL, sCampo1, lPKId"},
      {"Null last in a descending order",
       {"", "", "Chiamate", "", "sCampo1 DESC, lPKId"},
       "1 = 1",
       "",
       Forma::kEntrambe,
       "sCampo1 IS NULL, sCampo1 DESC, lPKId"},
      // Long runs of one operator, within a value's 1023 characters, run on
      // the file too (its parser takes about a hundred parentheses one
      // inside the other).
      {"a long list of alternatives", Where([] {
         // Builds "lPKId=1 OR lPKId=2 … OR lPKId=90": one term, then 89 more joined by OR. The
         // whole chain selects the same rows as the single range lPKId <= 90.
         std::string s = "lPKId=1";
         for (int i = 2; i <= 90; ++i) s += " OR lPKId=" + std::to_string(i);
         return s;
       }()),
       "lPKId <= 90", ""},
      {"a long run of &", Where([] {
         // Appends 60 copies of " & ''" to sSito before comparing with 'MI'. Concatenating an
         // empty text changes nothing, so the result must be the rows with sSito = 'MI', however
         // deep the chain of & grows.
         std::string s = "sSito";
         for (int i = 0; i < 60; ++i) s += " & ''";
         return s + " = 'MI'";
       }()),
       "sSito = 'MI'", ""},
      // Jet's TOP gives the rows equal to the last one in the order too.
      {"TOP with the rows equal to the last",
       Where("lPKId IN (SELECT TOP 1 lPKId FROM Chiamate ORDER BY dData DESC)"),
       "dData = (SELECT max(dData) FROM Chiamate)", ""},
      {"TOP ordered by an alias",
       Where("dData IN (SELECT TOP 2 dData AS d FROM Chiamate ORDER BY d)"),
       "dData = (SELECT min(dData) FROM Chiamate)", ""},
      {"TOP of a correlated query",
       Where("lPKId IN (SELECT TOP 1 c.lPKId FROM Chiamate c WHERE c.sSito = Chiamate.sSito ORDER "
             "BY c.dData DESC)"),
       "dData = (SELECT max(x.dData) FROM Chiamate x WHERE x.sSito = Chiamate.sSito)", ""},
      {"TOP of a DISTINCT query on the file",
       Where("lPKId IN (SELECT DISTINCT TOP 2 lPKId FROM Chiamate ORDER BY lPKId)"), std::nullopt,
       "TOP con DISTINCT e ORDER BY c'è solo sul server", Forma::kFile},
      {"TOP of a DISTINCT query on the server",
       Where("lPKId IN (SELECT DISTINCT TOP 2 lPKId FROM Chiamate ORDER BY lPKId)"), "lPKId <= 2",
       "", Forma::kServer},
      {"a view in Table",
       {"", "", "vUscite", "lScatti > 3", ""},
       "sTipo = 'O' AND lScatti > 3",
       ""},
      // A query used as a value gives one row's value, Null for none, and
      // stops the run with the cause where it gives more, as Jet's.
      {"a query's one row as a value",
       Where("lPKId = (SELECT lPKId FROM Chiamate WHERE lPKId = 2)"), "lPKId = 2", ""},
      {"a query's no row as a value",
       Where("(SELECT lPKId FROM Chiamate WHERE lPKId < 0) IS NULL AND lPKId < 3"), "lPKId < 3",
       ""},
      {"a correlated query's one row as a value",
       Where("lScatti = (SELECT c.lScatti FROM Chiamate c WHERE c.lPKId = Chiamate.lPKId)"),
       "lScatti IS NOT NULL", ""},
      {"a query's rows as a value", Where("lPKId = (SELECT lPKId FROM Chiamate WHERE lPKId < 3)"),
       std::nullopt, "una sottoquery restituisce più righe"},
      {"a query's texts as a value", Where("sTipo = (SELECT sTipo FROM Chiamate WHERE lPKId <= 2)"),
       std::nullopt, "una sottoquery restituisce più righe"},
      {"a correlated query's rows as a value",
       Where("sSito = (SELECT c.sSito FROM Chiamate c WHERE c.sSito = Chiamate.sSito)"),
       std::nullopt, "una sottoquery restituisce più righe"},
      {"a query's rows as a value inside IIf",
       Where("IIf(lPKId > 0, (SELECT lPKId FROM Chiamate WHERE lPKId < 3), 0) = 1"), std::nullopt,
       "una sottoquery restituisce più righe"},
      // Texts group, lose their repeats and count as they compare.
      {"texts grouped as they compare",
       Where("lPKId IN (SELECT MIN(lPKId) FROM Chiamate WHERE lPKId IN (2, 3) GROUP BY sCampo2)"),
       "lPKId = 2", ""},
      {"texts grouped by their place in the result",
       Where("lPKId IN (SELECT x FROM (SELECT sCampo2, MAX(lPKId) AS x FROM Chiamate WHERE lPKId "
             "IN (1, 2, 3, 4) GROUP BY 1 HAVING sCampo2 = 'CITTÀ') AS g)"),
       "lPKId = 3", ""},
      {"a group's text compared as texts compare",
       Where("lPKId IN (SELECT MIN(lPKId) FROM Chiamate GROUP BY sSito HAVING sSito = 'mi')"),
       "lPKId = (SELECT min(c.lPKId) FROM Chiamate c WHERE c.sSito = 'MI')", ""},
      {"DISTINCT texts as they compare",
       Where("(SELECT COUNT(*) FROM (SELECT DISTINCT sCampo2 FROM Chiamate) AS d) = 3"), "1 = 1",
       ""},
      {"DISTINCT texts beside a number",
       Where("lPKId IN (SELECT n FROM (SELECT DISTINCT lPKId - lPKId + 1 AS n, sCampo2 FROM "
             "Chiamate WHERE lPKId IN (1, 2, 3) ORDER BY sCampo2) AS d) AND 1 = (SELECT COUNT(*) "
             "FROM (SELECT DISTINCT "
             "lPKId - lPKId + 1, sCampo2 FROM Chiamate WHERE lPKId IN (1, 2, 3)) AS d)"),
       "lPKId = 1", ""},
      {"COUNT(DISTINCT …) of texts as they compare",
       Where("(SELECT COUNT(DISTINCT sCampo2) FROM Chiamate) = 2"), "1 = 1", ""},
      {"a UNION of texts as they compare",
       Where("(SELECT COUNT(*) FROM (SELECT sCampo2 FROM Chiamate WHERE lPKId IN (1, 2) UNION "
             "SELECT sCampo2 FROM Chiamate WHERE lPKId = 3 UNION ALL SELECT 'città' FROM Chiamate "
             "WHERE lPKId = 1) AS u) = 2"),
       "1 = 1", ""},
      // A choice gives each value its own kind: a written number beside a
      // Single is not made one.
      {"IIf of a written number beside a Single",
       Where("IIf(lPKId > 0, 0.1, rDifferenzaPerc_c) = 0.1"), "1 = 1", ""},
      {"IIf of a Single beside a written number",
       Where("IIf(lPKId < 0, 0.1, rDifferenzaPerc_c) = 3.8399999141693115"), "lPKId % 7 = 0", ""},
      {"Nz of a Single beside a written number", Where("Nz(rDifferenzaPerc_c, 0.1) = 0.1"),
       "lPKId % 7 <> 0", ""},
      // Functions of texts read a whole number as Jet writes it, and refuse
      // a number with decimals.
      {"Len and InStr of a whole number", Where("Len(lPKId) = 1 AND InStr(lPKId, '5') = 1"),
       "lPKId = 5", ""},
      {"Left of a real", Where("Left(lPKId / 2, 3) = '2'"), std::nullopt,
       "Left( leggerebbe un numero come testo secondo le impostazioni internazionali"},
      // A failure the statement raises where it is reached, never where the
      // server estimates how many rows a condition keeps.
      {"whole arithmetic checked in a list's comparison",
       Where("lPKId * 3037000500 NOT IN (-3, 0, 4) AND lPKId * 3037000500 > 0"), "1 = 1", ""},
      // A query's name in brackets after its parenthesis.
      {"a query named in brackets",
       Where("lPKId IN (SELECT [q].lPKId FROM (SELECT lPKId FROM Chiamate WHERE lPKId < 3) [q])"),
       "lPKId < 3", ""},
      // Each backend's own functions and operators, there.
      {"GLOB on the file", Where("sCampo3 GLOB '03*'"), "sCampo3 = '0312345679'", "", Forma::kFile},
      {"GLOB on the server", Where("sNumero GLOB '03*'"), std::nullopt,
       "GLOB c'è solo sul database in file", Forma::kServer},
      {"~ on the server", Where("sCampo3 ~ '^03'"), "sCampo3 = '0312345679'", "", Forma::kServer},
      {"|| and substr", Where("substr(sSito || sTipo, 1, 3) = 'MIO'"),
       "sSito = 'MI' AND sTipo = 'O'", ""},
  };
  // Returned by reference to the static, which lives to the end of the program.
  return casi;
}

// The generated folder is built once per suite and shared by all four tests. The server tests copy
// its product database, so the texts rewritten in SetUpTestSuite reach both forms. The view is
// made separately on each: on the file here, and on the server copy inside the server test.
class SelezioneJet : public ::testing::Test {
 protected:
  // Builds the folder under a temporary directory with the small fixture plan, then rewrites test
  // columns on the file by lPKId modulo a number. Each CASE has no ELSE, so every other remainder
  // gets Null. For sCampo1 that means remainder 0 gives 'Ab', 1 gives '', and 2 and 3 give Null.
  // This lets the cases tell Null from an empty text.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    folder_ = new fixtures::ProgramFolder(
        fixtures::BuildProgramFolder(dir_->path() / "prog", fixtures::FixturePlan::Small()));
    // Opened on the same file that the file tests and the server copies later read, so these edits
    // are seen by every test in the suite.
    auto file = db::OpenSqliteFile(folder_->product_db.string());
    // Texts that differ by case, accents' case, wildcards and blanks.
    file->Execute(
        "UPDATE Chiamate SET sCampo1 = CASE lPKId % 4 WHEN 0 THEN 'Ab' WHEN 1 THEN '' END, "
        "sCampo2 = CASE lPKId % 10 WHEN 1 THEN 'città' WHEN 2 THEN 'CITTÀ' WHEN 3 THEN 'Città' "
        "WHEN 4 THEN 'citta' END, "
        "sCampo3 = CASE lPKId % 6 WHEN 0 THEN '0312345679' WHEN 1 THEN '0612345678' WHEN 2 THEN "
        "'3471234569' END, "
        "sCampo4 = CASE lPKId % 13 WHEN 0 THEN '\\' WHEN 1 THEN 'a*b' WHEN 2 THEN ' 1 2.5x' END, "
        // A Single as the engine stores it: 3.84 in single precision.
        "rDifferenzaPerc_c = CASE lPKId % 7 WHEN 0 THEN 3.8399999141693115 END");
    // Used by the case that names vUscite in Table. There the expected condition adds sTipo = 'O'
    // to the filter's own Where.
    file->Execute("CREATE VIEW vUscite AS SELECT * FROM Chiamate WHERE sTipo = 'O'");
  }
  // Deletes in the reverse order of creation: the folder object first, then the temporary
  // directory it was built under.
  static void TearDownTestSuite() {
    delete folder_;
    delete dir_;
  }

  // Each case of its form on `db`: the calls the hook gives, or its refusal;
  // nothing written either way.
  void Verifica(db::Connection& db, Forma forma) {
    // Counts the costed calls before any case runs. The same count is taken again after the loop,
    // so a case that wrote sGiorno_c, whether accepted or refused, changes the total and fails the
    // test.
    const int64_t costate = db.QueryScalar(
                                  "SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT "
                                  "NULL")
                                ->AsInt();
    for (const Caso& c : Casi()) {
      if (c.forma != Forma::kEntrambe && c.forma != forma) continue;
      // Every assertion in this iteration, including those inside ASSERT, is reported under the
      // case's name.
      SCOPED_TRACE(c.nome);
      // Holds the call keys when the selection is accepted, or the message when it is refused.
      const std::variant<std::vector<int64_t>, std::string> esito =
          ChiamateDellaSelezione(db, c.filtro, Oggi());
      if (!c.stesse) {
        // An ASSERT returns from Verifica. A case accepted where a refusal was expected therefore
        // stops every later case and the final count check on this form.
        ASSERT_TRUE(std::holds_alternative<std::string>(esito)) << "accepted";
        EXPECT_NE(std::get<std::string>(esito).find(c.rifiuto), std::string::npos)
            << std::get<std::string>(esito);
        continue;
      }
      // The streamed message is evaluated only when the assertion fails, which is exactly when
      // esito holds a string, so it prints the refusal's cause.
      ASSERT_TRUE(std::holds_alternative<std::vector<int64_t>>(esito))
          << std::get<std::string>(esito);
      std::vector<int64_t> chiavi = std::get<std::vector<int64_t>>(esito);
      // With no order given, the keys are sorted to match the expected query's ORDER BY lPKId.
      // With an order, they are compared in the sequence the selection gave them, so the order
      // itself is tested.
      if (c.ordine == nullptr) std::sort(chiavi.begin(), chiavi.end());
      std::vector<int64_t> attese;
      // The expected keys come from running the plain condition on the same connection. For
      // example, "IsNull() = True" runs SELECT lPKId FROM Chiamate WHERE sGiorno_c IS NULL ORDER
      // BY lPKId. For "Null first in an order" it runs ORDER BY sCampo1 IS NOT NULL, sCampo1,
      // lPKId. There false sorts before true, so the rows with a Null sCampo1 lead, as they
      // should.
      for (auto cur = db.Query("SELECT lPKId FROM Chiamate WHERE " + *c.stesse + " ORDER BY " +
                               (c.ordine != nullptr ? c.ordine : "lPKId"));
           !cur->Eof(); cur->MoveNext()) {
        attese.push_back(cur->Get(0).AsInt());
      }
      // A condition that matches no row would make both lists empty and equal. Requiring a
      // non-empty expectation keeps such a case from passing without testing anything.
      EXPECT_FALSE(attese.empty());
      EXPECT_EQ(chiavi, attese);
    }
    EXPECT_EQ(db.QueryScalar("SELECT count(*) FROM Chiamate WHERE sGiorno_c IS NOT NULL")->AsInt(),
              costate);
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite. They are static, so they stay null
  // outside the suite's run.
  static TempDir* dir_;
  static fixtures::ProgramFolder* folder_;
};

TempDir* SelezioneJet::dir_ = nullptr;
fixtures::ProgramFolder* SelezioneJet::folder_ = nullptr;

// Opens its own connection to the file and runs the cases marked for both forms and for the file.
TEST_F(SelezioneJet, OnTheFileEachCaseCostsWhatJetSelectsOrIsRefusedWithItsPlace) {
  auto db = db::OpenSqliteFile(folder_->product_db.string());
  Verifica(*db, Forma::kFile);
}

TEST_F(SelezioneJet, OnTheServerEachCaseCostsWhatJetSelectsOrIsRefusedWithItsPlace) {
  // Needs both NARVOS_PG_CONN and PGHOST. When either is missing, the test fails if CI is set in
  // the environment, and is skipped otherwise.
  const char* server = std::getenv("NARVOS_PG_CONN");
  if (server == nullptr || std::getenv("PGHOST") == nullptr) {
    if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
    GTEST_SKIP() << "no test server (scripts/pg-env)";
  }
  // A temporary database named narvos_jet on the server, made from the product file and the
  // product schema. The test connects to it through TestoConnessione.
  sqlsetup::DatabaseServerTemporaneo copia(server, "narvos_jet", folder_->product_db,
                                           schema::ProductSql());
  auto db = db::Open(copia.TestoConnessione());
  // Made on the copy because the vUscite case runs on both forms. Its definition matches the one
  // on the file, so both read the same rows.
  db->Execute("CREATE VIEW vUscite AS SELECT * FROM Chiamate WHERE sTipo = 'O'");
  Verifica(*db, Forma::kServer);
}

// The plan of the statement the run reads its keys with, as each database
// makes it (on the server with sequential scans made the last resort).
std::string Piano(db::Connection& db, const FiltroChiamate& filtro, bool server) {
  // Builds the selection from the filter as a run would. ReadSelection then gives the statement,
  // and its key-only head and tail are joined around lPKId to make the statement that reads just
  // the keys. The key table must not be empty for that statement to exist.
  const Selezione s = CostruisciSelezione(filtro, Oggi());
  const db::jet::Written w = db::jet::ReadSelection(db, s.testo, s.luoghi);
  EXPECT_FALSE(w.reading.key_table.empty()) << w.sql;
  const std::string chiavi = w.reading.key_only_head + "lPKId" + w.reading.key_only_tail;
  // With sequential scans turned off, the server's planner picks any usable index. A plan without
  // Index Cond therefore shows the index could not serve the condition, not that a scan looked
  // cheaper. The setting stays on for the rest of the connection's session.
  if (server) db.Execute("SET enable_seqscan = off");
  std::string piano;
  // SQLite's EXPLAIN QUERY PLAN puts its description in the last column. The server's EXPLAIN
  // gives one column. Reading the last column of each row therefore works on both, one line per
  // plan step.
  for (auto cur = db.Query((server ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + chiavi); !cur->Eof();
       cur->MoveNext()) {
    piano += cur->Get(cur->ColumnCount() - 1).AsText() + "\n";
  }
  return piano;
}

// For each equality, the key statement's plan must show a search by an index, and that index by
// name. For the case with no index, the plan must show no search by any index at all.
void VerificaIndici(db::Connection& db, bool server) {
  struct Uguaglianza {
    const char* nome;
    FiltroChiamate filtro;
    // An empty name means the plan must contain no search by an index.
    const char* indice;  // as the file names it; "" none
  };
  // Each condition is built to be answerable by one index of Chiamate, except the computed text,
  // whose UCase keeps the index on sNumero from applying.
  const Uguaglianza casi[] = {
      {"a number", Where("sNumero = '0612345678'"), "ix_Chiamate_sNumero"},
      {"a number with an accented letter", Where("sNumero = 'À1'"), "ix_Chiamate_sNumero"},
      {"a site and an extension", Where("sSito = 'MI' AND sDerivato = '220'"),
       "ix_Chiamate_sSito_sDerivato"},
      {"a day", Where("dData = #1/3/2025#"), "ix_Chiamate_dData"},
      {"the days of From and Until",
       {"03/01/2025", "05/01/2025", "Chiamate", "", ""},
       "ix_Chiamate_dData"},
      {"a computed text has none", Where("UCase(sNumero) = '0612345678'"), ""},
      {"a number inside a query that groups texts as they compare",
       Where("lPKId IN (SELECT MIN(c.lPKId) FROM Chiamate c WHERE c.sNumero = '0612345678' GROUP "
             "BY c.sCampo2)"),
       "ix_Chiamate_sNumero"},
  };
  for (const Uguaglianza& c : casi) {
    SCOPED_TRACE(c.nome);
    // Each case builds and explains its own statement. Only the plan's text is checked, never the
    // rows.
    const std::string piano = Piano(db, c.filtro, server);
    // A search by the index: SQLite's SEARCH, the server's Index Cond.
    const std::string cerca = server ? "Index Cond" : "SEARCH";
    // An empty name is the case where no index must be used.
    if (*c.indice == '\0') {
      EXPECT_EQ(piano.find(cerca), std::string::npos) << piano;
    } else {
      EXPECT_NE(piano.find(cerca), std::string::npos) << piano;
      // On the server the index name is looked for as FoldCase gives it; on the file it is looked
      // for exactly as listed.
      EXPECT_NE(piano.find(server ? FoldCase(c.indice) : c.indice), std::string::npos) << piano;
    }
  }
}

// Checks the plans against the file the other tests read, without the view, which none of these
// equalities names.
TEST_F(SelezioneJet, AnEqualityOnAnIndexedColumnKeepsItsIndexOnTheFile) {
  auto db = db::OpenSqliteFile(folder_->product_db.string());
  VerificaIndici(*db, false);
}

// Skips or fails on the same environment rule as the server case test, then checks the plans on a
// fresh copy of the product database.
TEST_F(SelezioneJet, AnEqualityOnAnIndexedColumnKeepsItsIndexOnTheServer) {
  const char* server = std::getenv("NARVOS_PG_CONN");
  if (server == nullptr || std::getenv("PGHOST") == nullptr) {
    if (std::getenv("CI") != nullptr) FAIL() << "no test server (scripts/pg-env)";
    GTEST_SKIP() << "no test server (scripts/pg-env)";
  }
  sqlsetup::DatabaseServerTemporaneo copia(server, "narvos_jet", folder_->product_db,
                                           schema::ProductSql());
  auto db = db::Open(copia.TestoConnessione());
  VerificaIndici(*db, true);
}

}  // namespace
}  // namespace narvos::procfront
