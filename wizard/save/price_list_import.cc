#include "wizard/save/price_list_import.h"

#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/causes.h"
#include "platform/paths.h"
#include "platform/db/values.h"
#include "shared/form_rules.h"
#include "wizard/carriers/sonda_tariffe.h"
#include "wizard/save/group_merge.h"
#include "wizard/save/rounding_rebuild.h"
#include "wizard/save/save_common.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kErroreVecchioArchivio = 20529;  // "Errore nell'apertura del vecchio archivio. ..."
constexpr int kErroreCaricamento = 20530;   // "Errore nel caricamento del database delle tariffe."
constexpr int kCarrierSelezionato = 20532;  // "Il carrier selezionato "
constexpr int kNonValido = 20533;           // " non contiene dati validi per Narvo’s ..."

// The bar's share of one step: `parti` divided among the chosen price lists,
// rounded half to even.
float Quota(double parti, int listini) {
  return static_cast<float>(RoundHalfEven(parti / std::max(listini, 1)));
}

void Avvisa(const Services& services, std::string text) {
  services.Notify(std::move(text), MessageIcon::kExclamation, kTitoloAttenzione);
}

const db::Value& Campo(const Rows& rows, size_t row, std::string_view column) {
  const int i = rows.Column(column);
  if (i < 0) {
    throw db::DbError(db::ErrorCode::kNoSuchColumn, "colonna mancante: " + std::string(column));
  }
  return rows.rows[row][static_cast<size_t>(i)];
}

// A price list holds the tables `Carrier` and `Listino`; a look-up that
// fails counts as a missing table.
bool ListinoValido(const fs::path& path) {
  auto conn = OpenPriceList(path);
  bool valid = true;
  for (const char* table : {"Carrier", "Listino"}) {
    try {
      valid = conn->TableExists(table) && valid;
    } catch (const db::DbError&) {
      valid = false;
    }
  }
  conn->Close();
  return valid;
}

// `scelto` copied whole to `copia`, through the save's transaction when
// there is one.
std::error_code Copia(const fs::path& scelto, const fs::path& copia, TransazioneFile* transazione) {
  if (transazione == nullptr) return CopyFileWhole(scelto, copia, paths::Existing::kReplace);
  PuntoDiControllo("importazione");
  return transazione->Scrivi(
      copia, [&](const fs::path& nuova) { return CopiaAlPostoDi(scelto, nuova, copia); }, true);
}

// The working copy: an older copy of the same file unregistered, then the
// chosen file copied over it whole. False after a failure it reported; a
// copy that failed leaves its cause in `causa`.
bool CreaCopiaDiLavoro(db::Connection& product, const fs::path& scelto, const fs::path& cartella,
                       const fs::path& copia, const Services& services,
                       TransazioneFile* transazione, std::string& causa) {
  if (EsisteFile(copia.string())) {
    std::unique_ptr<db::Connection> vecchia;
    try {
      vecchia = OpenPriceList(copia);
    } catch (const std::exception&) {
      Avvisa(services, services.texts.Load(kErroreVecchioArchivio));
      return false;
    }
    const Rows carrier = ReadRows(*vecchia, "SELECT * FROM Carrier ORDER BY rowid");
    if (carrier.rows.empty()) {
      throw db::DbError(
          db::ErrorCode::kNoCurrentRow,
          "la vecchia copia di lavoro " + copia.string() + " non indica nessun carrier");
    }
    const db::Value p[] = {Campo(carrier, 0, "NomeCarrier")};
    product.Execute("DELETE FROM Carrier WHERE sNomeCarrier = ?", p);
    vecchia->Close();
  }
  std::error_code ec;
  std::error_code errore;
  // The folder may be missing: it is made first.
  if (!fs::is_directory(cartella, ec)) {
    if (transazione != nullptr) {
      errore = transazione->CreaCartelle(cartella);
    } else if (!fs::create_directories(cartella, ec) && ec) {
      errore = ec;
    }
  }
  if (!errore) errore = Copia(scelto, copia, transazione);
  if (!errore) return true;
  Avvisa(services, services.texts.Load(kErroreCaricamento));
  causa = "impossibile scrivere la copia di lavoro " + copia.string() + ": " + DescribeError(errore);
  return false;
}

