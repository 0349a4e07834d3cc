#include "diag/pages/pagine.h"

#include "diag/collection/contesto.h"
#include "diag/collection/copie.h"
#include "diag/database/apri_database.h"
#include "diag/mail/spedizione_mail.h"
#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "shared/registry_lib.h"

namespace narvos::diag {

namespace fs = std::filesystem;

namespace {

// Passes the text of `e` through the partner renaming.
void Rinomina(VistaPagina& vista, Elemento e) {
  std::string testo = vista.Testo(e);
  vista.ImpostaTesto(e, SostituisciNomiOEM(testo));
}

// The save dialog's filter as the string table writes it,
// "description|pattern".
void DividiFiltro(const std::string& filtro, RichiestaSalvataggio& r) {
  const size_t bar = filtro.find('|');
  r.descrizione = filtro.substr(0, bar);
  r.modello = bar == std::string::npos ? std::string() : filtro.substr(bar + 1);
}

}  // namespace

// ---------------------------------------------------------------- frmSalvaDati

PaginaSalvaDati::PaginaSalvaDati(VistaSalvaDati& vista, const ServiziPagine& servizi)
    : vista_(vista), servizi_(servizi) {}

void PaginaSalvaDati::Form_Load() {
  mbOccupato_ = false;
  vista_.ImpostaPulsanti();
  vista_.ImpostaTesto(
      Elemento::kLblDescrizione,
      Testo(kTestoDescrizione) + IndirizzoAssistenza(servizi_.cartella_programma, servizi_.testi));
}

void PaginaSalvaDati::Form_Activate() {
  if (mbOccupato_) return;
  vista_.Clessidra(true);
  mbOccupato_ = true;
  for (Elemento e : {Elemento::kCmdMail, Elemento::kCmdCopia, Elemento::kCmdAvanti,
                     Elemento::kCmdIndietro, Elemento::kCmdAnnulla}) {
    vista_.Abilita(e, false);
  }
  if (bOEM()) {
    Rinomina(vista_, Elemento::kPagina);
    Rinomina(vista_, Elemento::kLblDescrizione);
    Rinomina(vista_, Elemento::kLblCommesse);
  }
  vista_.ImpostaTesto(Elemento::kLblCaptionStato, Testo(kTestoCreazioneInCorso));

  AmbienteRaccolta ambiente;
  ambiente.cartella_programma = servizi_.cartella_programma;
  ambiente.testi = servizi_.testi;
  ambiente.programmi = servizi_.programmi;
  ambiente.versioni = servizi_.versioni;
  esito_ = CreaFileDati(ambiente, vista_);

  vista_.Abilita(Elemento::kCmdMail, esito_);
  vista_.Abilita(Elemento::kCmdCopia, esito_);
  vista_.RefreshLista();
  vista_.ImpostaTesto(Elemento::kLblCaptionStato, Testo(kTestoCreazioneTerminata));
  vista_.Abilita(Elemento::kCmdAnnulla, true);
  vista_.ImpostaTesto(Elemento::kCmdAnnulla, Testo(kTestoFine));
  mbOccupato_ = false;
  vista_.Clessidra(false);
  vista_.Ridisegna();
}

void PaginaSalvaDati::Form_Unload() { cmdAnnulla_Click(); }

void PaginaSalvaDati::cmdCopia_Click() {
  if (mbOccupato_ || servizi_.dialogo == nullptr) return;
  vista_.Clessidra(true);
  RichiestaSalvataggio richiesta;
  richiesta.estensione = "cab";
  DividiFiltro(Testo(kTestoFiltroArchivio), richiesta);
  richiesta.cartella = servizi_.cartella_programma;
  richiesta.nome = std::string(kFileArchivio);
  const auto destinazione = servizi_.dialogo->Salva(richiesta);
  std::string errore;
  if (destinazione) {
    // The copy replaces the file chosen, following a link as the user
    // named it (a FIFO or a device is written in place): never the
    // product database.
    const fs::path database = FileDatabase(servizi_.cartella_programma);
    if (!database.empty() && db::WritesOverDatabase(*destinazione, database)) {
      errore = Testo(kTestoSalvataggioSulDatabase) + destinazione->string();
    } else if (std::error_code ec = db::CopyFile(FileArchivio(servizi_.cartella_programma),
                                                 *destinazione, paths::Existing::kFollow)) {
      errore = DescribeError(ec, destinazione->string());
    }
  }
  vista_.Clessidra(false);
  if (!errore.empty() && servizi_.messaggi) {
    servizi_.messaggi->Mostra(Testo(kTestoSalvataggioFallito) + "\r\n" + errore,
                              Testo(kTestoAttenzione), IconaMessaggio::kAttenzione);
  }
}

void PaginaSalvaDati::cmdMail_Click() {
  if (mbOccupato_ || in_spedizione_ || servizi_.programmi == nullptr) return;
  in_spedizione_ = true;
  vista_.Clessidra(true);
  const auto avviso = SpedisciMail(*servizi_.programmi, servizi_.testi, servizi_.cartella_programma,
                                   [this] { vista_.ElaboraEventi(); });
  vista_.Clessidra(false);
  if (avviso && servizi_.messaggi) {
    servizi_.messaggi->Mostra(avviso->testo, avviso->titolo, IconaMessaggio::kInformazione);
  }
  in_spedizione_ = false;
}

void PaginaSalvaDati::cmdIndietro_Click() {
  if (inizio_) inizio_->vista().Mostra();
  vista_.Nascondi();
}

void PaginaSalvaDati::cmdAnnulla_Click() {
  if (inizio_) inizio_->vista().Nascondi();
  vista_.Nascondi();
  if (servizi_.termina) servizi_.termina();
}

void PaginaSalvaDati::cmdFine_Click() { cmdAnnulla_Click(); }

// ---------------------------------------------------------------- frmInizio

PaginaInizio::PaginaInizio(VistaPagina& vista, PaginaSalvaDati& salva_dati,
                           const ServiziPagine& servizi)
    : vista_(vista), salva_dati_(salva_dati), servizi_(servizi) {
  salva_dati_.CollegaInizio(this);
}

void PaginaInizio::Form_Load() {
  salva_dati_.Form_Load();
  vista_.ImpostaPulsanti();
  if (bOEM()) {
    Rinomina(vista_, Elemento::kPagina);
    Rinomina(vista_, Elemento::kLblBenvenuti);
    Rinomina(vista_, Elemento::kLblIstruzione);
  }
}

void PaginaInizio::Form_Activate() { vista_.Fuoco(Elemento::kCmdAvanti); }

void PaginaInizio::Form_Unload() { cmdAnnulla_Click(); }

void PaginaInizio::cmdAvanti_Click() {
  salva_dati_.Mostra();
  vista_.Nascondi();
}

void PaginaInizio::cmdAnnulla_Click() {
  salva_dati_.vista().Nascondi();
  vista_.Nascondi();
  if (servizi_.termina) servizi_.termina();
}

}  // namespace narvos::diag
