// The wizard's own reads and writes of its local recorder's settings file
// `Narvosrec.ini` (the file's layout is shared/recorder_ini.h):
//
// - the code tables of the recorder pages (devices, parities, flow controls)
//   with the texts their lists show;
// - the readers that put a stored site back into the lists of the local
//   recorder pages, each reading one key as the pages always read them (a
//   value cut to 99 characters; a missing key leaves the list as it is);
// - the writers of one site as the wizard installs it: 33 profile-string
//   writes in a fixed order, each writer stopping at its first failed write.
//
// What the wizard writes differs from what recordercfg writes: the `Siti`
// entry's value is the site's code, the section is the code's first four
// characters trimmed and upper-cased, `Xon` and `Xoff` are always "17" and
// "19", the link is always local (`MODEM` "0"), the acquisition continuous,
// and no modem key is written.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/db/values.h"
#include "shared/recorder_ini.h"
#include "wizard/frame/view.h"
#include "wizard/services/texts.h"
#include "wizard/state/wizard_state.h"

namespace narvos::wizard {

// ---------------------------------------------------------------- code tables

// Fills asDispositivi, asParita and asHandshake: the codes of
// shared/recorder_ini.h in row order, with the device names, the parity
// texts 2408 to 2410 and the flow-control texts 2411, "XOn - XOff" and
// "Hardware".
void CaricaTabelleRecorder(WizardState& state, const Texts& texts);

// The row of asDispositivi that the pages treat apart: the call buffer
// "Narvo's Buffer" (HDN40), with the high speeds and a fixed flow control.
inline constexpr int kRigaBufferNarvo = static_cast<int>(recini::Device::kHdn40);

// The code of the row selected in a list of a code table; empty when no row
// is selected.
std::string CodiceSelezionato(std::span<const VoceRecorder> tabella, const View& view,
                              std::string_view lista);

// ---------------------------------------------------------------- readers

// `Com` of section `General`: `cboSeriale` of `rec_pc` selects its first port
// that begins with the value. True when the key is present. `sezione` is not
// used.
bool LeggiCom(const recini::RecorderIni& ini, std::string_view sezione, View& rec_pc);
// `Dispositivo`: `cboDispositivo` selects the row whose code equals the value
// without regard to case. True when a row matched.
bool LeggiDispositivo(const recini::RecorderIni& ini, std::string_view sezione, View& rec_pc,
                      std::span<const VoceRecorder> asDispositivi);
// `Handshake` and `Parita`: `cboHandshake` and `cboParita` of `parametri`,
// as LeggiDispositivo.
bool LeggiHandshake(const recini::RecorderIni& ini, std::string_view sezione, View& parametri,
                    std::span<const VoceRecorder> asHandshake);
bool LeggiParita(const recini::RecorderIni& ini, std::string_view sezione, View& parametri,
                 std::span<const VoceRecorder> asParita);
// `Baud`, `BitDati` and `Stop`: `cboVelocita`, `cboBitDati` and `cboBitStop`
// select their first entry that begins with the value. True when the key is
// present.
bool LeggiBaud(const recini::RecorderIni& ini, std::string_view sezione, View& parametri);
bool LeggiBitDati(const recini::RecorderIni& ini, std::string_view sezione, View& parametri);
bool LeggiStop(const recini::RecorderIni& ini, std::string_view sezione, View& parametri);

// ---------------------------------------------------------------- writers

// The section of a site as the wizard writes it: the first four characters
// of its code, trimmed of blanks and upper-cased ("ab12x" gives "AB12"). An
// empty code gives the empty name.
std::string SezioneRecorder(std::string_view codice_sito);

// Each writer sets its keys in `sezione` of `ini` in order and stops at the
// first write that fails; true when every write succeeded, else `ec` (when
// given) receives the cause.
bool ScriviCom(const recini::RecorderIni& ini, std::string_view sezione, std::string_view porta,
               std::error_code* ec = nullptr);
// The `Siti` entry `sezione` = `codice_sito`, then SitoAbilitato "1" and the
// fixed STimeRead, STimeWrite, MTimeRead, MTimeWrite and FlagCRLF.
bool ScriviSito(const recini::RecorderIni& ini, std::string_view sezione,
                std::string_view codice_sito, std::error_code* ec = nullptr);
bool ScriviDispositivo(const recini::RecorderIni& ini, std::string_view sezione,
                       std::string_view valore, std::error_code* ec = nullptr);
bool ScriviModem(const recini::RecorderIni& ini, std::string_view sezione, std::string_view valore,
                 std::error_code* ec = nullptr);
bool ScriviHandshake(const recini::RecorderIni& ini, std::string_view sezione,
                     std::string_view valore, std::error_code* ec = nullptr);
bool ScriviBaud(const recini::RecorderIni& ini, std::string_view sezione, std::string_view valore,
                std::error_code* ec = nullptr);
bool ScriviBitDati(const recini::RecorderIni& ini, std::string_view sezione,
                   std::string_view valore, std::error_code* ec = nullptr);
bool ScriviParita(const recini::RecorderIni& ini, std::string_view sezione, std::string_view valore,
                  std::error_code* ec = nullptr);
bool ScriviStop(const recini::RecorderIni& ini, std::string_view sezione, std::string_view valore,
                std::error_code* ec = nullptr);
// `Xon` "17" and `Xoff` "19".
bool ScriviXonXoff(const recini::RecorderIni& ini, std::string_view sezione,
                   std::error_code* ec = nullptr);
// Kind 0 (continuous): `Ricorrenza` "0", `Ora` "12.00 " and `oggi` as
// dd/mm/yyyy, `Ogni` "1". Any other kind writes nothing and succeeds.
bool ScriviPianificazione(const recini::RecorderIni& ini, std::string_view sezione, int tipo,
                          Date oggi, std::error_code* ec = nullptr);
// `AggData`, `AggOra`, `EliminaNull`, `CorreggiCR`: "1" for true, "0" for
// false.
bool ScriviOpzioniDati(const recini::RecorderIni& ini, std::string_view sezione, bool agg_data,
                       bool agg_ora, bool elimina_null, bool correggi_cr,
                       std::error_code* ec = nullptr);
// `Dati`, `Dati2`, `Storico` (each the file's name in `cartella`), then `Log`
// of section `General` (the bare name).
bool ScriviFileRecorder(const recini::RecorderIni& ini, std::string_view sezione,
                        const std::filesystem::path& cartella, std::string_view dati,
                        std::string_view dati2, std::string_view storico, std::string_view log,
                        std::error_code* ec = nullptr);
// `Importazione` "3".
bool ScriviImportazione(const recini::RecorderIni& ini, std::string_view sezione,
                        std::error_code* ec = nullptr);
// `FileTimeout`, `SpazioTimeout` and the fixed `TimeoutFineImp`.
bool ScriviTimeout(const recini::RecorderIni& ini, std::string_view sezione,
                   std::string_view file_timeout, std::string_view spazio_timeout,
                   std::error_code* ec = nullptr);
// The fixed `CharToDel` "00".
bool ScriviCharToDel(const recini::RecorderIni& ini, std::string_view sezione,
                     std::error_code* ec = nullptr);

// What the local recorder pages hold for the settings file.
struct ImpostazioniRecorder {
  std::string porta;        // the port chosen on frmRecPc (COM1 ... COM100)
  std::string dispositivo;  // the device's code
  std::string handshake;    // the flow control's code
  std::string baud;
  std::string bit_dati;
  std::string parita;  // the parity's code
  std::string stop;
};

// Writes the local recorder's site into `file` with the writers above, in
// this order: Com, Siti, Dispositivo, MODEM "0", Handshake, Xon/Xoff, Baud,
// BitDati, Parita, Stop, the continuous schedule dated `oggi`, the data
// options (EliminaNull "0" for HDN40 only), the files in the recorder folder
// `cartella` as `parole` names them, Importazione, the time-outs "60" and
// "10", CharToDel. Stops at the first failed write: false, and `ec` (when
// given) receives the cause.
bool ScriviIniRecorder(std::string_view codice_sito, const std::filesystem::path& file,
                       const ImpostazioniRecorder& valori, const FixedWords& parole,
                       const std::filesystem::path& cartella, Date oggi,
                       std::error_code* ec = nullptr);

}  // namespace narvos::wizard
