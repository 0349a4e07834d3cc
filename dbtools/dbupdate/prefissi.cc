/*
 * Adds a fixed set of mobile prefixes to `Destinazioni` and links each one to groups in
 * `GruppoDiDestinazioni`, then copies the rows of `Destinazioninuove` from `Prefissi.mdb`. Every
 * statement runs through TryStep, so a failed one is undone alone and reports false. A prefix
 * whose destination insert fails gets no group work, which is why a second run adds nothing. The
 * two batches find their groups differently: the first copies the groups of the area spelled with
 * a leading "0", and the second joins every group that holds a destination described by the same
 * operator.
 */
#include "dbtools/dbupdate/prefissi.h"

#include <memory>
#include <string>
#include <vector>

#include "dbtools/dbupdate/tolerated_step.h"
#include "platform/paths.h"

namespace narvos::dbupdate {

namespace {

// One listed prefix and its operator text; the operator is stored as `sDescrizioneArea` and is
// also the LIKE pattern of SecondoBlocco.
struct Prefisso {
  const char* prefisso;
  const char* gestore;
};

// Joins the groups of the area "0" followed by the prefix.
constexpr Prefisso kPrimoBlocco[] = {
    {"388", "BLU"},  {"380", "BLU"}, {"389", "BLU"}, {"340", "OPI"},  {"349", "OPI"},
    {"348", "OPI"},  {"347", "OPI"}, {"330", "TIM"}, {"333", "TIM"},  {"334", "TIM"},
    {"335", "TIM"},  {"336", "TIM"}, {"337", "TIM"}, {"339", "TIM"},  {"360", "TIM"},
    {"366", "TIM"},  {"368", "TIM"}, {"338", "TIM"}, {"320", "Wind"}, {"329", "Wind"},
    {"328", "Wind"},
};

// Joins the groups that hold a destination of the operator.
constexpr Prefisso kSecondoBlocco[] = {
    {"322", "Wind"}, {"323", "Wind"}, {"327", "Wind"}, {"331", "Wind"}, {"341", "Wind"},
    {"340", "OPI"},  {"343", "OPI"},  {"346", "OPI"},  {"363", "TIM"},  {"361", "TIM"},
    {"362", "TIM"},  {"383", "BLU"},  {"387", "BLU"},
};

// Written into `sNazione` of every inserted row and used as the country in every lookup.
constexpr const char* kNazione = "39";

// False when the insert fails, which callers take as the prefix being present already. For
// example, 340 is in both batches: its second insert fails, so SecondoBlocco skips it and the 21 +
// 13 listed rows leave 33 destinations.
bool InserisciDestinazione(db::Connection& db, const Prefisso& p) {
  return TryStep(db, [&] {
    const db::Value row[] = {kNazione, p.prefisso, p.gestore, "Italia", "Cellulari", 0.0, 0.0};
    db.Execute(
        "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneArea, sDescrizioneNaz, "
        "sTipo, rLat, rLong) VALUES (?, ?, ?, ?, ?, ?, ?)",
        row);
  });
}

// The result is not checked, so a membership the database refuses is simply passed over.
void InserisciGruppo(db::Connection& db, const Prefisso& p, const db::Value& gruppo) {
  TryStep(db, [&] {
    const db::Value row[] = {kNazione, p.prefisso, gruppo};
    db.Execute(
        "INSERT INTO GruppoDiDestinazioni (sNazione, sArea, sDenominazione) "
        "VALUES (?, ?, ?)",
        row);
  });
}

// The first column of every row of a query, or nothing when it fails.
bool LeggiColonna(db::Connection& db, const std::string& sql, std::span<const db::Value> params,
                  std::vector<db::Value>* out) {
  // On failure `out` may hold a partial read; callers use it only when this returns true.
  return TryStep(db, [&] {
    out->clear();
    for (auto cur = db.Query(sql, params); !cur->Eof(); cur->MoveNext())
      out->push_back(cur->Get(0));
  });
}

void PrimoBlocco(db::Connection& db, const Prefisso& p) {
  if (!InserisciDestinazione(db, p)) return;
  std::vector<db::Value> gruppi;
  // For prefix "335" the groups are read from area "0335".
  const db::Value area[] = {kNazione, std::string("0") + p.prefisso};
  if (!LeggiColonna(db,
                    "SELECT sDenominazione FROM GruppoDiDestinazioni WHERE sNazione = ? AND "
                    "sArea = ?",
                    area, &gruppi)) {
    // A failed lookup, such as a missing table, leaves the destination in place without groups.
    return;
  }
  for (const db::Value& gruppo : gruppi) {
    std::vector<db::Value> presente;
    const db::Value dest[] = {kNazione, p.prefisso};
    // Each group is joined only when the destination row for the prefix can be read back.
    if (LeggiColonna(db, "SELECT sArea FROM Destinazioni WHERE sNazione = ? AND sArea = ?", dest,
                     &presente) &&
        !presente.empty()) {
      InserisciGruppo(db, p, gruppo);
    }
  }
}

void SecondoBlocco(db::Connection& db, const Prefisso& p) {
  if (!InserisciDestinazione(db, p)) return;
  std::vector<db::Value> gruppi;
  const db::Value gestore[] = {p.gestore};
  // The operator text is the pattern as it stands, with no wildcard added. GROUP BY yields each
  // group name once, even when several of the operator's destinations belong to it.
  if (!LeggiColonna(db,
                    "SELECT g.sDenominazione FROM GruppoDiDestinazioni g INNER JOIN Destinazioni d "
                    "ON g.sNazione = d.sNazione AND g.sArea = d.sArea "
                    "WHERE d.sDescrizioneArea LIKE ? GROUP BY g.sDenominazione",
                    gestore, &gruppi)) {
    return;
  }
  for (const db::Value& gruppo : gruppi) InserisciGruppo(db, p, gruppo);
}

// The rows of `Destinazioninuove`, read through a read-only connection of
// their own; none when the file or the table is missing.
std::vector<std::vector<db::Value>> DestinazioniNuove(const std::filesystem::path& folder) {
  // Opened read-only, with the file name matched regardless of case; `PREFISSI.MDB` is found too.
  std::vector<std::vector<db::Value>> rows;
  try {
    db::OpenOptions read_only;
    read_only.read_only = true;
    auto prefissi =
        db::OpenSqliteFile(paths::ResolveNoCase(folder, "Prefissi.mdb").string(), read_only);
    for (auto cur = prefissi->Query("SELECT sNazione, sArea, sDescrizioneNaz, sDescrizioneArea, "
                                    "sTipo, rLat, rLong FROM Destinazioninuove");
         !cur->Eof(); cur->MoveNext()) {
      std::vector<db::Value> row;
      // Columns are kept in the SELECT order, which is the column order of the INSERT in
      // AggiornaPrefissi.
      for (int i = 0; i < cur->ColumnCount(); ++i) row.push_back(cur->Get(i));
      rows.push_back(std::move(row));
    }
  } catch (const db::DbError&) {
    // Any DbError discards the rows read so far, so a failure partway through copies nothing.
    rows.clear();
  }
  return rows;
}

}  // namespace

// Runs the first batch, then the second, then the new destinations.
void AggiornaPrefissi(db::Connection& dbDati, const std::filesystem::path& program_folder) {
  for (const Prefisso& p : kPrimoBlocco) PrimoBlocco(dbDati, p);
  for (const Prefisso& p : kSecondoBlocco) SecondoBlocco(dbDati, p);
  for (const auto& row : DestinazioniNuove(program_folder)) {
    // Each new row gets its own step, so a row already present (such as 335 from the first batch)
    // is skipped and the rows after it still go in.
    TryStep(dbDati, [&] {
      dbDati.Execute(
          "INSERT INTO Destinazioni (sNazione, sArea, sDescrizioneNaz, "
          "sDescrizioneArea, sTipo, rLat, rLong) VALUES (?, ?, ?, ?, ?, ?, ?)",
          row);
    });
  }
}

}  // namespace narvos::dbupdate
