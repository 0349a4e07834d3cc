#include "wizard/save/final_save.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>

#include "platform/causes.h"
#include "platform/paths.h"
#include "wizard/carriers/verifica_listino.h"
#include "wizard/save/cleaning.h"
#include "wizard/save/country_switch.h"
#include "wizard/save/save_common.h"
#include "wizard/util/utilities.h"
#include "wizard/util/wizard_log.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// The failures of one save: kept for the summary and written to the log as
// they happen.
class Fallimenti {
 public:
  Fallimenti(std::vector<Fallimento>& elenco, const fs::path& program_folder, const Texts& texts)
      : elenco_(elenco), program_folder_(program_folder), texts_(texts) {}

  void Aggiungi(Fallimento f) {
    std::string riga = TestoPasso(f, texts_);
    if (!f.errore.empty()) riga += ": " + CausaSuUnaRiga(f.errore);
    if (!program_folder_.empty()) ScriviLog(program_folder_, riga);
    elenco_.push_back(std::move(f));
  }

  // Runs one step; its error abandons it and is kept as the step's failure.
  // True when the step ran to its end.
  template <class Step>
  bool Esegui(Passo passo, const Step& step) {
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      Aggiungi({passo, "", DescribeError(e)});
    } catch (...) {
      Aggiungi({passo, "", "?"});
    }
    return false;
  }

  // A line of its own in the log.
  void Log(const std::string& riga) const {
    if (!program_folder_.empty()) ScriviLog(program_folder_, riga);
  }

 private:
  std::vector<Fallimento>& elenco_;
  const fs::path& program_folder_;
  const Texts& texts_;
};

// What the cleaning and the import read of a price list, each table to its
// end. The tables' own keys play no part: not every delivered file has them.
constexpr const char* kLettureListino[] = {
    "SELECT sDescrizioneNaz, sDescrizioneArea, sNazione, sArea, sTipo, rLat, rLong "
    "FROM Destinazioni",
    "SELECT * FROM Carrier",
    "SELECT sGruppoDest_e, sGruppoDist_e, sGruppoFasce_e, sGruppoDurate_e, iArrotCosto "
    "FROM Listino",
    "SELECT sDenominazione, sNazione, sArea FROM GruppoDiDestinazioni",
    "SELECT sDenominazione, sDescrizioneDistanza, lDa, lA FROM GruppoDiDistanze",
    "SELECT sDescrizione, dValiditaDal, dValiditaAl FROM GruppoDiFasce",
    "SELECT sGruppoFasce, sDenominazione, dDa, dA, lColore, iTipoGiorno FROM FasceOrarie",
    "SELECT sDenominazione, sDescrizioneDurata, lDa, lA FROM GruppoDiDurate",
};

// One reading of the price list at `path` as the save reads it, waiting
// for its lock for up to `kProvaBloccoMs` at each statement. Throws what
// failed; false when it holds no carrier's price list.
bool LeggiListino(const fs::path& path) {
  db::OpenOptions opzioni;
  opzioni.read_only = true;
  opzioni.busy_timeout_ms = kProvaBloccoMs;
  auto conn = db::OpenSqliteFile(path.string(), opzioni);
  for (const char* sql : kLettureListino) {
    for (auto cur = conn->Query(sql); !cur->Eof(); cur->MoveNext()) {
      for (int i = 0; i < cur->ColumnCount(); ++i) (void)cur->Get(i);
    }
  }
  const bool listino = EsaminaListino(*conn).listino;
  conn->Close();
  return listino;
}

