#include "wizard/startup/startup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <exception>
#include <memory>
#include <optional>

#include "platform/causes.h"
#include "platform/db/db_file_access.h"
#include "platform/db/values.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "shared/main_settings.h"
#include "wizard/launchers/miner_launchers.h"
#include "wizard/miner/import_program.h"
#include "wizard/pages/frm_inizio.h"
#include "wizard/save/file_transaction.h"
#include "wizard/save/final_save.h"
#include "wizard/util/instance_lock.h"
#include "wizard/util/utilities.h"
#include "wizard/util/wizard_log.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kImpostazioniMancanti = 20501;
constexpr int kClientNonAmmesso = 20502;
constexpr int kDatabaseMancante = 20503;
constexpr int kConnessioneImpossibile = 20504;
constexpr int kAperturaFallita = 20505;
constexpr int kReinstallare = 20511;
constexpr int kPiuSiti = 20535;
constexpr int kPrefissiMancante = 20536;
constexpr int kLire = 24001;
constexpr int kAltraWizard = 20549;  // "Un'altra wizardcfg è in esecuzione sulla cartella %1. ..."
constexpr int kBloccoImpossibile = 20550;  // "Impossibile avviare la wizardcfg: la cartella %1 ..."
constexpr int kCartellaInutilizzabile = 20580;  // "... la cartella %1 non si può usare: %2"
constexpr int kChiaveDbForImp = 20581;          // "... dalla chiave DbForImp ... del file %1."
constexpr int kChiaveVersioneDB = 20582;        // "La chiave VersioneDB ... del file %1 ..."

constexpr std::string_view kPrefissi = "Prefissi.mdb";

// The start-up of one run: the steps in their order.
class Avvio {
 public:
  Avvio(Navigator& navigator, std::span<const std::string> argomenti)
      : nav_(navigator),
        w_(navigator.context()),
        s_(w_.state),
        sv_(w_.services),
        argomenti_(argomenti) {}

  EsitoAvvio Main() {
    s_.colForm.emplace();
    FrmInizio& inizio = nav_.Form<FrmInizio>();
    nav_.Show(inizio);
    inizio.view().Enable("cmdAnnulla", false);
    inizio.view().Enable("cmdAvanti", false);

    // A second wizard on the same folders ends here, before it reads or
    // changes anything.
    const std::string lavoro = CartellaDiLavoro();
    if (std::optional<std::string> rifiuto = BloccaCartelle(lavoro)) {
      return Rifiuta(std::move(*rifiuto), MessageIcon::kCritical, kTitoloAttenzione);
    }

    ImportProgram miner(w_.program_folder, sv_);
    pid_t finestra = 0;
    s_.vMinerAperto = miner.TrovaFinestraMiner(finestra);
    miner.ChiudiMiner(finestra);

    s_.bArgomentoUno = !argomenti_.empty() && argomenti_.front().starts_with('1');

    sv_.application.SetPointer(PointerShape::kHourglass);
    sv_.application.ProcessPendingEvents();

    CaricaParoleFisse(s_.parole, sv_.texts);

    s_.sIniPrincipale = main_settings::FileIn(w_.program_folder).string();
    s_.bSoloRecorder = false;
    // A save killed part way may have left the settings file aside: it is put
    // back from the save's record first, since the recovery opens the
    // database it names.
    if (!TrovaFile(s_.sIniPrincipale)) RimettiFileDaParte(lavoro, s_.sIniPrincipale);
    if (!TrovaFile(s_.sIniPrincipale)) {
      return Rifiuta(sv_.texts.Load(kImpostazioniMancanti), MessageIcon::kCritical,
                     kTitoloAttenzione);
    }
    // Read once, where the file now is: every key of the start comes from
    // this read.
    const ini::IniSnapshot impostazioni = main_settings::Load(w_.program_folder);
    const auto Leggi = [&impostazioni](std::string_view key, std::string_view default_value) {
      return impostazioni.Read(main_settings::kSection, key, default_value, kBufferImpostazioni);
    };
    // A file that is there but cannot be read (past a settings file's size,
    // no right to read it) would read as one without keys: it is named
    // with the cause instead of the refusal its defaults would bring.
    if (std::string illeggibile = main_settings::FileNonLeggibile(impostazioni);
        !illeggibile.empty()) {
      return Rifiuta(std::move(illeggibile), MessageIcon::kCritical, kTitoloAttenzione);
    }

    const std::string client = Leggi(main_settings::kClient, kNonTrovato);
    if (!ClientAmmesso(client)) {
      return Rifiuta(sv_.texts.Load(kClientNonAmmesso), MessageIcon::kInformation,
                     kTitoloAttenzione);
    }

    s_.sWorkDir = lavoro;

    s_.iVersioneDB = TipoVersioneDB(Leggi(main_settings::kVersioneDB, kNonTrovato));
    std::string sDSN, sLoginID, sPwdID, sDbForImp;
    if (s_.iVersioneDB == kDatabaseSqlServer) {
      sDSN = Leggi(main_settings::kDSNNarvos, kNonTrovato);
      sLoginID = Leggi(main_settings::kLoginID, "");
      sPwdID = Leggi(main_settings::kPwdID, "");
    } else {
      sDbForImp = Leggi("dbforimp", kNonTrovato);
    }

    if (s_.iVersioneDB == kDatabaseSqlServer && !TrovaFonteDati(sDSN)) {
      RecuperaSalvataggioInterrotto();
      sv_.Notify(sv_.texts.Load(kConnessioneImpossibile) + "\n" +
                     JoinCause(SqlstateCause("IM002"), sDSN, ""),
                 MessageIcon::kCritical, kTitoloAttenzione);
      sv_.application.SetPointer(PointerShape::kDefault);
      s_.cnPrincipale.reset();
      inizio.view().Enable("cmdAnnulla", true);
      return EsitoAvvio::kSenzaDatabase;
    }

    if (!Apri(sDbForImp, sDSN, sLoginID, sPwdID)) return EsitoAvvio::kTerminato;
    // A save killed part way is finished or undone from its record, before
    // anything reads what it wrote.
    RecuperaSalvataggioInterrotto();

    // From here a failing step is skipped, and a failing test carries out
    // the step it guards.
    LeggiValuta();
    if (ContaSiti()) {
      return Rifiuta(sv_.texts.Load(kPiuSiti), MessageIcon::kCritical, 0);
    }
    if (!TrovaFile((w_.program_folder / kPrefissi).string())) {
      return Rifiuta(sv_.texts.Load(kPrefissiMancante), MessageIcon::kCritical, 0);
    }

    s_.colForm.emplace();
    inizio.view().Enable("cmdAnnulla", true);
    inizio.view().Enable("cmdAvanti", true);
    sv_.application.SetPointer(PointerShape::kDefault);
    return EsitoAvvio::kPronto;
  }

