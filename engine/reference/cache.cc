// Loading of the reference data (Cache) and its release (UnCache).
#include <array>
#include <memory>
#include <string>

#include "engine/directory/anagrafica_valori.h"
#include "engine/reference/calendario.h"
#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/costing/chiamata.h"
#include "engine/directory/commesse.h"
#include "engine/directory/contributi.h"
#include "engine/directory/derivati.h"
#include "engine/reference/destinazioni.h"
#include "engine/reference/lcr.h"
#include "engine/core/memoria_stato.h"
#include "engine/core/modulo.h"
#include "engine/directory/nominativi.h"
#include "engine/core/opzioni.h"
#include "engine/reference/siti.h"
#include "engine/directory/swings.h"
#include "engine/directory/testi_anagrafica.h"
#include "platform/db/db.h"
#include "shared/registry_lib.h"

namespace narvos::engine {

namespace {

// This is the total reported with every progress event, as in "n/12".
constexpr int32_t kBlocchi = 12;

// Which Operation positions make each of blocks 2 to 10 load.
constexpr std::array<std::initializer_list<int>, 11> kPosizioni = {{
    {},                                                        // 1 calendar: always
    {2, 3, 4, 5, 8, 9, 11, 13, 14, 15, 16, 17, 18, 19},        // 2 destinations
    {2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},  // 3 sites
    {2, 3, 4, 5, 8, 9, 13, 14, 15, 16, 17},                    // 4 destination groups
    {2, 3, 4, 5, 8, 9, 13, 14, 15, 16, 17},                    // 5 carriers
    {2, 3, 4, 8, 13, 14, 15, 16, 17},                          // 6 LCR rules
    {14},                                                      // 7 contacts
    {14},                                                      // 8 tallies
    {2, 3, 4, 5, 8, 10, 11, 12, 14, 17, 18},                   // 9 extensions
    {19},                                                      // 10 job codes
    {},                                                        // 11 statistics: none
}};

}  // namespace

// Only the first row by lPKId is read, and `riga` records that one was found. `sValue` is filled
// only from a non-null sValue. `testo` falls back to sDefault. With no row at all, every field
// stays unset.
ValoreOpzione LeggiOpzione(db::Connection& conn, std::string_view sezione,
                           std::string_view voce) {
  const db::Value params[] = {db::Value(sezione), db::Value(voce)};
  auto cur = conn.Query(
      "SELECT sValue, sDefault FROM Opzioni WHERE sSection = ? and sEntry = ? ORDER BY lPKId",
      params);
  ValoreOpzione v;
  if (cur->Eof()) return v;
  v.riga = true;
  db::Value valore = cur->Get(0);
  db::Value predefinito = cur->Get(1);
  if (!valore.IsNull()) {
    v.sValue = valore.AsText();
    v.testo = v.sValue;
  } else if (!predefinito.IsNull()) {
    v.testo = predefinito.AsText();
  }
  return v;
}

std::string TestoOpzione(db::Connection& conn, std::string_view sezione, std::string_view voce,
                         std::string_view predefinito) {
  ValoreOpzione v = LeggiOpzione(conn, sezione, voce);
  // The order is the value, then the row's default, then the built-in text. For example, sValue
  // NULL with sDefault '41' gives "41".
  return v.testo ? *v.testo : std::string(predefinito);
}

void clsChiamate::Cache() {
  std::array<std::string, 11> nomi;
  // `nomi[i]` is the label of block i+1, used in the progress events.
  for (int i = 0; i < 11; ++i) nomi[static_cast<size_t>(i)] = TestoAnagrafica(21000 + i);
  sVersioneLingua = TestoAnagrafica(2);

  // This check comes before CacheStart, so a missing connection raises no event at all.
  if (!mb_conn_aperta_ || !conn_) {
    ApplicaRegolaErrore(this, ErroreMotore(kErrNessunaConnessione, "clsChiamate.Cache",
                                           TestoAnagrafica(20501)));
    return;
  }

  // Engine-wide settings; a failure here reaches the caller.
  sNazioneLocale = TestoOpzione(*conn_, "Process", "Nazione", "39");
  sPrefissoInternazionale =
      TestoOpzione(*conn_, "Configurazione", "PrefissoInternazionale", "00");
  {
    ValoreOpzione v = LeggiOpzione(*conn_, "Process", "DisableExtAutoLoad");
    // Only an sValue of exactly "1" turns the flag off. An sDefault of "1" is never read here.
    bInserimentoDerivati = !(v.sValue && *v.sValue == "1");
  }
  ImpostaOemQuillmarsh(bOEM() && NomeOEM("Quillmarsh"));

  try {
    // Extensions, contacts and tallies loaded for costing: the database's
    // lock first, so that a second batch object is refused before it loads
    // anything (Init's single calls write no totals and take none).
    if (!cache_senza_blocco_ && !cache_stopped_) {
      bool anagrafiche = false;
      // Blocks 7, 8 and 9 are the contacts, tallies and extensions. If any of their positions is
      // set, the lock is taken before anything loads.
      for (int blocco : {7, 8, 9}) {
        for (int p : kPosizioni[static_cast<size_t>(blocco - 1)]) {
          anagrafiche = anagrafiche || Posizione(p);
        }
      }
      if (anagrafiche) PrendiBlocco();
    }
    int32_t contatore = 1;
    // `contatore` is the count reported as done, and the name is that of the block about to run.
    // After the calendar, for example, contatore is 2, so evento(2) reports "2/12" with the
    // destinations' label.
    auto evento = [&](int blocco_successivo) {
      int32_t fatti = contatore;
      int32_t totale = kBlocchi;
      std::string nome = nomi[static_cast<size_t>(blocco_successivo - 1)];
      if (listener_ != nullptr) listener_->CacheChange(fatti, totale, nome);
    };
    {
      int32_t totale = kBlocchi;
      if (listener_ != nullptr) listener_->CacheStart(totale);
    }
    evento(1);
    const StatoMemoria prima = LeggiStatoMemoria();

    prefissi_interconn_ = std::make_shared<Collezione<std::string>>();

    // The event table must exist; no cursor is kept open on it, so that no
    // read transaction outlives this call.
    conn_->Query("SELECT * FROM Eventi").reset();

    // Once a block has set `cache_stopped_`, every later block is skipped. The progress events
    // still go on.
    auto attivo = [&](int blocco) {
      if (cache_stopped_) return false;
      const auto& pos = kPosizioni[static_cast<size_t>(blocco - 1)];
      for (int p : pos) {
        if (Posizione(p)) return true;
      }
      return false;
    };

    // This check leaves the calendar out when the load was stopped before it started. Because
    // `contatore` is then not advanced here, every later event reports one fewer done.
    if (!cache_stopped_) {
      auto c = std::make_shared<clsCalendario>();
      c->Connection = conn_.get();
      c->Chiamate = this;
      calendario_ = c;
      // The current call takes the new calendar at its next lookup; carriers
      // kept from an earlier load point at it at once.
      if (mo_chiamata_) mo_chiamata_->CalendarioChiamata = nullptr;
      // These carriers come from an earlier load. Their raw calendar pointer is moved to the new
      // calendar.
      if (carriers_) carriers_->ImpostaCalendario(c.get());
      c->Cache(ctPreload);
      ++contatore;
      evento(2);
    }
    // Positions 10 and 12 turn on block 3 without block 2, so the sites can load without
    // destinations.
    if (attivo(2)) {
      auto c = std::make_shared<clsDestinazioni>();
      c->Connection = conn_.get();
      c->Chiamate = this;
      destinazioni_ = c;
      c->Cache(ctPreload);
    }
    ++contatore;
    evento(3);
    if (attivo(3)) {
      auto c = std::make_shared<clsSiti>();
      c->Connection = conn_.get();
      c->Chiamate = this;
      siti_ = c;
      c->Cache(ctPreload);
    }
    ++contatore;
    evento(4);
    if (attivo(4)) {
      auto c = std::make_shared<clsGruppiDest>();
      c->Connection = conn_.get();
      // The destination groups take whatever `destinazioni_` holds at this point, possibly from an
      // earlier load, or nothing.
      c->Destinazioni = destinazioni_.get();
      c->Chiamate = this;
      gruppi_dest_ = c;
      c->Cache(ctPreload, false);
    }
    ++contatore;
    evento(5);
    if (attivo(5)) {
      auto c = std::make_shared<clsCarriers>();
      c->Connection = conn_.get();
      c->Chiamate = this;
      carriers_ = c;
      c->Cache(ctPreload, false);
    }
    ++contatore;
    evento(6);
    if (attivo(6)) {
      auto c = std::make_shared<clsLcrs>();
      c->Connection = conn_.get();
      c->Chiamate = this;
      lcrs_ = c;
      c->Cache(ctPreload);
    }
    ++contatore;
    evento(7);
    // Contacts and tallies load as ctPerUse, so their rows are read on demand. The other blocks
    // preload.
    if (attivo(7)) {
      auto c = std::make_shared<clsNominativi>();
      c->SetConnection(conn_.get());
      c->SetTipoAggiornamento(tipo_aggiornamento_);
      c->SetChiamate(this);
      nominativi_ = c;
      c->Cache(ctPerUse);
    }
    ++contatore;
    evento(8);
    if (attivo(8)) {
      auto c = std::make_shared<clsSwings>();
      c->SetConnection(conn_.get());
      c->SetTipoAggiornamento(tipo_aggiornamento_);
      c->SetChiamate(this);
      swings_ = c;
      c->Cache(ctPerUse);
    }
    ++contatore;
    evento(9);
    if (attivo(9)) {
      auto c = std::make_shared<clsDerivati>();
      c->SetConnection(conn_.get());
      c->SetTipoAggiornamento(tipo_aggiornamento_);
      c->SetChiamate(this);
      derivati_ = c;
      c->Cache(ctPreload);
    }
    ++contatore;
    evento(10);
    if (attivo(10)) {
      auto c = std::make_shared<clsCommesse>();
      c->SetConnection(conn_.get());
      c->SetChiamate(this);
      commesse_ = c;
      c->Cache(ctPreload);
    }
    ++contatore;
    evento(11);

    // MemoriaPresa subtracts its second state from its first. Here that is before minus after.
    memoria_[0] = MemoriaPresa(prima, LeggiStatoMemoria());
    if (listener_ != nullptr) listener_->CacheDone();
    // This line is reached only when nothing threw. After a caught failure, `cached_` stays false
    // and CacheDone is never sent.
    cached_ = true;
  } catch (const ErroreMotore& e) {
    // With `uso_riproc_` the error goes to the caller. Otherwise it is recorded as
    // "source-description" and stops the load.
    if (uso_riproc_) throw;
    errore_ = e.Source() + "-" + e.Description();
    cache_stopped_ = true;
  } catch (const db::DbError& e) {
    if (uso_riproc_) throw;
    errore_ = std::string("clsChiamate.Cache-") + e.what();
    cache_stopped_ = true;
  }
}

void clsChiamate::UnCache() {
  const StatoMemoria prima = LeggiStatoMemoria();
  RegistroRiga().Inizia();
  // The current call's calendar pointer is cleared before the calendar is released, so that it
  // does not point at freed memory.
  if (mo_chiamata_) mo_chiamata_->CalendarioChiamata = nullptr;
  RilasciaRiferimenti();
  // The arguments are in the reverse order from Cache's, so this is after minus before. `cached_`
  // is left as it was.
  memoria_[1] = MemoriaPresa(LeggiStatoMemoria(), prima);
}

}  // namespace narvos::engine
