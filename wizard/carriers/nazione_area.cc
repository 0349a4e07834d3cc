/*
 * Reads what the country and area page shows: the site's saved country and area from Siti, the
 * default country from International.ini, the country folders, and a country's areas and area
 * codes from Destinazioni. ScegliOrigine decides once whether reads use the product connection or
 * a country's Prefissi.mdb. Each read then builds its own ConnessioneOrigine from that choice.
 * Failed lookups are caught and turned into defaults, empty lists or nullopt rather than errors
 * for the page.
 */
#include "wizard/carriers/nazione_area.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "platform/ini.h"
#include "platform/paths.h"
#include "wizard/util/utilities.h"
#include "platform/db/values.h"
#include "shared/registry_lib.h"
#include "wizard/carriers/elenco_carrier.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// Passed to IniFile::Read as its buffer size.
constexpr size_t kBufferNazione = 90;

// The connection of a read: the product database's, or the country's prefix
// database opened read-only for this read alone.
class ConnessioneOrigine {
 public:
  // A prefix path takes precedence over the product connection. The connection opened for it is
  // owned by propria_ and closes when the object leaves scope at the end of the read.
  explicit ConnessioneOrigine(const OrigineDestinazioni& origine) {
    if (!origine.prefissi.empty()) {
      propria_ = ApriSolaLettura(origine.prefissi);
      conn_ = propria_.get();
    } else {
      conn_ = origine.principale;
    }
    // ScegliOrigine leaves principale null for a country with no folder. This throw then reaches
    // the caller's catch, which yields an empty list or nullopt.
    if (conn_ == nullptr) throw db::DbError(db::ErrorCode::kGeneric, "nessuna origine delle destinazioni");
  }
  db::Connection& operator*() const { return *conn_; }

 private:
  std::unique_ptr<db::Connection> propria_;
  db::Connection* conn_ = nullptr;
};

std::string Testo(const db::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }

}  // namespace

std::string NazioneInternational(const fs::path& program_folder, const Texts& texts) {
  return ini::IniFile(program_folder / "International.ini")
      .Read("General", "Nation", texts.Load(kNazionePredefinita), kBufferNazione);
}

SitoSalvato LeggiNazioneSito(db::Connection& cnPrincipale, std::string_view sCodiceSito,
                             const fs::path& program_folder, const Texts& texts) {
  try {
    db::Value p[] = {sCodiceSito};
    auto cur = cnPrincipale.Query(
        "SELECT sCountryId, sAreaLocale FROM Siti WHERE sCodice = ?" +
            OrdineChiave(cnPrincipale, "Siti"),
        p);
    // The appended OrdineChiave clause fixes which row counts as first when several match.
    if (!cur->Eof()) return {Testo(cur->Get(0)), Testo(cur->Get(1)), false};
  } catch (const std::exception&) {
    // A failed lookup counts as a new site.
  }
  // No row, or a thrown error, makes the site new, with the default country and no area.
  return {NazioneInternational(program_folder, texts), std::string(), true};
}

std::vector<std::string> ElencoNazioni(const fs::path& program_folder) {
  std::vector<std::string> nazioni;
  for (paths::DirEntry& e :
       paths::ListDirNoCase(paths::ResolveNoCase(program_folder, "International"))) {
    nazioni.push_back(std::move(e.name));
  }
  return nazioni;
}