// Why the price list at `path` cannot be read as the save reads it;
// nullopt when it can. While another program holds it, it is read again
// for up to `kAttesaListinoMs`, `continua` asked between tries (false:
// `annullata` and nullopt).
std::optional<std::string> CausaIllegibile(const fs::path& path,
                                           const std::function<bool()>& continua,
                                           bool& annullata) {
  const auto fine =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttesaListinoMs);
  for (;;) {
    try {
      if (!LeggiListino(path)) return std::string("la tabella Carrier non indica nessun carrier");
      return std::nullopt;
    } catch (const db::DbError& e) {
      if (e.error_class() != db::ErrorClass::kTransient ||
          std::chrono::steady_clock::now() >= fine) {
        return DescribeError(e);
      }
    } catch (const std::exception& e) {
      return DescribeError(e);
    }
    if (continua && !continua()) {
      annullata = true;
      return std::nullopt;
    }
  }
}

// A text of the string table with its placeholders "%1" to "%9" replaced by
// the values in that order, in one pass: a value that holds a placeholder's
// characters stays as it is.
std::string Componi(const Texts& texts, int id, std::initializer_list<std::string> valori) {
  const std::string modello = texts.Load(id);
  std::string testo;
  for (size_t i = 0; i < modello.size(); ++i) {
    const size_t n = i + 1 < modello.size() ? static_cast<size_t>(modello[i + 1] - '1') : 9;
    if (modello[i] == '%' && n < valori.size()) {
      testo += valori.begin()[n];
      ++i;
    } else {
      testo += modello[i];
    }
  }
  return testo;
}

const EsitoImportazione* Importazione(const EsitoSalvataggio& esito, const std::string& file) {
  for (const EsitoImportazione& e : esito.importazioni) {
    if (e.file == file) return &e;
  }
  return nullptr;
}

// A write that changes nothing, to a table every session writes.
constexpr const char* kScritturaDiProva = "DELETE FROM Siti WHERE 1 = 0";

// One try of writing the product database: the write lock taken, the write
// that changes nothing run, both given back. Its error goes on.
void ProvaScrittura(db::Connection& conn) {
  conn.Begin();
  try {
    conn.Execute(kScritturaDiProva);
  } catch (...) {
    conn.Rollback();
    throw;
  }
  conn.Rollback();
}

const DatabaseNonScrivibile kAttesaAnnullata{"", true, true};

// One attempt: tries of writing for up to `kAttesaBloccoSecondi` while
// another program holds the database, `continua` asked between them. They
// wait for the lock in the database's own time, not the clock's.
std::optional<DatabaseNonScrivibile> Tentativo(db::Connection& conn,
                                               const std::function<bool()>& continua) {
  const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(kAttesaBloccoSecondi);
  for (;;) {
    try {
      ProvaScrittura(conn);
      return std::nullopt;
    } catch (const db::DbError& e) {
      const bool occupato = e.error_class() == db::ErrorClass::kTransient;
      if (!occupato || std::chrono::steady_clock::now() >= fine) {
        return DatabaseNonScrivibile{DescribeError(e), occupato};
      }
    }
    if (!continua()) return kAttesaAnnullata;
  }
}

// The pause after a failed attempt, in slices with `continua` asked before
// each. False when it said to stop.
bool Pausa(Clock& clock, const std::function<bool()>& continua) {
  for (int64_t atteso = 0; atteso < kPausaTentativoDatabaseMs; atteso += kFettaPausaMs) {
    if (!continua()) return false;
    clock.Wait(kFettaPausaMs);
  }
  return true;
}

// Why the working copy that the import of `file` would replace is not safe
// elsewhere: the move left it in Carrier without a copy in backcarr.
// nullopt when there is none, or it is safe.
std::optional<std::string> CopiaNonSalvata(const EsitoSpostamento& spostamento,
                                           const std::string& file) {
  const std::string nome = fs::path(file).filename().string();
  for (const EsitoSpostamento::NonSalvato& n : spostamento.non_salvati) {
    if (EqualsNoCase(n.nome, nome)) {
      return "la copia di lavoro precedente " + (spostamento.carrier / n.nome).string() +
             " non è stata salvata in backcarr: " + n.causa;
    }
  }
  return std::nullopt;
}

