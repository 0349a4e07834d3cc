/*
 * Copies each recording site's recorder files into the run's folder, named after the site's code.
 * CopiaFileRegistratori reads the data-file path and code of every `Siti` row and hands each pair
 * to CopiaSito. CopiaSito reports through the Contesto: Stato for the step shown, Errore for a
 * copy that failed. A copy that fails is reported and the site's remaining copies still go ahead.
 */
#include "diag/collection/registratori.h"

#include "diag/collection/copie.h"
#include "platform/causes.h"
#include "platform/paths.h"
#include "shared/recorder_ini.h"

namespace narvos::diag {

namespace fs = std::filesystem;

namespace {

// Passed to RecorderIni::Read as the buffer size for the site's `Storico` value.
constexpr std::size_t kBufferStorico = 250;

// The error_code overload never throws: a missing entry, one that is no regular file or a failed
// stat all give false.
bool FileEsistente(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A data-file path with no folder part returns here, before any name is built. The settings file
// and the log are then looked up in that folder without regard to case.
void CopiaSito(Contesto& c, const std::string& file_dati, const std::string& codice) {
  const PercorsoDati dati = DividiPercorso(file_dati);
  if (!dati.ha_cartella) return;
  const fs::path cartella = RisolviPercorsoDati(dati.cartella, c.programma);
  const std::string sicuro = CodiceSicuro(codice);
  const fs::path copia = c.cartella / ("narvosrec (" + sicuro + ")");

  // The suffix is appended to the whole name, so "narvosrec (A)" gives "narvosrec (A).ini".
  const fs::path copia_ini = copia.string() + ".ini";
  // A non-empty result is the reason the settings file was not copied; it is reported under the
  // copy's name.
  if (const std::string non_copiato = CopiaImpostazioniDaSegnalare(
          paths::ResolveNoCase(cartella, "narvosrec.ini"), copia_ini, c.database);
      !non_copiato.empty()) {
    c.Errore(copia_ini.filename().string(), non_copiato);
  }
  (void)CopiaFile(paths::ResolveNoCase(cartella, "narvosrec.log"), copia.string() + ".log");

  const fs::path sorgente = RisolviPercorsoDati(file_dati, c.programma);
  const fs::path copia_dati = copia.string() + ".txt";
  // A missing data file only changes the status label. The tail copy still runs.
  if (!FileEsistente(sorgente)) c.Stato(c.Testo(kTestoFileDatiMancante));
  fs::path coinvolto;
  // `coinvolto` receives the path an error concerns, and the report names that path.
  if (std::error_code ec =
          CopiaCoda(sorgente, copia_dati, kLimiteCodaRegistratore, true, &coinvolto, c.database)) {
    c.Errore(copia_dati.filename().string(), DescribeError(ec, coinvolto.string()));
  }

  // A `Storico` value is resolved against the recorder folder, not the program folder as the data
  // file is.
  const auto storico =
      recini::RecorderIni::InFolder(cartella).Read(codice, "Storico", kBufferStorico);
  const fs::path file_storico = storico ? RisolviPercorsoDati(*storico, cartella)
                                        : paths::ResolveNoCase(cartella, "storico.txt");
  const fs::path copia_storico = c.cartella / ("storico (" + sicuro + ").txt");
  if (std::error_code ec = CopiaCoda(file_storico, copia_storico, kLimiteCodaRegistratore, true,
                                     &coinvolto, c.database)) {
    c.Errore(copia_storico.filename().string(), DescribeError(ec, coinvolto.string()));
  }
}

}  // namespace

// If the query fails, the step ends before its status is shown. If a row fails to read, the
// remaining sites are skipped, and both errors are reported under the step's text.
void CopiaFileRegistratori(Contesto& c, db::Connection& database) {
  std::unique_ptr<db::Cursor> siti;
  const std::string passo = c.Testo(kTestoRegistratore);
  try {
    siti = database.Query("SELECT sfiledati,scodice FROM  Siti ");
  } catch (const db::DbError& e) {
    c.Errore(passo, DescribeError(e));
    return;
  }
  c.Stato(passo);
  try {
    for (; !siti->Eof(); siti->MoveNext()) {
      CopiaSito(c, siti->Get(0).AsText(), siti->Get(1).AsText());
    }
  } catch (const db::DbError& e) {
    c.Errore(passo, DescribeError(e));
  }
}

}  // namespace narvos::diag