// Visits the entries starting from the second and wraps around to the first: with 3 entries the
// order is 1, 2, 0. With no entries the loop does not run, so there is no modulo by zero. An empty
// `testo` matches the first entry visited.
int CercaPerPrefisso(std::span<const std::string> voci, std::string_view testo) {
  const size_t n = voci.size();
  for (size_t k = 1; k <= n; ++k) {
    const size_t i = k % n;
    const std::string& voce = voci[i];
    // The size check keeps substr from being given a shorter entry than the text.
    if (voce.size() >= testo.size() && EqualsNoCase(std::string_view(voce).substr(0, testo.size()), testo)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int CercaVoceSalvata(std::span<const std::string> voci, std::string_view testo) {
  for (size_t i = 0; i < voci.size(); ++i) {
    if (EqualsNoCase(voci[i], testo)) return static_cast<int>(i);
  }
  return CercaPerPrefisso(voci, testo);
}

bool StessaNazione(std::string_view nazione_scelta, std::string_view nazione_sito) {
  return EqualsNoCase(nazione_scelta, nazione_sito);
}

OrigineDestinazioni ScegliOrigine(std::string_view edizione, std::string_view nazione_scelta,
                                  const SitoSalvato& sito, db::Connection& cnPrincipale,
                                  const fs::path& program_folder) {
  OrigineDestinazioni origine;
  origine.principale = &cnPrincipale;
  // Only edition "2" can switch away from the product database; otherwise principale stays set and
  // prefissi empty.
  if (edizione == "2" && (!StessaNazione(nazione_scelta, sito.sNazioneSito) || sito.bNuovoSito)) {
    const std::optional<fs::path> cartella = CartellaNazione(program_folder, nazione_scelta);
    if (cartella) {
      origine.prefissi = paths::ResolveNoCase(*cartella, "Prefissi.mdb");
    } else {
      origine.principale = nullptr;  // a name that names no folder: nothing to read
    }
  }
  return origine;
}

std::vector<std::string> AreeDellaNazione(const OrigineDestinazioni& origine,
                                          std::string_view nazione, const TipiDestinazione& tipi) {
  std::vector<std::string> aree;
  try {
    ConnessioneOrigine conn(origine);
    // The order matches the placeholders: the country first, then the four destination types.
    db::Value p[] = {nazione, tipi.nazionali, tipi.adiacenti, tipi.regionali, tipi.locali};
    for (auto cur = (*conn).Query(
             "SELECT DISTINCT sDescrizioneArea FROM Destinazioni WHERE sDescrizioneNaz = ?"
             " AND (sTipo = ? OR sTipo = ? OR sTipo = ? OR sTipo = ?)",
             p);
         !cur->Eof(); cur->MoveNext()) {
      aree.push_back(Testo(cur->Get(0)));
    }
  } catch (const std::exception&) {
    // What could not be read leaves the list as far as it got.
  }
  // Sorted after the catch, so a list cut short by an error is sorted too. The stable sort keeps
  // entries that differ only in case in their read order.
  std::stable_sort(aree.begin(), aree.end(), LessNoCase());
  return aree;
}

std::optional<AreaScelta> CercaArea(const OrigineDestinazioni& origine,
                                    std::string_view descrizione) {
  try {
    ConnessioneOrigine conn(origine);
    db::Value p[] = {descrizione};
    auto cur = (*conn).Query("SELECT sArea, sNazione FROM Destinazioni WHERE sDescrizioneArea = ?" +
                                 OrdineChiave(*conn, "Destinazioni"),
                             p);
    if (cur->Eof()) return std::nullopt;
    const db::Value area = cur->Get(0);
    const db::Value nazione = cur->Get(1);
    // A Null code gives nullopt, so the page keeps its earlier values rather than storing empty
    // ones.
    if (area.IsNull() || nazione.IsNull()) return std::nullopt;
    return AreaScelta{area.AsText(), nazione.AsText()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool AreaAccettata(std::string_view area) { return !area.empty() && area != "-"; }

bool NuovaNazione(std::string_view edizione, std::string& sNazioneSito,
                  std::string_view nazione_scelta, bool bNuovoSito) {
  if (edizione == "1") return false;
  // When both OEM checks hold, the caller's site country is overwritten through the reference with
  // a single blank, so the comparison below always finds a change.
  if (bOEM() && NomeOEM("Quillmarsh")) sNazioneSito = " ";
  return !StessaNazione(nazione_scelta, sNazioneSito) || bNuovoSito;
}

}  // namespace narvos::wizard