// Puts the configuration back as it was before the save: the product
// database's changes rolled back, the working copies the save made deleted,
// the ones it moved into backcarr put back with the files of backcarr they
// replaced, and the start-up launcher as it was (`avvio`, when noted).
// Gives the causes of what could not be put back; empty when all was.
std::vector<std::string> Ripristina(db::Connection& conn, EsitoSalvataggio& esito,
                                    std::optional<FileRipristinabile>& avvio) {
  std::vector<std::string> cause;
  try {
    if (conn.InTransaction()) conn.Rollback();
  } catch (const std::exception& e) {
    cause.push_back(DescribeError(e));
  }
  std::vector<fs::path> nuove;
  for (const EsitoImportazione& i : esito.importazioni) {
    if (!i.copia.empty()) nuove.push_back(i.copia);
  }
  for (std::string& causa : RimettiCopieDiLavoro(esito.spostamento, nuove)) {
    cause.push_back(std::move(causa));
  }
  if (avvio) {
    for (std::string& causa : avvio->Ripristina()) cause.push_back(std::move(causa));
  }
  return cause;
}

}  // namespace

EsitoSalvataggio Salva(db::Connection& conn, const DatiSalvataggio& dati, const PassiEsterni& passi,
                       const Services& services, SavePage& page) {
  EsitoSalvataggio esito;
  Fallimenti falliti(esito.fallimenti, dati.program_folder, services.texts);
  const bool completa = dati.tipo_sessione == kSessioneCompleta;
  if (dati.cambio_nazione) {
    esito.nazione_non_valida = VerificaCartellaNazione(dati.nazione, services.texts);
    if (esito.nazione_non_valida) return esito;
  }

  // What stood where the start-up launcher goes, for an undone save.
  std::optional<FileRipristinabile> avvio;
  if (completa && passi.collegamento_avvio) {
    if (passi.file_collegamento_avvio) {
      if (std::optional<fs::path> file = passi.file_collegamento_avvio()) avvio.emplace(*file);
    }
    falliti.Esegui(Passo::kCollegamenti, passi.collegamento_avvio);
  }
  page.SetProgress(3);

  if (dati.cambio_nazione) {
    CambiaNazione(conn, dati.tipo_sessione, dati.nazione, services.texts);
  }

  // The configuration is written whole or not at all: the product
  // database's part in one transaction, and the first step that fails ends
  // it, rolled back with the working copies put back as they were.
  bool riuscito = falliti.Esegui(Passo::kPulizia, [&] {
    conn.Begin();
    PulisciNarvos(conn, {dati.tipo_sessione, dati.cartella_listini, dati.file_scelti},
                  services.texts, page);
  });
  const bool due = dati.DueListini();
  if (riuscito) {
    esito.spostamento = SpostaCopieDiLavoro(dati.work_dir, services);
    page.SetOperation(services.texts.Load(kTestoSalvataggioSito));
    riuscito = falliti.Esegui(Passo::kSito, [&] {
      SalvaSito(conn, dati.sito, services.texts,
                due ? std::optional<std::string>(dati.carrier_urbano) : std::nullopt);
    });
  }

  for (const std::string& file : dati.file_scelti) {
    if (!riuscito) break;
    // A previous working copy of that name that is not safe in backcarr
    // is never written over: the save ends before the import.
    if (const std::optional<std::string> causa = CopiaNonSalvata(esito.spostamento, file)) {
      EsitoImportazione& fermata = esito.importazioni.emplace_back();
      fermata.file = file;
      fermata.errore = *causa;
      falliti.Aggiungi({Passo::kImportazione, file, fermata.errore});
      riuscito = false;
      break;
    }
    page.SetOperation(services.texts.Load(kTestoSalvataggioCarrier) + file);
    DatiImportazione importazione;
    importazione.listino = dati.program_folder / file;
    importazione.work_dir = dati.work_dir;
    importazione.listini_scelti = static_cast<int>(dati.file_scelti.size());
    if (dati.adattamenti) importazione.adattamenti = &*dati.adattamenti;
    esito.importazioni.push_back(bCaricaTariffe(conn, importazione, services, page));
    const EsitoImportazione& fatta = esito.importazioni.back();
    if (fatta.fallita()) {
      falliti.Aggiungi({Passo::kImportazione, file, fatta.errore});
      riuscito = false;
    }
  }

  const EsitoImportazione* urbano = Importazione(esito, dati.file_urbano);
  if (riuscito && due && urbano != nullptr) {
    riuscito = falliti.Esegui(Passo::kSito, [&] {
      AggiornaCarrierDiRiferimento(conn, dati.sito, dati.carrier_urbano, urbano->nome_registrato);
    });
  }

  if (riuscito) {
    riuscito = falliti.Esegui(Passo::kAssegnazioni, [&] {
      DatiAssegnazioni a = dati.assegnazioni;
      if (urbano != nullptr && urbano->gruppo_locali) a.gruppo_locali = *urbano->gruppo_locali;
      a.principale = CarrierAssegnato::Da(dati.file_principale, dati.carrier_principale,
                                          Importazione(esito, dati.file_principale));
      if (due) a.urbano = CarrierAssegnato::Da(dati.file_urbano, dati.carrier_urbano, urbano);
      SalvaCarrierSiti(conn, a, services.texts);
    });
  }
  if (riuscito) riuscito = falliti.Esegui(Passo::kConferma, [&] { conn.Commit(); });
  if (riuscito) {
    ConfermaSpostamento(esito.spostamento);
    if (avvio) avvio->Conferma();
  } else {
    esito.annullato = true;
    esito.ripristino = Ripristina(conn, esito, avvio);
    std::string riga = services.texts.Load(
        esito.ripristino.empty() ? kTestoConfigurazioneRipristinata : kTestoNonRipristinata);
    for (size_t i = 0; i < esito.ripristino.size(); ++i) {
      riga += (i == 0 ? " " : "; ") + CausaSuUnaRiga(esito.ripristino[i]);
    }
    falliti.Log(riga);
  }
  page.SetProgress(95);

  if (riuscito && dati.tipo_sessione != kSessioneSoloTariffe && passi.collegamenti_miner) {
    falliti.Esegui(Passo::kCollegamenti, passi.collegamenti_miner);
  }
  page.SetProgress(100);
  return esito;
}

