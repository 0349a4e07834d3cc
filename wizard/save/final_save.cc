#include "wizard/save/final_save.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <stdexcept>

#include "platform/causes.h"
#include "platform/paths.h"
#include "wizard/carriers/verifica_listino.h"
#include "wizard/save/cleaning.h"
#include "wizard/save/country_switch.h"
#include "wizard/save/save_common.h"
#include "wizard/save/save_record.h"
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

// The cause of a step the save's record stopped.
std::string CausaRegistro(const TransazioneFile& t) {
  return "il registro del salvataggio non può essere scritto: " +
         DescribeError(t.errore_registro(), t.file_registro().string());
}

// Says that the record `registro` was kept for the next start to finish an
// undo (20554).
std::string RegistroConservato(const fs::path& registro, const Texts& texts) {
  return Componi(texts, kTestoRegistroConservato, {registro.string()});
}

// The line `Wizard.log` receives for a file left kept aside by an earlier
// version of the wizard, which no record names: it stays where it is.
constexpr std::string_view kFileEstraneo =
    "File messo da parte da una versione precedente della wizardcfg, lasciato al suo posto: ";

// Names once in `Wizard.log` each file of `cartelle` that an earlier
// version of the wizard kept aside (".<name>.ripristino") and left: no
// record names it, so the save leaves it alone. One of this version's own
// names is no earlier version's.
void SegnalaFileEstranei(const std::vector<fs::path>& cartelle, const fs::path& program_folder) {
  for (const fs::path& cartella : cartelle) {
    for (const paths::DirEntry& e : paths::ListDirNoCase(cartella)) {
      if (e.name.size() <= 1 || e.name.front() != '.' || !e.name.ends_with(".ripristino") ||
          NomeDaParte(e.name)) {
        continue;
      }
      const std::string riga = std::string(kFileEstraneo) + (cartella / e.name).string();
      if (!LogContiene(program_folder, riga)) ScriviLog(program_folder, riga);
    }
  }
}

// The launcher `c` written through the save's transaction, its folders made;
// a failure goes to Wizard.log and on to the step. A record that cannot be
// written is the save's failure, not the launcher's: the caller names it.
void ScriviCollegamento(const Collegamento& c, TransazioneFile& t, const fs::path& program_folder) {
  SegnalaFileEstranei({c.file.parent_path()}, program_folder);
  std::error_code ec;
  // A link there that leads nowhere a file can be (round in a loop) stays.
  if (fs::is_symlink(fs::symlink_status(c.file, ec))) {
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  } else {
    ec = t.CreaCartelle(c.file.parent_path(), TransazioneFile::Categoria::kRiserva);
  }
  if (!ec) {
    ec = t.Scrivi(
        c.file,
        [&](const fs::path& nuovo) {
          return paths::AtomicWriteFile(nuovo, c.testo, 0644, paths::Existing::kCreateNew);
        },
        false, TransazioneFile::Categoria::kRiserva);
  }
  if (!ec || t.Guasta()) return;
  const std::string riga =
      "Impossibile creare il collegamento " + c.nome + ": " + DescribeError(ec, c.file.string());
  ScriviLog(program_folder, riga);
  throw std::runtime_error(riga);
}

// What is to be said before the save's first step, nothing done: two working
// copies that would take one name in backcarr, a record of an earlier save
// that cannot be finished or undone. A record that can is finished or undone
// first. nullopt when the save may begin.
std::optional<std::string> VerificaPrimaDelSalvataggio(db::Connection& conn,
                                                       const DatiSalvataggio& dati,
                                                       const Texts& texts) {
  const EsitoRecupero recupero =
      RecuperaSalvataggio(dati.work_dir, [&]() -> db::Connection* { return &conn; });
  switch (recupero.stato) {
    case EsitoRecupero::Stato::kDanneggiato:
    case EsitoRecupero::Stato::kInSospeso:
      return MessaggioRecupero(recupero, texts);
    case EsitoRecupero::Stato::kAnnullato:
    case EsitoRecupero::Stato::kCompletato:
      // Not all back, or not all removed, yet: its record stays, and this
      // save may not write one.
      if (recupero.non_ripristinati.registro_conservato) {
        return texts.Load(kTestoAnnullamentoDaFinire) + "\n" + MessaggioRecupero(recupero, texts);
      }
      if (recupero.completamento_da_finire) {
        return texts.Load(kTestoCompletamentoDaFinire) + "\n" + MessaggioRecupero(recupero, texts);
      }
      if (!dati.program_folder.empty()) {
        ScriviLog(dati.program_folder, CausaSuUnaRiga(MessaggioRecupero(recupero, texts)));
      }
      break;
    case EsitoRecupero::Stato::kNessuno:
      break;
  }
  if (const auto coppia = CopieConUnSoloNome(dati.work_dir)) {
    const fs::path carrier = paths::ResolvePathNoCase(dati.work_dir / "Carrier");
    return Componi(texts, kTestoCopieStessoNome,
                   {(carrier / coppia->first).string(), (carrier / coppia->second).string()});
  }
  return std::nullopt;
}