 private:
  // The work folder: `WorkDir`, else the program folder. Without the
  // settings file, a save killed part way may have kept it aside: the work
  // folder it names, where that save's record is.
  std::string CartellaDiLavoro() const {
    const fs::path ini = main_settings::FileIn(w_.program_folder);
    const auto lavoro_di = [this](const fs::path& impostazioni) {
      const std::string work_dir =
          LeggiImpostazione(impostazioni, main_settings::kWorkDir, kNonTrovato);
      return work_dir == kNonTrovato ? w_.program_folder.string() : work_dir;
    };
    if (!TrovaFile(ini.string())) {
      if (std::optional<fs::path> lavoro = CartellaDelFileDaParte(ini, lavoro_di)) {
        return lavoro->string();
      }
    }
    return lavoro_di(ini);
  }

  // The program folder and the work folder `work_dir` locked for this
  // wizard's life; the text of the refusal when one cannot be: another
  // wizard holds it (20549), or why it cannot be locked (20550). A work
  // folder that is not there has nothing to lock.
  std::optional<std::string> BloccaCartelle(const std::string& work_dir) {
    auto blocco = std::make_shared<BloccoIstanza>();
    std::vector<fs::path> cartelle = {w_.program_folder};
    const fs::path lavoro = paths::ResolvePathNoCase(work_dir);
    std::error_code ec;
    if (fs::is_directory(lavoro, ec)) cartelle.push_back(lavoro);
    for (const fs::path& cartella : cartelle) {
      const std::optional<BloccoIstanza::Rifiuto> r = blocco->Blocca(cartella);
      if (!r) continue;
      if (r->occupata) return Componi(sv_.texts, kAltraWizard, {cartella.string()});
      // A folder that is not there (or no folder) is said to be so, not
      // that it cannot be reserved.
      struct stat st;
      const int errore = stat(cartella.c_str(), &st) != 0 ? errno
                         : S_ISDIR(st.st_mode)            ? 0
                                                          : ENOTDIR;
      if (errore != 0) {
        return Componi(sv_.texts, kCartellaInutilizzabile,
                       {cartella.string(),
                        DescribeError(std::error_code(errore, std::generic_category()),
                                      FullPathName(cartella.string()))});
      }
      return Componi(sv_.texts, kBloccoImpossibile,
                     {cartella.string(),
                      DescribeError(r->errore, (cartella / std::string(kFileBlocco)).string())});
    }
    s_.bloccoIstanza = std::move(blocco);
    return std::nullopt;
  }

