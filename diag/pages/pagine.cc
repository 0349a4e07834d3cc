#include "diag/pages/pagine.h"

#include "diag/collection/contesto.h"
#include "diag/collection/copie.h"
#include "diag/database/apri_database.h"
#include "diag/mail/spedizione_mail.h"
#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "platform/file_reader.h"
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

// The page as the collection run sees it: its window, with Annulla enabled
// while the packer runs, and told by the page whether it was pressed.
class VistaDellaPagina : public VistaRaccolta {
 public:
  VistaDellaPagina(VistaSalvaDati& vista, bool& archiviazione, const bool& annullata)
      : vista_(vista), archiviazione_(archiviazione), annullata_(annullata) {}
  void ImpostaStato(const std::string& testo, bool grassetto) override {
    vista_.ImpostaStato(testo, grassetto);
  }
  void AggiungiInfo(const std::string& riga) override { vista_.AggiungiInfo(riga); }
  void RidisegnaInfo() override { vista_.RidisegnaInfo(); }
  void ElaboraEventi() override { vista_.ElaboraEventi(); }
  void Messaggio(const std::string& testo, const std::string& titolo) override {
    vista_.Messaggio(testo, titolo);
  }
  void ArchiviazioneInCorso(bool in_corso) override {
    archiviazione_ = in_corso;
    vista_.Abilita(Elemento::kCmdAnnulla, in_corso && !annullata_);
  }
  bool ArchiviazioneAnnullata() const override { return annullata_; }

 private:
  VistaSalvaDati& vista_;
  bool& archiviazione_;
  const bool& annullata_;
};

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
  ambiente.fermata = servizi_.fermata;
  annullata_ = false;
  VistaDellaPagina vista_raccolta(vista_, archiviazione_, annullata_);
  const EsitoRaccolta esito = CreaFileDati(ambiente, vista_raccolta);
  esito_ = esito.riuscita;
  archivio_ = esito.archivio;
  archiviazione_ = false;

  // Save and Mail offer the archive only when there is one.
  const bool archivio = esito_ && archivio_.has_value();
  vista_.Abilita(Elemento::kCmdMail, archivio);
  vista_.Abilita(Elemento::kCmdCopia, archivio);
  vista_.RefreshLista();
  vista_.ImpostaTesto(Elemento::kLblCaptionStato, Testo(kTestoCreazioneTerminata));
  vista_.Abilita(Elemento::kCmdAnnulla, true);
  vista_.ImpostaTesto(Elemento::kCmdAnnulla, Testo(kTestoFine));
  mbOccupato_ = false;
  vista_.Clessidra(false);
  vista_.Ridisegna();
  // Annulla pressed while the packer ran: the program ends, now that the
  // run has put its files away; so it does once asked to stop.
  if (annullata_ || (servizi_.fermata && servizi_.fermata())) cmdAnnulla_Click();
}

std::error_code PaginaSalvaDati::ArchivioDellaRaccolta() const {
  const fs::path archivio = FileArchivio(servizi_.cartella_programma);
  const paths::FileReader letto(archivio, false);
  if (letto.error()) return letto.error();
  if (!archivio_ || letto.identity() != *archivio_) return paths::WriteRefusal::kReplaced;
  return {};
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
    const fs::path archivio = FileArchivio(servizi_.cartella_programma);
    // The archive read is the file the run made, through the descriptor
    // that checked it, never what its name leads to by then; the copy is
    // no more readable than the archive.
    const paths::FileReader letto(archivio, false);
    if (!database.empty() && db::WritesOverDatabase(*destinazione, database)) {
      errore = Testo(kTestoSalvataggioSulDatabase) + destinazione->string();
    } else if (letto.error()) {
      errore = DescribeError(letto.error(), archivio.string());
    } else if (!archivio_ || letto.identity() != *archivio_) {
      errore = DescribeError(paths::WriteRefusal::kReplaced, archivio.string());
    } else {
      paths::AtomicFileWriter copia(*destinazione, paths::OwnMode(letto.mode()),
                                    paths::Existing::kFollow);
      std::error_code ec = copia.Open();
      if (!ec) ec = paths::CopyInto(letto, copia, 0, letto.size());
      if (!ec) ec = copia.Commit();
      if (ec) errore = DescribeError(ec, destinazione->string());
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
  // The mail program is given the archive's name: only while the name
  // leads to the file the run made.
  if (std::error_code ec = ArchivioDellaRaccolta()) {
    if (servizi_.messaggi) {
      servizi_.messaggi->Mostra(
          Testo(kTestoArchivioSostituito) +
              DescribeError(ec, FileArchivio(servizi_.cartella_programma).string()),
          Testo(kTestoAttenzione), IconaMessaggio::kAttenzione);
    }
    return;
  }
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
  if (mbOccupato_) {
    if (archiviazione_ && !annullata_) {
      annullata_ = true;
      vista_.Abilita(Elemento::kCmdAnnulla, false);
    }
    return;
  }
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