// Whether the commit that failed was made all the same, by the save's mark:
// on a connection opened anew (on the server the save's own may be lost
// after the server committed), else on the save's own once its transaction
// is given up; nullopt when that cannot be told.
std::optional<bool> CommitAvvenuto(db::Connection& conn, const DatiSalvataggio& dati,
                                   const std::string& id, std::unique_ptr<db::Connection>& nuova) {
  try {
    if (dati.nuova_connessione) {
      nuova = dati.nuova_connessione();
      if (nuova == nullptr) return std::nullopt;
      return SegnoPresente(*nuova, id);
    }
    if (conn.InTransaction()) conn.Rollback();
    return SegnoPresente(conn, id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

EsitoSalvataggio Salva(db::Connection& conn, const DatiSalvataggio& dati, const PassiEsterni& passi,
                       const Services& services, SavePage& page) {
  EsitoSalvataggio esito;
  const Texts& texts = services.texts;
  Fallimenti falliti(esito.fallimenti, dati.program_folder, texts);
  const bool completa = dati.tipo_sessione == kSessioneCompleta;
  if (dati.cambio_nazione) {
    esito.nazione_non_valida = VerificaCartellaNazione(dati.nazione, texts);
    if (esito.nazione_non_valida) return esito;
  }
  if ((esito.rifiuto = VerificaPrimaDelSalvataggio(conn, dati, texts))) {
    falliti.Log(CausaSuUnaRiga(*esito.rifiuto));
    return esito;
  }
  // Every step over files from here on is recorded before it is taken.
  TransazioneFile t(FileRegistro(dati.work_dir));
  if (const std::error_code ec = t.Inizia()) {
    esito.rifiuto = Componi(texts, kTestoRegistroNonScrivibile,
                            {t.file_registro().string(), CausaSuUnaRiga(DescribeError(ec))});
    falliti.Log(*esito.rifiuto);
    return esito;
  }
  SegnalaFileEstranei({paths::ResolvePathNoCase(dati.work_dir / "backcarr"),
                       paths::ResolvePathNoCase(dati.work_dir / "Carrier")},
                      dati.program_folder);
  // A step stopped by the record: the save is undone from what is in memory.
  bool registro_segnalato = false;
  const auto registro_guasto = [&](Passo passo) {
    if (!t.Guasta()) return false;
    if (!registro_segnalato) falliti.Aggiungi({passo, "", CausaRegistro(t)});
    registro_segnalato = true;
    return true;
  };

  bool riuscito = true;
  if (completa && passi.collegamento_avvio) {
    falliti.Esegui(Passo::kCollegamenti, [&] {
      if (const std::optional<Collegamento> c = passi.collegamento_avvio()) {
        ScriviCollegamento(*c, t, dati.program_folder);
      }
    });
    riuscito = !registro_guasto(Passo::kCollegamenti);
  }
  page.SetProgress(3);

  // The configuration is written whole or not at all: the product
  // database's part in one transaction, the country switch included, and
  // the first step that fails ends it, rolled back with every step over
  // files taken back.
  if (riuscito) riuscito = falliti.Esegui(Passo::kPulizia, [&] { conn.Begin(); });
  if (riuscito && dati.cambio_nazione) {
    const std::optional<std::string> errore =
        CambiaNazione(conn, dati.tipo_sessione, dati.nazione, texts, &t);
    riuscito = !registro_guasto(Passo::kCambioNazione);
    if (riuscito && errore) {
      falliti.Aggiungi({Passo::kCambioNazione, "", *errore});
      riuscito = false;
    }
  }
  if (riuscito) {
    riuscito = falliti.Esegui(Passo::kPulizia, [&] {
      PulisciNarvos(conn, {dati.tipo_sessione, dati.cartella_listini, dati.file_scelti}, texts,
                    page);
    });
  }
  const bool due = dati.DueListini();
  if (riuscito) {
    esito.spostamento = SpostaCopieDiLavoro(dati.work_dir, services, t);
    riuscito = !registro_guasto(Passo::kSpostamento);
  }
  if (riuscito) {
    page.SetOperation(texts.Load(kTestoSalvataggioSito));
    riuscito = falliti.Esegui(Passo::kSito, [&] {
      SalvaSito(conn, dati.sito, texts,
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
    page.SetOperation(texts.Load(kTestoSalvataggioCarrier) + file);
    DatiImportazione importazione;
    importazione.listino = dati.program_folder / file;
    importazione.work_dir = dati.work_dir;
    importazione.listini_scelti = static_cast<int>(dati.file_scelti.size());
    if (dati.adattamenti) importazione.adattamenti = &*dati.adattamenti;
    importazione.transazione = &t;
    esito.importazioni.push_back(bCaricaTariffe(conn, importazione, services, page));
    const EsitoImportazione& fatta = esito.importazioni.back();
    if (fatta.fallita()) {
      // Stopped by the record, the import says so.
      falliti.Aggiungi({Passo::kImportazione, file, t.Guasta() ? CausaRegistro(t) : fatta.errore});
      registro_segnalato = registro_segnalato || t.Guasta();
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
      SalvaCarrierSiti(conn, a, texts);
    });
  }
  if (riuscito) {
    page.SetProgress(95);
    // The program-group launcher, read from the site row now, is written
    // once the configuration is committed.
    if (dati.tipo_sessione != kSessioneSoloTariffe && passi.collegamenti_miner) {
      falliti.Esegui(Passo::kCollegamenti, [&] {
        if (const std::optional<Collegamento> c = passi.collegamenti_miner(conn)) {
          // Refused only by a record that cannot be written, which is named
          // once, just below.
          t.ScriviDopo(c->file, c->testo, 0644);
        }
      });
      riuscito = !registro_guasto(Passo::kCollegamenti);
    }
  }

  // The commit, with the save's mark, announced in the record first.
  bool confermato = false;
  std::unique_ptr<db::Connection> nuova;
  if (riuscito) {
    riuscito = falliti.Esegui(Passo::kConferma, [&] { ScriviSegno(conn, t.id(), dati.work_dir); });
  }
  if (riuscito && t.AnnunciaCommit()) riuscito = !registro_guasto(Passo::kConferma);
  if (riuscito) {
    try {
      conn.Commit();
      confermato = true;
    } catch (const std::exception& e) {
      const std::string errore = DescribeError(e);
      const std::optional<bool> avvenuto = CommitAvvenuto(conn, dati, t.id(), nuova);
      if (avvenuto == std::optional<bool>(true)) {
        // The server committed before the connection was lost: the save
        // stands.
        confermato = true;
        falliti.Log(TestoPasso({Passo::kConferma, "", ""}, texts) + ": " + CausaSuUnaRiga(errore) +
                    " (la configurazione risulta registrata)");
      } else {
        falliti.Aggiungi({Passo::kConferma, "", errore});
        riuscito = false;
        if (!avvenuto) {
          // Neither undone nor confirmed: the record stays for the next
          // start, which tells by the mark.
          esito.incerto = true;
          falliti.Log(texts.Load(kTestoEsitoIncerto));
          page.SetProgress(100);
          return esito;
        }
      }
    }
  }

  if (confermato) {
    const std::vector<std::string> cause = t.Completa(
        [&] { return nuova != nullptr ? nuova.get() : &conn; },
        [&](const std::error_code& ec) {
          falliti.Aggiungi({Passo::kCollegamenti, "", DescribeError(ec)});
        });
    for (const std::string& causa : cause) falliti.Log(causa);
    if (t.DaFinire()) {
      falliti.Log(
          Componi(texts, kTestoRegistroConservatoCompletamento, {t.file_registro().string()}));
    }
  } else {
    esito.annullato = true;
    try {
      if (conn.InTransaction()) conn.Rollback();
    } catch (const std::exception& e) {
      esito.ripristino.push_back(DescribeError(e));
    }
    Annullamento annullamento = t.Annulla();
    for (std::string& c : annullamento.configurazione) esito.ripristino.push_back(std::move(c));
    esito.non_ripristinati = std::move(annullamento.riserva);
    if (annullamento.registro_conservato) esito.registro_conservato = t.file_registro();
    std::string riga = texts.Load(esito.ripristino.empty() ? kTestoConfigurazioneRipristinata
                                                           : kTestoNonRipristinata);
    size_t n = 0;
    for (const auto* elenco : {&esito.ripristino, &esito.non_ripristinati}) {
      for (const std::string& causa : *elenco)
        riga += (n++ == 0 ? " " : "; ") + CausaSuUnaRiga(causa);
    }
    if (!esito.registro_conservato.empty()) {
      riga += " " + RegistroConservato(esito.registro_conservato, texts);
    }
    falliti.Log(riga);
    page.SetProgress(95);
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
    case Passo::kCambioNazione:
      return texts.Load(kTestoCambioNazione);
    case Passo::kPulizia:
      return texts.Load(kTestoPulizia);
    case Passo::kSpostamento:
      return texts.Load(kTestoSpostamento);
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
    for (const auto* cause : {&esito.ripristino, &esito.non_ripristinati}) {
      for (const std::string& causa : *cause) testo += "\n    " + CausaSuUnaRiga(causa);
    }
    if (!esito.registro_conservato.empty()) {
      testo += "\n" + RegistroConservato(esito.registro_conservato, texts);
    }
  }
  if (esito.incerto) testo += "\n" + texts.Load(kTestoEsitoIncerto);
  return testo;
}

std::string MessaggioRecupero(const EsitoRecupero& r, const Texts& texts) {
  std::string testo;
  std::vector<std::string> cause;
  switch (r.stato) {
    case EsitoRecupero::Stato::kNessuno:
      return {};
    case EsitoRecupero::Stato::kDanneggiato:
      return Componi(texts, kTestoRegistroDanneggiato,
                     {r.registro.string(), CausaSuUnaRiga(r.causa)});
    case EsitoRecupero::Stato::kInSospeso:
      return Componi(texts, kTestoRegistroInSospeso,
                     {r.registro.string(), CausaSuUnaRiga(r.causa)});
    case EsitoRecupero::Stato::kCompletato:
      testo = texts.Load(kTestoRecuperoCompletato);
      cause = r.non_completati;
      break;
    case EsitoRecupero::Stato::kAnnullato:
      // "ripristinata" only when the configuration was put back whole.
      testo = r.non_ripristinati.configurazione.empty()
                  ? texts.Load(kTestoRecuperoAnnullato)
                  : texts.Load(kTestoRecuperoNonRipristinato) + "\n" +
                        texts.Load(kTestoNonRipristinata);
      cause = r.non_ripristinati.configurazione;
      cause.insert(cause.end(), r.non_ripristinati.riserva.begin(),
                   r.non_ripristinati.riserva.end());
      break;
  }
  for (const std::string& causa : cause) testo += "\n    " + CausaSuUnaRiga(causa);
  if (r.non_ripristinati.registro_conservato) {
    testo += "\n" + RegistroConservato(r.registro, texts);
  }
  if (r.completamento_da_finire) {
    testo += "\n" + Componi(texts, kTestoRegistroConservatoCompletamento, {r.registro.string()});
  }
  return testo;
}

std::string MessaggioFinale(const std::string& riepilogo, size_t siti, const Texts& texts) {
  if (siti == 1) return riepilogo;
  return riepilogo + "\n" + texts.Load(kTestoAltriCentralini);
}

}  // namespace narvos::wizard