  // A final save killed part way left its record: the save is finished or
  // undone from it, and the administrator told once. Without the product
  // database (not opened) a record whose commit it must tell of stays, and
  // start-up says so.
  void RecuperaSalvataggioInterrotto() {
    const EsitoRecupero recupero = RecuperaSalvataggio(
        s_.sWorkDir, [this]() -> db::Connection* { return s_.cnPrincipale.get(); });
    if (recupero.stato == EsitoRecupero::Stato::kNessuno) return;
    const std::string testo = MessaggioRecupero(recupero, sv_.texts);
    ScriviLog(w_.program_folder, CausaSuUnaRiga(testo));
    // A warning unless the save was finished or undone whole.
    const bool avviso = (recupero.stato != EsitoRecupero::Stato::kCompletato &&
                         recupero.stato != EsitoRecupero::Stato::kAnnullato) ||
                        !recupero.non_completati.empty() ||
                        !recupero.non_ripristinati.configurazione.empty() ||
                        !recupero.non_ripristinati.riserva.empty();
    sv_.Notify(testo, avviso ? MessageIcon::kExclamation : MessageIcon::kInformation,
               kTitoloAttenzione);
  }

  // The settings file by its full path, as a message names it.
  std::string FileImpostazioni() const { return FullPathName(s_.sIniPrincipale); }

  EsitoAvvio Rifiuta(std::string text, MessageIcon icon, int title) {
    sv_.Notify(std::move(text), icon, title);
    sv_.application.End(kStatoRifiuto);
    return EsitoAvvio::kTerminato;
  }

  // Whether `file` is there but may not be written where it lies (the
  // file itself or the files SQLite keeps beside it).
  static bool SoloLettura(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) &&
           db::CheckFileWritable(file).outcome != db::FileWrite::kAllowed;
  }

  // Opens cnPrincipale. On failure shows the refusal, drops the connection
  // and ends the program.
  bool Apri(const std::string& sDbForImp, const std::string& sDSN, const std::string& sLoginID,
            const std::string& sPwdID) {
    const bool access = s_.iVersioneDB == kDatabaseAccess;
    const std::string testo =
        access ? db::AccessConnectionText(
                     main_settings::AccessDatabase(w_.program_folder, sDbForImp).string())
               : db::DsnConnectionText(sDSN, sLoginID, sPwdID);
    db::OpenOptions opzioni;
    opzioni.wal = true;
    opzioni.query_timeout_seconds = 0;
    std::optional<Message> rifiuto;
    try {
      s_.cnPrincipale = db::Open(testo, opzioni);
      s_.sConnessionePrincipale = testo;
      s_.opzioniConnessionePrincipale = opzioni;
      return true;
    } catch (const db::DbError& e) {
      const fs::path file = main_settings::AccessDatabase(w_.program_folder, sDbForImp);
      if (access && e.code() == db::ErrorCode::kFileNotFound && SoloLettura(file)) {
        // SQLite cannot open a file there that it may not write beside (a
        // read-only file system): the same refusal as a folder that its
        // mode makes read-only.
        rifiuto = Message{sv_.texts.Load(kAperturaFallita) + " " +
                              JoinCause(SqliteCause(SQLITE_READONLY_DIRECTORY),
                                        FullPathName(file.string()), e.driver_text()),
                          MessageIcon::kExclamation, sv_.texts.Load(kTitoloAttenzione)};
      } else if (access && e.code() == db::ErrorCode::kFileNotFound) {
        // The Part's text, then the file by its full path and the key that
        // names it.
        rifiuto = Message{sv_.texts.Load(kDatabaseMancante) + sDbForImp + "'. " +
                              sv_.texts.Load(kReinstallare) + "\n" + DescribeError(e) + "\n" +
                              Componi(sv_.texts, kChiaveDbForImp, {FileImpostazioni()}),
                          MessageIcon::kCritical, ""};
      } else if (!access && !e.sqlstate().empty()) {
        // The Part's text, then why: the server's refusal (a password it
        // refused, a database it does not hold), or a VersioneDB that names
        // no kind, which left the wizard with no data source to open.
        std::string perche = s_.iVersioneDB == kDatabaseAltro
                                 ? Componi(sv_.texts, kChiaveVersioneDB, {FileImpostazioni()})
                                 : DescribeError(e);
        rifiuto = Message{sv_.texts.Load(kConnessioneImpossibile) + "\n" + perche,
                          MessageIcon::kCritical, ""};
      } else {
        rifiuto = Message{sv_.texts.Load(kAperturaFallita) + " " + DescribeError(e),
                          MessageIcon::kExclamation, sv_.texts.Load(kTitoloAttenzione)};
      }
    } catch (const std::exception& e) {
      rifiuto = Message{sv_.texts.Load(kAperturaFallita) + " " + DescribeError(e),
                        MessageIcon::kExclamation, sv_.texts.Load(kTitoloAttenzione)};
    }
    RecuperaSalvataggioInterrotto();
    sv_.messages.Show(*rifiuto);
    s_.cnPrincipale.reset();
    sv_.application.SetPointer(PointerShape::kDefault);
    sv_.application.End(kStatoRifiuto);
    return false;
  }

  void LeggiValuta() {
    std::unique_ptr<db::KeySet> valuta;
    try {
      valuta = s_.cnPrincipale->OpenKeySet(
          "SELECT sValue FROM Opzioni WHERE sSection = 'Configurazione' And sEntry = 'Valuta'", {});
    } catch (const std::exception&) {
    }
    bool vuoto = true;  // a failing test carries out the step it guards
    try {
      if (valuta) vuoto = valuta->Eof();
    } catch (const std::exception&) {
    }
    if (vuoto) {
      s_.sValuta = sv_.texts.Load(kLire);
      return;
    }
    try {
      s_.sValuta = valuta->Get("sValue").AsText();
    } catch (const std::exception&) {
    }
  }

  // Counts the sites; true when start-up must refuse (more than one site, or
  // a count that failed).
  bool ContaSiti() {
    std::optional<int64_t> conteggio;
    try {
      if (auto n = s_.cnPrincipale->QueryScalar("SELECT count(*) FROM Siti")) {
        conteggio = n->AsInt();
      }
    } catch (const std::exception&) {
    }
    if (!conteggio) return true;
    s_.vSenzaSiti = *conteggio == 0;
    return *conteggio > 1;
  }

  Navigator& nav_;
  Context& w_;
  WizardState& s_;
  const Services& sv_;
  std::span<const std::string> argomenti_;
};

}  // namespace