std::optional<DatabaseNonScrivibile> AttendiDatabaseScrivibile(db::Connection& conn, Clock& clock,
                                                              const AttesaDatabase& attesa,
                                                              int tentativi) {
  const int tempo = conn.QueryTimeout();
  conn.SetQueryTimeout(kAttesaBloccoSecondi);
  const std::function<bool()> continua = [&] { return !attesa.continua || attesa.continua(); };
  std::optional<DatabaseNonScrivibile> esito;
  try {
    conn.SetLockWaitMs(kProvaBloccoMs);
    for (int tentativo = 1;; ++tentativo) {
      esito = Tentativo(conn, continua);
      if (!esito || !esito->occupato || esito->annullata || tentativo >= tentativi) break;
      if (attesa.tentativo_fallito) attesa.tentativo_fallito(tentativo);
      if (!Pausa(clock, continua)) {
        esito = kAttesaAnnullata;
        break;
      }
    }
    conn.SetLockWaitMs(0);
  } catch (const db::DbError& e) {
    // The lock wait could not be set or set back: the connection is of no
    // use to the save.
    esito = DatabaseNonScrivibile{DescribeError(e), false};
  }
  conn.SetQueryTimeout(tempo);
  return esito;
}

std::string MessaggioDatabase(const DatabaseNonScrivibile& motivo, const Texts& texts) {
  return Componi(texts, motivo.occupato ? kTestoDatabaseOccupato : kTestoDatabaseNonScrivibile,
                 {CausaSuUnaRiga(motivo.causa)});
}

std::string RigaLogDatabase(const DatabaseNonScrivibile& motivo, const Texts& texts) {
  return Componi(texts,
                 motivo.occupato ? kTestoDatabaseOccupatoNonSalvato : kTestoDatabaseNonScrivibile,
                 {CausaSuUnaRiga(motivo.causa)});
}

