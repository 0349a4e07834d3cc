#include "wizard/detection/driver_detection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/db/values.h"
#include "shared/registry_lib.h"
#include "wizard/detection/miner_protocol.h"
#include "wizard/miner/import_program.h"
#include "wizard/util/wizard_log.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr int kTentativi = 120;  // attempts at the data file and at `VMiner`
constexpr int64_t kPausaTentativoMs = 500;
constexpr int kControlliRapporto = 100;  // checks for each report
constexpr int64_t kPausaControlloMs = 100;

constexpr size_t kBufferDriverPredefinito = 150;
constexpr size_t kBufferWorkDir = 500;

constexpr std::string_view kIniPrincipale = "Narvos2000.ini";
constexpr std::string_view kEstensioneDriver = ".drv";
constexpr std::string_view kModelloDriver = "*.drv";

constexpr std::string_view kErroreCreazione =
    "Errore nella creazione della mailslot - LastError = ";
constexpr std::string_view kFine = "TrovaDriver - FINE";
constexpr std::string_view kErroreDriver =
    "Errore nella scrittura sulla mailslot del nome del driver - LastError = ";
constexpr std::string_view kErroreComandoFine =
    "Errors nella scrittura sullamailslot del comando 'fine' - LastError = ";

std::error_code Errno(int e) { return std::error_code(e, std::generic_category()); }

std::error_code ApriEMisura(const fs::path& file, std::uintmax_t* size) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // wizard.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Errno(errno);
  struct stat st;
  const bool ok = fstat(fd, &st) == 0;
  const int e = errno;
  close(fd);
  if (!ok) return Errno(e);
  *size = S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return {};
}

// `DefaultDrv` of the OEM key when it is a text that fits 150 characters
// with its terminating null; empty otherwise.
std::string DriverPredefinito() {
  try {
    reg::RawValue raw;
    if (reg::KeyStore::FromEnvironment().QueryValue(
            kChiaveOEM, "DefaultDrv", kBufferDriverPredefinito, &raw) != reg::Status::kOk) {
      return {};
    }
    if (raw.type != reg::ValueType::kSz && raw.type != reg::ValueType::kExpandSz) return {};
    return raw.data.substr(0, raw.data.find('\0'));
  } catch (const std::exception&) {
    return {};
  }
}

// The `driver` folder of the work folder; none when the settings name no
// work folder.
std::optional<fs::path> CartellaDriver(const fs::path& program_folder) {
  const ini::IniFile settings(paths::ResolveNoCase(program_folder, kIniPrincipale));
  const std::optional<std::string> work_dir = settings.Find("Configurazione", "WorkDir");
  if (!work_dir || work_dir->empty()) return std::nullopt;
  return paths::ResolvePathNoCase(fs::path(Utf8Left(*work_dir, kBufferWorkDir)) / "driver");
}

// The `*.drv` files of `cartella`, in the order of the sorted listing.
std::vector<std::string> FileDriver(const fs::path& cartella) {
  std::vector<std::string> nomi;
  for (paths::DirEntry& e : paths::ListMatching(cartella, kModelloDriver)) {
    if (e.is_regular) nomi.push_back(std::move(e.name));
  }
  return nomi;
}

}  // namespace

RilevamentoDriver::RilevamentoDriver(fs::path program_folder, Services services,
                                     mailslot::Mailslots& mailslots)
    : program_folder_(std::move(program_folder)),
      services_(services),
      mailslots_(mailslots),
      apri_(ApriEMisura) {}

void RilevamentoDriver::TrovaDriver(std::string_view file_dati, std::string& driver,
                                    FinestraRicerca& finestra, BarraProgresso* barra) {
  driver.clear();
  try {
    Rileva(file_dati, driver, finestra, barra);
  } catch (const std::exception&) {
    driver.clear();  // any failure means no driver found
  }
}