std::string LeggiImpostazione(const fs::path& ini, std::string_view key,
                              std::string_view default_value) {
  return ini::IniFile(ini).Read(main_settings::kSection, key, default_value, kBufferImpostazioni);
}

bool ClientAmmesso(std::string_view client) {
  const std::string primi = UpperCase(Utf8Left(client, 2));
  return primi == "NO" || primi == "SI";
}

int TipoVersioneDB(std::string_view versione) {
  const std::string v = UpperCase(versione);
  if (v == main_settings::kAccess) return kDatabaseAccess;
  if (v == main_settings::kSqlServer) return kDatabaseSqlServer;
  return kDatabaseAltro;
}

bool TrovaFonteDati(std::string_view sDSN) {
  if (sDSN.empty()) return false;
  bool trovato = false;
  try {
    for (const db::DataSourceInfo& fonte : db::ListDataSources()) {
      if (!fonte.name.empty() && EqualsNoCase(fonte.name, sDSN)) trovato = true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return trovato;
}

void CaricaParoleFisse(FixedWords& p, const Texts& t) {
  p.sNomeConfigurazione = t.Load(23001);
  p.sNomeRecorder = t.Load(23003);
  p.sIniRecorder = t.Load(23004);
  p.sDirRecorder = t.Load(23005);
  p.sFileDatiRecorder = t.Load(23006);
  p.sFileRemoto = t.Load(23007);
  p.sFileStorico = t.Load(23008);
  p.sLogRecorder = t.Load(23009);
  p.sTipoDistrettuali = t.Load(23010);
  p.sTipoLocali = t.Load(23011);
  p.sTipoNazionali = t.Load(23012);
  p.sTipoAdiacenti = t.Load(23013);
  p.sTipoRegionali = t.Load(23014);
  p.sLineaTutte = t.Load(23015);
  p.sImportazioneOraria = t.Load(23016);
}

EsitoAvvio Main(Navigator& navigator, std::span<const std::string> argomenti) {
  return Avvio(navigator, argomenti).Main();
}

}  // namespace narvos::wizard
