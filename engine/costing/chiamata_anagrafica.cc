// The directory steps of a call: its extension (department, cost centre,
// name and privacy masking), the called party (phone book and per-number
// tallies), the job code and the per-extension totals and thresholds.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/directory/anagrafica_valori.h"
#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "engine/directory/commesse.h"
#include "engine/directory/contributi.h"
#include "engine/directory/derivati.h"
#include "engine/core/modulo.h"
#include "engine/directory/nominativi.h"
#include "engine/reference/numero.h"
#include "engine/reference/siti.h"
#include "engine/comparison/statistiche.h"
#include "engine/directory/swings.h"
#include "engine/directory/testi_anagrafica.h"

namespace narvos::engine {

namespace {

// Case-insensitive "O" marks an outgoing call; any other value, empty included, counts as incoming
// in CalcNome and is skipped by CalcStatDerivato.
bool Uscente(const std::string& tipo) { return EqualsNoCase(tipo, "O"); }

// Whole minutes of a duration: its seconds rounded to the nearest second,
// then to the nearest minute, halves to even. The same rule adds a call and
// takes it back.
int64_t MinutiInteri(Date durata) {
  // The duration is a fraction of a day, so multiplying by kSecondsPerDay gives seconds: 90 s
  // gives 1.5 minutes and rounds to 2, 150 s gives 2.5 and also rounds to 2.
  double secondi = std::nearbyint(durata.value * kSecondsPerDay);
  // The clamp keeps the minute count small enough that Somma32 can add it without int64 overflow
  // and then saturate.
  constexpr int64_t kOltre = int64_t{1} << 40;  // beyond any 32-bit total
  return std::clamp<int64_t>(RoundHalfEvenInt64(secondi / 60.0), -kOltre, kOltre);
}

// a + b held within the 32-bit range.
int32_t Somma32(int64_t a, int64_t b) {
  constexpr int64_t kOltre = int64_t{1} << 40;  // beyond any 32-bit sum, far from overflow
  // Each operand is first held within plus or minus 2^40, so their sum fits easily in int64 before
  // it is saturated to 32 bits.
  int64_t s = std::clamp<int64_t>(a, -kOltre, kOltre) + std::clamp<int64_t>(b, -kOltre, kOltre);
  // Saturates rather than wraps: INT32_MAX plus 1 stays INT32_MAX, and INT32_MIN minus 1 stays
  // INT32_MIN.
  if (s > INT32_MAX) return INT32_MAX;
  if (s < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(s);
}

// a + b, money held in a row's total (`colonna` of `tabella`, the row
// `pkid`): beyond the range of money the call is refused, naming the total.
Currency SommaDenaro(Currency a, Currency b, std::string_view tabella, std::string_view colonna,
                     int64_t pkid) {
  // Sum gives no value when the result leaves the range of money; FuoriScala then throws, naming
  // the table, the column and the row key pkid.
  const std::optional<Currency> s = Currency::Sum(a, b);
  if (!s) FuoriScala("clsChiamata", tabella, colonna, std::to_string(pkid));
  return *s;
}

// An unexpected lookup failure: without UsoRiproc it is recorded in the
// batch (Errore, CacheStopped); with UsoRiproc the step drops it.
void RegistraErroreRicerca(clsChiamate* batch, const std::string& descrizione) {
  // With no batch there is nowhere to record the failure, so it is dropped as it is under
  // UsoRiproc.
  if (batch == nullptr || batch->UsoRiproc()) return;
  batch->SetErrore(descrizione);
  batch->SetCacheStopped(true);
}

std::string DescrizioneOggettoNonImpostato() { return "Variabile oggetto non impostata"; }

// Whether the run writes changed directory rows at once (utImmediate); any
// other value saves them at the chunk commits and at the end of the run.
bool Immediato(int32_t tipo_aggiornamento) { return tipo_aggiornamento == utImmediate; }

}  // namespace

// ---------------------------------------------------------------- extension

void clsChiamata::IndividuaDerivato(int32_t tcTipoCosto) {
  // The extension is keyed on the site, so the site must be resolved first.
  if (!sito_) IndividuaSito();
  std::shared_ptr<clsSito> sito = sito_;
  // A placeholder ensures derivato_ is never null after this call, since every Calc step reads
  // derivato_->Status directly.
  if (!derivato_) derivato_ = std::make_shared<clsDerivato>();
  // The row's state, reset by the batch, forces a fresh lookup even when the shared object still
  // carries a status from an earlier row; once the state is set, later steps of the row reuse
  // derivato_.
  if (stato_derivato_ == stDaIndividuare) derivato_->Status = stDaIndividuare;
  clsDerivati* lista = chiamate_ != nullptr ? chiamate_->Derivati() : nullptr;
  if (derivato_->Status == stDaIndividuare) {
    if (sito->Status == stDaIndividuare) IndividuaSito();
    if (OemQuillmarsh()) {
      // When OemQuillmarsh() holds, the reference site replaces both the local site and the call's
      // site, so the extension is keyed on it.
      IndividuaSitoRif(sito_);
      if (SitoRif) {
        sito = SitoRif;
        sito_ = SitoRif;
      }
    }
    if (sito->Status == stIndividuato) {
      // The key combines the extension code with the site code, so the same extension number on
      // two sites names two entries.
      const std::string key = ChiaveComposta(s_derivato_, sito->Codice);
      if (lista == nullptr) {
        // Without the list, both states stay stDaIndividuare, so the next step of the row tries
        // the lookup again.
        RegistraErroreRicerca(chiamate_, DescrizioneOggettoNonImpostato());
      } else if (const auto* trovato = lista->Derivati().TrovaCondiviso(key)) {
        // The list's own object replaces the placeholder, so totals and tallies written later land
        // on the shared entry.
        derivato_ = *trovato;
        derivato_->Status = stIndividuato;
        stato_derivato_ = stIndividuato;
      } else {
        derivato_->Status = stNonIndividuato;
        stato_derivato_ = stNonIndividuato;
      }
    } else {
      derivato_->Status = stNonIndividuato;
      stato_derivato_ = stNonIndividuato;
    }
  }
  // Automatic insertion happens only for cost 1, with the site found and bInserimentoDerivati on;
  // a non-null list also means chiamate_ is set.
  if (derivato_->Status == stNonIndividuato && tcTipoCosto == tcCosto1 &&
      sito->Status == stIndividuato && bInserimentoDerivati && lista != nullptr) {
    std::shared_ptr<clsDerivato> nuovo = derivato_;
    // The insert may hand back a different object through nuovo, which then becomes the call's
    // extension.
    if (lista->InserimentoAutomaticoDerivato(s_derivato_, sito->Codice, nuovo)) {
      derivato_ = nuovo;
      derivato_->Status = stIndividuato;
      if (chiamate_->ChunkInCorso() != nullptr) {
        // Inside a chunk the new extension is registered with the row as both new and inserted.
        RegistroRiga().RegistraDerivato(lista, derivato_, /*nuovo=*/true, /*inserito=*/true);
      }
    } else if (chiamate_->ChunkInCorso() != nullptr && UltimoErroreAnagrafica() &&
               (UltimoErroreAnagrafica()->error_class() == db::ErrorClass::kTransient ||
                (lista->Connection() != nullptr && lista->Connection()->TransactionAborted()))) {
      // The insert failed for a while (a lock, the query time-out) or took
      // the chunk's transaction with it: the call is not costed without its
      // extension, it is tried again as a failed save is.
      RegistroRiga().SegnaFallimento();
    }
  }
}

void clsChiamata::CalcReparto() {
  IndividuaSito();
  IndividuaDerivato(tcCosto1);
  // An extension that is not found clears the department rather than keeping the value Load read.
  s_reparto_c_ = derivato_->Status == stIndividuato ? derivato_->Reparto : std::string();
  chiamate_->LasciaPassareEventi();
}

void clsChiamata::CalcCentroDiCosto() {
  IndividuaSito();
  IndividuaDerivato(tcCosto1);
  s_centro_di_costo_c_ =
      derivato_->Status == stIndividuato ? derivato_->CentroDiCosto : std::string();
  chiamate_->LasciaPassareEventi();
}

void clsChiamata::CalcNomeDerivato() {
  IndividuaSito();
  IndividuaDerivato(tcCosto1);
  if (derivato_->Status == stIndividuato) {
    s_nome_derivato_c_ = derivato_->Nome;
    // Masking depends on PrimoProc, which Load sets, and follows the extension's Privacy setting.
    if (primo_proc_) MascheraNumero(s_numero_, derivato_->Privacy);
  } else {
    s_nome_derivato_c_.clear();
  }
  chiamate_->LasciaPassareEventi();
}

// ---------------------------------------------------------------- called party

void clsChiamata::CalcNome() {
  IndividuaSito();
  IndividuaDerivato(tcCosto1);
  IndividuaNumero(tcCosto1);
  // With no usable called number the name is cleared and neither the phone book nor the tallies
  // are touched.
  if (!numero_ || numero_->Status != stIndividuato || numero_->Numero.empty()) {
    s_nome_c_.clear();
    return;
  }
  const std::string n = numero_->Numero;
  const bool uscente = Uscente(s_tipo_);
  // A call costed before, and not marked NoUndo, was already counted, so its old share is taken
  // back first. A total of 5 then goes to 4 and back to 5; a first costing takes 5 to 6.
  const bool togli = !primo_proc_ && !no_undo_;
  // Changes are registered with the row only while a chunk is running.
  const bool registra = chiamate_->ChunkInCorso() != nullptr;

  // Phone book.
  clsNominativi* rubrica = chiamate_->Nominativi();
  // The contact's entry in the collection (held there; nothing below adds
  // to the collection while it is in use).
  const std::shared_ptr<clsNominativo>* voce = nullptr;
  bool preso_ora = false;
  // Without a phone book the error is recorded and the step goes on to the per-number tally, since
  // voce stays null.
  if (rubrica == nullptr) {
    RegistraErroreRicerca(chiamate_, DescrizioneOggettoNonImpostato());
  } else if ((voce = rubrica->Nominativi().TrovaCondiviso(n)) != nullptr) {
    s_nome_c_ = (*voce)->Nome;
  } else {
    s_nome_c_.clear();
    // A miss in the cached collection asks the phone book to search for the contact, then looks it
    // up again; preso_ora records that it was loaded for this call.
    if (rubrica->CercaNominativo(n)) {
      voce = rubrica->Nominativi().TrovaCondiviso(n);
      if (voce != nullptr) {
        s_nome_c_ = (*voce)->Nome;
        preso_ora = true;
      }
    }
  }
  if (voce != nullptr) {
    clsNominativo* contatto = voce->get();
    if (registra) RegistroRiga().RegistraNominativo(rubrica, *voce, preso_ora);
    if (uscente) {
      if (togli) contatto->TotaleSelezioniO = Somma32(contatto->TotaleSelezioniO, -1);
      contatto->TotaleSelezioniO = Somma32(contatto->TotaleSelezioniO, 1);
      // The last-call date only moves forward, so costing an older call does not move it back.
      if (d_data_ > contatto->DataUltimaChiamataO) contatto->DataUltimaChiamataO = d_data_;
      contatto->OraUltimaChiamataO = d_ora_;
    } else {
      if (togli) contatto->TotaleSelezioniI = Somma32(contatto->TotaleSelezioniI, -1);
      contatto->TotaleSelezioniI = Somma32(contatto->TotaleSelezioniI, 1);
      if (d_data_ > contatto->DataUltimaChiamataI) contatto->DataUltimaChiamataI = d_data_;
      contatto->OraUltimaChiamataI = d_ora_;
    }
    // In immediate mode a failed save marks the row as failed. Otherwise the entry is only marked
    // as modified and saved at the chunk commits or at the end of the run.
    if (Immediato(rubrica->TipoAggiornamento())) {
      if (!rubrica->Save(*contatto)) RegistroRiga().SegnaFallimento();
    } else {
      rubrica->SegnaModificato(*voce);
    }
    // A number found in the phone book ends the step; only numbers outside it reach the per-number
    // tally.
    return;
  }

  // Per-number tally.
  if (!derivato_ || derivato_->Status != stIndividuato || !derivato_->Swing) return;
  clsSwings* lista = chiamate_->Swings();
  if (lista == nullptr) {
    RegistraErroreRicerca(chiamate_, DescrizioneOggettoNonImpostato());
    return;
  }
  // The tally collection is created on first use.
  if (lista->Swings() == nullptr) lista->SetSwings(std::make_unique<Collezione<clsSwing>>());
  // The tally's entry in the collection, or a new tally (added at the end).
  const std::shared_ptr<clsSwing>* voce_tally = lista->Swings()->TrovaCondiviso(n);
  bool tally_preso_ora = false;
  if (voce_tally == nullptr && lista->CercaSwing(n)) {
    voce_tally = lista->Swings()->TrovaCondiviso(n);
    tally_preso_ora = voce_tally != nullptr;
  }
  const bool nuovo = voce_tally == nullptr;
  std::shared_ptr<clsSwing> tally_nuovo;
  // A new tally lives only in tally_nuovo, and voce_tally points at it until it is added to the
  // collection at the end.
  if (nuovo) {
    tally_nuovo = std::make_shared<clsSwing>();
    voce_tally = &tally_nuovo;
  }
  const std::shared_ptr<clsSwing>& tally = *voce_tally;
  // The cost is summed before any field changes, so a total beyond the range of money refuses the
  // call with the tally untouched. With 10.00 stored, a previous cost of 4.00 and a new cost of
  // 5.00, the result is 11.00.
  const Currency costo_conversazioni = SommaDenaro(
      !nuovo && togli ? SommaDenaro(tally->CostoConversazioni, -c_costo1_prec_, "Swing",
                                    "cCostoConversazioni", tally->PKId)
                      : tally->CostoConversazioni,
      c_costo1_c_, "Swing", "cCostoConversazioni", tally->PKId);
  // The tally is registered with the row before any of its fields are changed.
  if (registra) RegistroRiga().RegistraSwing(lista, tally, nuovo || tally_preso_ora);
  if (!nuovo && togli) {
    // Taking back the old share subtracts the duration and one call of the call's direction.
    tally->MinutiConversazione = Date(tally->MinutiConversazione.value - d_durata_.value);
    if (uscente) {
      tally->NumeroChiamateO = Somma32(tally->NumeroChiamateO, -1);
    } else {
      tally->NumeroChiamateI = Somma32(tally->NumeroChiamateI, -1);
    }
  }
  tally->CostoConversazioni = costo_conversazioni;
  if (uscente) {
    if (tally->DataUltimaChiamataO < d_data_) tally->DataUltimaChiamataO = d_data_;
    tally->OraUltimaChiamataO = d_ora_;
  } else {
    if (tally->DataUltimaChiamataI < d_data_) tally->DataUltimaChiamataI = d_data_;
    tally->OraUltimaChiamataI = d_ora_;
  }
  tally->Nome.clear();
  tally->Numero = n;
  tally->Sito = s_sito_;
  tally->Status = 1;
  tally->Videotel = true;
  tally->Derivato = s_derivato_;
  tally->MinutiConversazione = Date(tally->MinutiConversazione.value + d_durata_.value);
  if (uscente) {
    // A new tally starts its count at 1 instead of adding to its default.
    tally->NumeroChiamateO = nuovo ? 1 : Somma32(tally->NumeroChiamateO, 1);
  } else {
    tally->NumeroChiamateI = nuovo ? 1 : Somma32(tally->NumeroChiamateI, 1);
  }
  // The new tally is appended under the called number as its key.
  if (nuovo) AggiungiElemento(*lista->Swings(), tally, n, chiamate_);
  if (Immediato(lista->TipoAggiornamento())) {
    if (!lista->Save(*tally)) RegistroRiga().SegnaFallimento();
  } else {
    lista->SegnaModificato(tally);
  }
}

// ---------------------------------------------------------------- job code

void clsChiamata::IndividuaCommessa() {
  if (!Commessa) Commessa = std::make_shared<clsCommessa>();
  // Unlike the extension, the job code has no per-row state, so it is looked up again on every
  // call.
  Commessa->Status = stDaIndividuare;
  if (!sito_ || sito_->Status == stDaIndividuare) IndividuaSito();
  if (!sito_ || sito_->Status != stIndividuato) {
    Commessa->Status = stNonIndividuato;
  } else {
    clsCommesse* lista = chiamate_->Commesse();
    Collezione<clsCommessa>* codici = lista != nullptr ? lista->Commesse() : nullptr;
    // A missing collection records the error and leaves the status at stDaIndividuare.
    // CalcCommessa then keeps the job code Load read, and no message is raised.
    if (codici == nullptr) {
      RegistraErroreRicerca(chiamate_, DescrizioneOggettoNonImpostato());
      return;
    }
    // The key is built from the job code and the site, in the form chosen by bCommesseEstese.
    const std::string key = ChiaveCommessa(s_commessa_, s_sito_, bCommesseEstese);
    if (const auto* trovata = codici->TrovaCondiviso(key)) {
      Commessa = *trovata;
      Commessa->Status = stIndividuato;
    } else {
      Commessa->Status = stNonIndividuato;
    }
  }
  // Only a non-empty job code that was not found is reported, as text 20605 followed by the code,
  // " - " and the site.
  if (Commessa->Status == stNonIndividuato && !s_commessa_.empty()) {
    chiamate_->SegnalaErrore(TestoAnagrafica(20605) + s_commessa_ + " - " + s_sito_);
  }
}

void clsChiamata::CalcCommessa() {
  IndividuaSito();
  IndividuaCommessa();
  if (Commessa->Status == stIndividuato) {
    // A job code that is found replaces the stored code with its description.
    s_commessa_ = Commessa->Descrizione;
    if (primo_proc_) MascheraNumero(s_numero_, Commessa->Privacy);
  }
  chiamate_->LasciaPassareEventi();
}

// ---------------------------------------------------------------- per-extension totals

void clsChiamata::CalcStatDerivato() {
  IndividuaSito();
  IndividuaDerivato(tcCosto1);
  // Totals are kept only for outgoing calls whose extension was found.
  if (derivato_->Status == stIndividuato && Uscente(s_tipo_)) {
    clsDerivato& d = *derivato_;
    clsDerivati* lista = chiamate_->Derivati();
    if (chiamate_->ChunkInCorso() != nullptr && lista != nullptr) {
      RegistroRiga().RegistraDerivato(lista, derivato_, /*nuovo=*/false, /*inserito=*/false);
    }
    // Minutes come from the call's duration rounded by MinutiInteri. The same figure is taken back
    // on a re-costing, so the two cancel out.
    const int64_t minuti = MinutiInteri(d_durata_);
    const bool togli = !primo_proc_ && !no_undo_;
    // The cost total first: beyond the range of money the call is refused
    // before anything of it is counted.
    const Currency tot_costo = SommaDenaro(
        togli ? SommaDenaro(d.TotCosto, -c_costo1_prec_, "Derivati", "cTotCosto", d.PKId)
              : d.TotCosto,
        c_costo1_c_, "Derivati", "cTotCosto", d.PKId);
    // A re-costed call first removes one call and its minutes, so the counts end where they were.
    if (togli) {
      d.TotChiamate = Somma32(d.TotChiamate, -1);
      d.TotMinuti = Somma32(d.TotMinuti, -minuti);
    }
    d.TotChiamate = Somma32(d.TotChiamate, 1);
    d.TotCosto = tot_costo;
    d.TotMinuti = Somma32(d.TotMinuti, minuti);
    // Each exceeded threshold appends its letter to SogliaSuperata once. The check ignores case,
    // and a letter is never removed. For example, with SogliaChiamate at 100, a total of 101 adds
    // 'N'.
    auto segna = [&d](bool superata, char lettera) {
      if (superata && FindNoCase(d.SogliaSuperata, std::string_view(&lettera, 1)) ==
                          std::string_view::npos) {
        d.SogliaSuperata += lettera;
      }
    };
    segna(d.TotChiamate > d.SogliaChiamate, 'N');
    segna(d.TotMinuti > d.SogliaMinuti, 'M');
    segna(d.TotCosto > d.SogliaCosto, 'C');
    // Without the list the totals change in memory but are neither saved nor marked.
    if (lista != nullptr) {
      if (Immediato(lista->TipoAggiornamento())) {
        if (!lista->Save(d)) RegistroRiga().SegnaFallimento();
      } else {
        lista->SegnaModificato(derivato_);
      }
    }
  }
  chiamate_->LasciaPassareEventi();
}

void clsChiamata::CalcStatistiche() {}

std::string clsChiamata::ValoreCampo(std::string_view nomi) const {
  std::string out;
  size_t inizio = 0;
  // Names are split on '/', and each is folded to lower case before it is compared. With site "A1"
  // and type "O", the input "sSito/sTipo/xyz" gives "A1/O/"; an empty input gives "".
  for (bool primo = true;; primo = false) {
    const size_t fine = nomi.find('/', inizio);
    const std::string nome = FoldCase(nomi.substr(inizio, fine == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : fine - inizio));
    // A separator goes before every value but the first, so n names always give n-1 slashes, even
    // for unknown names or empty values.
    if (!primo) out += '/';
    if (nome == "sfasciaoraria_c") out += s_fascia_oraria_c_;
    else if (nome == "scarrier1_c") out += s_carrier1_c_;
    else if (nome == "scarrier2_c") out += s_carrier2_c_;
    else if (nome == "slinea") out += s_linea_;
    else if (nome == "sderivato") out += s_derivato_;
    else if (nome == "ssito") out += s_sito_;
    else if (nome == "snomederivato_c") out += s_nome_derivato_c_;
    else if (nome == "sreparto_c") out += s_reparto_c_;
    else if (nome == "scentrodicosto_c") out += s_centro_di_costo_c_;
    else if (nome == "snazione_c") out += s_nazione_c_;
    else if (nome == "sarea_c") out += s_area_c_;
    else if (nome == "stipo") out += s_tipo_;
    else if (nome == "stipodestinazione_c") out += s_tipo_destinazione_c_;
    else if (nome == "istato") out += std::to_string(i_stato_);
    else if (nome == "sesitochiamata_c") out += s_esito_chiamata_c_;
    else if (nome == "scommessa") out += s_commessa_;
    if (fine == std::string_view::npos) break;
    inizio = fine + 1;
  }
  return out;
}

Date clsChiamata::AggiungiPeriodo(const clsPeriodoRaggr& periodo) const {
  // The period is added to the current date and time, not to the call's date.
  return engine::AggiungiPeriodo(periodo, Now());
}
std::string clsChiamata::ChiavePeriodo(std::string_view tipo) const {
  // The key, start and end of a period all come from the call's date as Load read it.
  return engine::ChiavePeriodo(tipo, d_data_);
}
Date clsChiamata::InizioPeriodo(std::string_view tipo) const {
  return engine::InizioPeriodo(tipo, d_data_);
}
Date clsChiamata::FinePeriodo(std::string_view tipo) const {
  return engine::FinePeriodo(tipo, d_data_);
}

}  // namespace narvos::engine