// The carrier's row in the product database, under a free name; the working
// copy takes the name when it changed.
void RegistraCarrier(db::Connection& product, db::Connection& copia, const Rows& carrier,
                     const fs::path& path_copia, SavePage& page, EsitoImportazione& esito) {
  const db::Value& letto = Campo(carrier, 0, "NomeCarrier");
  if (letto.IsNull()) {
    throw db::DbError(db::ErrorCode::kTypeMismatch, "Uso non valido di Null (NomeCarrier)");
  }
  const std::string base = letto.AsText();
  std::string nome = base;
  int16_t contatore = 0;
  for (;;) {
    const db::Value p[] = {nome};
    if (product.QueryScalar("SELECT count(*) FROM Carrier WHERE sNomeCarrier = ?", p)->AsInt() ==
        0) {
      break;
    }
    if (contatore == std::numeric_limits<int16_t>::max()) {
      throw db::DbError(db::ErrorCode::kGeneric, "Overflow");
    }
    ++contatore;
    nome = base + "~" + std::to_string(contatore);
    page.ProcessEvents();
  }
  const db::Value& prefisso = Campo(carrier, 0, "sPrefissoInterconn");
  const db::Value row[] = {nome, prefisso.IsNull() ? db::Value("") : prefisso, path_copia.string()};
  product.Execute(
      "INSERT INTO Carrier (sNomeCarrier, sPrefissoInterconn, sDbTariffe) "
      "VALUES (?, ?, ?)",
      row);
  esito.nome_registrato = nome;
  if (contatore > 0) {
    const db::Value p[] = {nome, Campo(carrier, 0, "nv_riga")};
    copia.Execute("UPDATE Carrier SET NomeCarrier = ? WHERE rowid = ?", p);
  }
}

// The groups with urban tariffs and no national area: each prices one
// city's urban calls.
std::vector<std::string> GruppiUrbani(db::Connection& copia, const Texts& texts) {
  const SondaTariffe sonda(copia);
  const std::string locali[] = {texts.Load(kTestoTipoLocali)};
  const std::string nazionali = texts.Load(kTestoTipoNazionali);
  std::vector<std::string> urbani;
  for (std::string& gruppo : sonda.GruppiConTariffe(locali)) {
    if (!sonda.GruppoHaDestinazioneDelTipo(gruppo, nazionali)) urbani.push_back(std::move(gruppo));
  }
  return urbani;
}

void Importa(db::Connection& product, const DatiImportazione& dati, const Services& services,
             SavePage& page, EsitoImportazione& esito) {
  const fs::path scelto = paths::ResolvePathNoCase(dati.listino);
  if (!ListinoValido(scelto)) {
    Avvisa(services,
           services.texts.Load(kCarrierSelezionato) + esito.file + services.texts.Load(kNonValido));
    return;
  }
  const fs::path cartella = paths::ResolvePathNoCase(dati.work_dir / "Carrier");
  const fs::path path_copia = paths::ResolveNoCase(cartella, esito.file);
  if (!CreaCopiaDiLavoro(product, scelto, cartella, path_copia, services, dati.transazione,
                         esito.errore)) {
    return;
  }
  esito.copia = path_copia;
  page.Advance(Quota(15, dati.listini_scelti));

  auto copia = OpenPriceList(path_copia);
  esito.gruppi_urbani = GruppiUrbani(*copia, services.texts);
  if (dati.adattamenti != nullptr) {
    esito.gruppo_locali =
        AdattaCopiaDiLavoro(product, *copia, esito.file, *dati.adattamenti, services.texts);
  }
  page.Advance(Quota(15, dati.listini_scelti));
  page.Advance(Quota(25, dati.listini_scelti));

  const Rows carrier = ReadRows(*copia, "SELECT rowid AS nv_riga, * FROM Carrier ORDER BY rowid");
  if (!carrier.rows.empty()) {
    RegistraCarrier(product, *copia, carrier, path_copia, page, esito);
    UnisciGruppi(product, *copia, page, Quota(15, dati.listini_scelti), esito.gruppi_destinazioni);
  }
  bAggiustaCarrier(path_copia);
  copia->Close();
  esito.riuscita = true;
  page.SetBusy(false);
  page.ProcessEvents();
}

}  // namespace

EsitoImportazione bCaricaTariffe(db::Connection& product, const DatiImportazione& dati,
                                 const Services& services, SavePage& page) {
  EsitoImportazione esito;
  const std::string path = dati.listino.string();
  esito.file = path.substr(path.find_last_of("/\\") + 1);
  page.SetBusy(true);
  try {
    Importa(product, dati, services, page, esito);
  } catch (const std::exception& e) {
    esito.riuscita = false;
    esito.errore = DescribeError(e);
  }
  return esito;
}

}  // namespace narvos::wizard