void RilevamentoDriver::Rileva(std::string_view file_dati, std::string& driver,
                               FinestraRicerca& finestra, BarraProgresso* barra) {
  const std::string predefinito = DriverPredefinito();
  const std::optional<fs::path> cartella = CartellaDriver(program_folder_);
  if (!cartella) return;

  if (barra != nullptr) barra->ImpostaMassimo(static_cast<int>(FileDriver(*cartella).size()) + 1);

  std::error_code ec;
  const fs::path dati = paths::ResolvePathNoCase(fs::path(file_dati));
  if (file_dati.empty() || !fs::is_regular_file(dati, ec)) return;
  if (!FileDatiLeggibile(dati)) return;

  std::unique_ptr<mailslot::MailslotReader> slot_wizard;
  if (const std::error_code errore = mailslots_.Create(
          kMailslotWizard, std::chrono::milliseconds(kTimeoutLetturaMs), &slot_wizard)) {
    Log(kErroreCreazione, errore);
    ScriviLog(program_folder_, kFine);
    return;
  }

  // The candidates in the order they are tried: the default driver (whether
  // or not its file exists) and then the whole listing, or the listing alone.
  std::vector<std::string> candidati;
  if (!predefinito.empty()) {
    candidati.push_back(
        paths::ResolveNoCase(*cartella, predefinito + std::string(kEstensioneDriver))
            .lexically_relative(*cartella)
            .string());
  }
  for (std::string& nome : FileDriver(*cartella)) candidati.push_back(std::move(nome));

  // With no candidate nothing is started, yet the import program's mailslot
  // is still awaited and, when it opens, told "fine".
  if (!candidati.empty()) {
    // A program that cannot be started never opens its mailslot: the wait
    // below runs out and ends the detection.
    const std::vector<std::string> argomenti =
        ArgomentiRilevamento(dati.string(), (*cartella / candidati.front()).string());
    pid_t pid = 0;
    services_.processes.Start(PercorsoMiner(program_folder_), argomenti, &pid);
  }

  std::unique_ptr<mailslot::MailslotWriter> slot_miner;
  for (int tentativo = 0; tentativo < kTentativi; ++tentativo) {
    if (!mailslots_.Open(kMailslotMiner, &slot_miner)) break;
    slot_miner.reset();
    services_.clock.Wait(kPausaTentativoMs);
  }
  if (slot_miner == nullptr) return;

  finestra.PortaInPrimoPiano();
  finestra.Ridisegna();
  if (!candidati.empty()) {
    driver = ProvaCandidati(*cartella, candidati, *slot_wizard, *slot_miner, finestra, barra);
  }

  std::string record;
  std::error_code errore = RecordComando(kComandoFine, &record);
  if (errore || !ScriviMailslot(record, *slot_miner, &errore)) Log(kErroreComandoFine, errore);
}

std::string RilevamentoDriver::ProvaCandidati(const fs::path& cartella,
                                              const std::vector<std::string>& candidati,
                                              mailslot::MailslotReader& slot_wizard,
                                              mailslot::MailslotWriter& slot_miner,
                                              FinestraRicerca& finestra, BarraProgresso* barra) {
  std::string scelto;
  int64_t miglior_punteggio = 0;
  int32_t miglior_terzo = 0;
  for (size_t candidato = 0;;) {
    finestra.ElaboraEventi();
    // The drivers sent by command so far: every candidate up to this one but
    // the first, which went on the command line.
    if (barra != nullptr) barra->ImpostaValore(static_cast<int>(candidato));

    std::string testo;
    if (AttendiRapporto(slot_wizard, &testo)) break;  // silence or a failed read
    const Rapporto rapporto = LeggiRapporto(testo);
    const int64_t punteggio = rapporto.Punteggio();
    if (punteggio > miglior_punteggio ||
        (punteggio == miglior_punteggio && rapporto.c < miglior_terzo)) {
      scelto = (cartella / candidati[candidato]).string();
      miglior_punteggio = punteggio;
      miglior_terzo = rapporto.c;
    }

    if (++candidato == candidati.size()) break;
    std::string record;
    std::error_code errore = RecordComando(
        std::string(kComandoDriver) + (cartella / candidati[candidato]).string(), &record);
    if (errore || !ScriviMailslot(record, slot_miner, &errore)) Log(kErroreDriver, errore);
  }
  return scelto;
}

bool RilevamentoDriver::FileDatiLeggibile(const fs::path& file) {
  std::uintmax_t size = 0;
  for (int tentativo = 0; tentativo < kTentativi; ++tentativo) {
    if (!apri_(file, &size)) return size > 0;
    services_.clock.Wait(kPausaTentativoMs);
  }
  return false;
}

std::error_code RilevamentoDriver::AttendiRapporto(mailslot::MailslotReader& slot,
                                                   std::string* rapporto) {
  for (int controllo = 0; controllo < kControlliRapporto; ++controllo) {
    mailslot::MailslotInfo info;
    if (const std::error_code ec = slot.Info(&info)) return ec;
    if (info.message_count > 0) return slot.Read(kDimensioneRecord, rapporto);
    services_.clock.Wait(kPausaControlloMs);
  }
  return Errno(ETIMEDOUT);
}

void RilevamentoDriver::Log(std::string_view testo, const std::error_code& errore) {
  ScriviLog(program_folder_, std::string(testo) + std::to_string(errore.value()));
}

}  // namespace narvos::wizard