std::string TestoPasso(const Fallimento& f, const Texts& texts) {
  switch (f.passo) {
    case Passo::kPulizia:
      return texts.Load(kTestoPulizia);
    case Passo::kSito:
      return texts.Load(kTestoSito);
    case Passo::kImportazione:
      return texts.Load(kTestoSalvataggioCarrier) + f.file;
    case Passo::kAssegnazioni:
      return texts.Load(kTestoAssegnazioni);
    case Passo::kConferma:
      return texts.Load(kTestoConferma);
    case Passo::kCollegamenti:
      return texts.Load(kTestoCollegamenti);
  }
  return {};
}

std::string CausaSuUnaRiga(std::string_view errore) {
  std::string riga(errore);
  for (char& c : riga) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return riga;
}

std::optional<ListinoIllegibile> VerificaListiniScelti(const DatiSalvataggio& dati,
                                                       const Texts& texts,
                                                       const std::function<bool()>& continua) {
  std::vector<fs::path> cartelle = {dati.cartella_listini};
  if (!dati.cambio_nazione && !dati.program_folder.empty() &&
      paths::ResolvePathNoCase(dati.program_folder) !=
          paths::ResolvePathNoCase(dati.cartella_listini)) {
    cartelle.push_back(dati.program_folder);
  }
  for (const fs::path& cartella : cartelle) {
    for (const std::string& file : dati.file_scelti) {
      const fs::path path = paths::ResolvePathNoCase(cartella / file);
      bool annullata = false;
      const std::optional<std::string> causa = CausaIllegibile(path, continua, annullata);
      if (annullata) return ListinoIllegibile{"", true};
      if (!causa) continue;
      return ListinoIllegibile{
          Componi(texts, kTestoListinoIllegibile, {path.string(), CausaSuUnaRiga(*causa)})};
    }
  }
  return std::nullopt;
}

std::string RiepilogoSalvataggio(const EsitoSalvataggio& esito, const Texts& texts) {
  if (esito.fallimenti.empty()) return texts.Load(kTestoTerminato);
  std::vector<Fallimento> falliti = esito.fallimenti;
  std::stable_sort(falliti.begin(), falliti.end(),
                   [](const Fallimento& a, const Fallimento& b) { return a.passo < b.passo; });
  // Each step's line once, where it first failed, with the causes under it.
  struct Riga {
    std::string passo;
    std::vector<std::string> cause;
  };
  std::vector<Riga> righe;
  for (const Fallimento& f : falliti) {
    std::string passo = TestoPasso(f, texts);
    auto riga =
        std::find_if(righe.begin(), righe.end(), [&](const Riga& r) { return r.passo == passo; });
    if (riga == righe.end()) riga = righe.insert(righe.end(), {std::move(passo), {}});
    if (f.errore.empty()) continue;
    std::string causa = CausaSuUnaRiga(f.errore);
    if (std::find(riga->cause.begin(), riga->cause.end(), causa) == riga->cause.end()) {
      riga->cause.push_back(std::move(causa));
    }
  }
  std::string testo = texts.Load(kTestoNonTerminato);
  for (const Riga& r : righe) {
    testo += "\n" + r.passo;
    for (const std::string& causa : r.cause) testo += "\n    " + causa;
  }
  if (esito.annullato) {
    testo += "\n" + texts.Load(esito.ripristino.empty() ? kTestoConfigurazioneRipristinata
                                                        : kTestoNonRipristinata);
    for (const std::string& causa : esito.ripristino) testo += "\n    " + CausaSuUnaRiga(causa);
  }
  return testo;
}

std::string MessaggioFinale(const std::string& riepilogo, size_t siti, const Texts& texts) {
  if (siti == 1) return riepilogo;
  return riepilogo + "\n" + texts.Load(kTestoAltriCentralini);
}

}  // namespace narvos::wizard
