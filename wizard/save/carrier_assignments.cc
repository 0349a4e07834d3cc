/*
 * Builds the record of a carrier placed at a site and writes the site's CarrierSiti rows from it.
 * CarrierAssegnato::Da takes the listed name and, when an import outcome is given, the registered
 * name, the group name map and the urban groups under their mapped names; Gruppo resolves a name
 * through that map. SalvaCarrierSiti finds the site code, deletes the site's rows, then writes one
 * row per distinct group of the main carrier's working copy and afterwards of the urban carrier's,
 * each with the priority PrioritaGruppo gives.
 */
#include "wizard/save/carrier_assignments.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/db/values.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

CarrierAssegnato CarrierAssegnato::Da(const std::string& file, const std::string& nome_elencato,
                                      const EsitoImportazione* esito) {
  CarrierAssegnato c;
  c.file = file;
  c.nome = nome_elencato;
  if (esito != nullptr) {
    if (!esito->nome_registrato.empty()) c.nome = esito->nome_registrato;
    c.gruppi = esito->gruppi_destinazioni;
    // gruppi is filled first because Gruppo reads it; urban groups are stored under their mapped
    // names, the form PrioritaGruppo compares against.
    for (const std::string& urbano : esito->gruppi_urbani) c.urbani.insert(c.Gruppo(urbano));
  }
  return c;
}

// A name missing from the map comes back as the argument itself, so the reference lives only as
// long as that argument.
const std::string& CarrierAssegnato::Gruppo(const std::string& consegnato) const {
  const auto found = gruppi.find(consegnato);
  return found == gruppi.end() ? consegnato : found->second;
}

// Later checks overwrite earlier ones: with no urban carrier, a group that is both the local group
// and scelto_urbano ends at 7, not 3. The urban branch dereferences d.urbano, so it needs an urban
// carrier.
int PrioritaGruppo(const DatiAssegnazioni& d, bool urbano, const std::string& gruppo) {
  if (urbano) {
    return gruppo == d.urbano->Gruppo(d.gruppo_locali) ? 3 : 9;
  }
  int priorita = 5;
  if (d.principale.urbani.contains(gruppo)) priorita = 6;
  if (d.gruppi_speciali == 1 && !d.ha_adiacenti && gruppo == d.scelto_adiacenti) priorita = 7;
  if (d.gruppi_speciali == 2 && !d.ha_regionali && gruppo == d.scelto_regionali) priorita = 7;
  if (!d.urbano) {
    if (gruppo == d.principale.Gruppo(d.gruppo_locali)) priorita = 3;
    if (gruppo == d.scelto_urbano) priorita = 7;
  }
  return priorita;
}

namespace {

std::string CodiceSito(db::Connection& conn, const DatiAssegnazioni& d) {
  // Full sessions take the code as given; tariff-only sessions read the first Siti row by key and
  // throw if there is none; any other session type gets an empty code.
  if (d.tipo_sessione == kSessioneCompleta) return d.codice_sito;
  if (d.tipo_sessione != kSessioneSoloTariffe) return {};
  const Rows rows = ReadRows(conn, "SELECT sCodice FROM Siti ORDER BY lPKId");
  if (rows.rows.empty()) {
    throw db::DbError(db::ErrorCode::kNoCurrentRow, "la tabella Siti non ha righe");
  }
  return rows.rows[0][0].AsText();
}

std::unique_ptr<db::Connection> ApriCopia(const fs::path& work_dir, const std::string& file) {
  return OpenPriceList(paths::ResolvePathNoCase(work_dir / "Carrier" / file));
}

// The distinct destination groups of a working copy, which is then closed.
std::vector<std::string> Gruppi(std::unique_ptr<db::Connection> copia) {
  std::vector<std::string> names =
      DistinctNames(*copia, "GruppoDiDestinazioni", "sDenominazione", "rowid");
  copia->Close();
  return names;
}

}  // namespace

void SalvaCarrierSiti(db::Connection& conn, const DatiAssegnazioni& d, const Texts& texts) {
  // Found before the delete, so an empty Siti table throws with the site's rows untouched.
  const std::string sito = CodiceSito(conn, d);
  auto copia = ApriCopia(d.work_dir, d.principale.file);
  {
    const db::Value p[] = {sito};
    conn.Execute("DELETE FROM CarrierSiti WHERE sSito_e = ?", p);
  }
  const std::string linea = texts.Load(kTestoLineaTutte);
  auto scrivi = [&](const CarrierAssegnato& carrier, bool urbano,
                    const std::vector<std::string>& nomi) {
    KeepingWhatRan(conn, [&] {
      for (const std::string& gruppo : nomi) {
        const db::Value row[] = {sito,
                                 gruppo,
                                 carrier.nome,
                                 linea,
                                 TimeSerial(0, 0, 0),
                                 TimeSerial(23, 59, 59),
                                 int64_t{PrioritaGruppo(d, urbano, gruppo)},
                                 Currency::FromDouble(d.costo_scatto),
                                 db::Value::Bool(d.tassazione_scatti)};
        Execute(conn,
                "INSERT INTO CarrierSiti (sSito_e, sGruppoDestinazioni, sCarrier_e, sLinea, "
                "dDalle, dAlle, iPriorita, cCostoScatto, bTassazioneScatti) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                row);
      }
    });
  };
  // The main carrier's groups are written before the urban carrier's, from the copy opened above.
  scrivi(d.principale, false, Gruppi(std::move(copia)));
  if (d.urbano) scrivi(*d.urbano, true, Gruppi(ApriCopia(d.work_dir, d.urbano->file)));
}

}  // namespace narvos::wizard
