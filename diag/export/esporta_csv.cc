#include "diag/export/esporta_csv.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "diag/database/apri_database.h"
#include "diag/database/dump.h"
#include "diag/export/esporta_utenti.h"
#include "diag_lib_strings.h"
#include "platform/causes.h"
#include "platform/cp1252.h"
#include "platform/db/db_file_access.h"
#include "platform/db/jet/jet_selection.h"
#include "platform/db/values.h"
#include "platform/paths.h"
#include "shared/main_settings.h"

namespace narvos::diag {

namespace {

constexpr int kErroreConfigurazione = 106;
constexpr int kErroreApertura = 107;
constexpr int kNessunaQuery = 901;
constexpr int kQueryRifiutata = 902;
constexpr int kColonnaMancante = 903;
constexpr int kScritturaFallita = 904;
constexpr int kUscitaSulDatabase = 905;
constexpr int kCartellaNonScrivibile = 906;
constexpr int kChiaveMancante = 907;
constexpr int kFileMancante = 908;
constexpr int kVersioneSconosciuta = 909;
constexpr int kSuperutente = 910;
constexpr int kDatabaseNonIndicato = 911;
constexpr int kDatabaseVuoto = 912;

std::string Testo(int id) { return strings::DiagLibStringTable().LoadResString(id); }

// String `id` with `nome` in place of its "%1".
std::string TestoCon(int id, std::string_view nome) {
  std::string testo = Testo(id);
  if (const std::size_t at = testo.find("%1"); at != std::string::npos) testo.replace(at, 2, nome);
  return testo;
}

EsitoEsportazione Fallita(std::string errore) { return {false, std::move(errore)}; }

// Why reading the database failed: the data layer's text, unless the folder
// refuses the files SQLite keeps beside a database in WAL mode, which even a
// read must create ("attempt to write a readonly database"): then that the
// folder must be writable.
std::string CausaLettura(const std::filesystem::path& database, const std::string& errore) {
  if (database.empty()) return errore;
  const db::FileWriteCheck check = db::CheckFileWritable(database);
  if (check.outcome != db::FileWrite::kJournalRefused) return errore;
  return TestoCon(kCartellaNonScrivibile, database.parent_path().string()) + " (" + check.cause +
         "; " + errore + ")";
}

// What the settings lack when they give no `VersioneDB`: the key, or the
// whole file, named by its path.
std::string ImpostazioneMancante(const std::filesystem::path& program_folder) {
  const std::filesystem::path file = main_settings::FileIn(program_folder);
  std::error_code ec;
  return TestoCon(std::filesystem::exists(file, ec) ? kChiaveMancante : kFileMancante,
                  FullPathName(file.string()));
}

// A write to the output file that failed; stops the export at once.
struct ScritturaFallita {
  std::error_code ec;
};

std::error_code Errno(int e = errno) { return std::error_code(e, std::generic_category()); }

// Where the export writes. A descriptor of this program that `FILEOUT`
// names (/dev/stdout, /dev/fd/N, paths::DescriptorNamed) is written
// through, where it stands and as it writes: a file redirected with ">>"
// keeps its lines and gets the export after them, one with ">" gets it
// after what the shell's other commands wrote, in their order. Any other
// name is written beside and renamed over when whole
// (paths::AtomicFileWriter: a FIFO or a terminal in place).
class Uscita {
 public:
  explicit Uscita(const std::filesystem::path& file) : descrittore_(paths::DescriptorNamed(file)) {
    if (!descrittore_) file_.emplace(file);
  }

  std::error_code Open() {
    if (file_) return file_->Open();
    const int flags = fcntl(*descrittore_, F_GETFL);
    if (flags < 0) return failed_ = Errno();
    if ((flags & O_ACCMODE) == O_RDONLY) return failed_ = Errno(EBADF);
    struct stat st;
    if (fstat(*descrittore_, &st) == 0 && S_ISDIR(st.st_mode)) {
      return failed_ = paths::WriteRefusal::kDirectory;
    }
    return {};
  }

  std::error_code Write(std::string_view data) {
    if (file_) return file_->Write(data);
    if (failed_) return failed_;
    constexpr size_t kBuffer = 1 << 16;
    buffer_.append(data);
    if (buffer_.size() >= kBuffer) return Flush();
    return {};
  }

  std::error_code Commit() {
    if (file_) return file_->Commit();
    if (failed_) return failed_;
    return Flush();
  }

 private:
  // Everything buffered, in as many writes as the descriptor takes; one
  // that does not wait (a pipe opened so) is waited on until it takes more.
  std::error_code Flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
      const ssize_t n = write(*descrittore_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd p{*descrittore_, POLLOUT, 0};
          while (poll(&p, 1, -1) < 0 && errno == EINTR) {
          }
          continue;
        }
        return failed_ = Errno();
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    buffer_.clear();
    return {};
  }

  std::optional<int> descrittore_;
  std::optional<paths::AtomicFileWriter> file_;
  std::string buffer_;
  std::error_code failed_;
};

}  // namespace

EsitoEsportazione EsportaCsv(const std::filesystem::path& program_folder,
                             const RichiestaEsportazione& richiesta,
                             const std::function<void(const std::string&)>& avviso) {
  DatabaseAperto database = ApriDatabase(program_folder);
  // Closed whatever the outcome, leaving beside the file no log that was
  // not there before.
  struct Chiusura {
    DatabaseAperto& database;
    ~Chiusura() { ChiudiDatabase(database); }
  } chiusura{database};
  switch (database.tipo) {
    case TipoDatabase::kMancante:
      return Fallita(Testo(kErroreConfigurazione) + ImpostazioneMancante(program_folder));
    case TipoDatabase::kSconosciuto:
      return Fallita(Testo(kErroreConfigurazione) + ": VersioneDB=" +
                     database.impostazioni.versione +
                     TestoCon(kVersioneSconosciuta,
                              FullPathName(main_settings::FileIn(program_folder).string())));
    case TipoDatabase::kIlleggibile:
      return Fallita(database.errore);
    case TipoDatabase::kAccess:
    case TipoDatabase::kSqlServer:
      break;
  }
  // Without DbForImp there is no database to open: the key and the file
  // say what to put right, not the file or folder its default would name.
  if (const std::string& db_for_imp = database.impostazioni.db_for_imp;
      db_for_imp == kNonTrovato || db_for_imp.empty()) {
    return Fallita(Testo(kErroreConfigurazione) +
                   TestoCon(db_for_imp.empty() ? kDatabaseVuoto : kDatabaseNonIndicato,
                            FullPathName(main_settings::FileIn(program_folder).string())));
  }
  if (!database.connessione) {
    return Fallita(Testo(kErroreApertura) + CausaLettura(database.file, database.errore));
  }
  if (avviso) {
    try {
      if (auto login = db::SuperuserLogin(*database.connessione)) {
        avviso(Testo(kSuperutente) + *login);
      }
    } catch (const db::DbError&) {
      // The export's own query says what is wrong with the connection.
    }
  }
  if (richiesta.fileout.empty()) return {};
  const std::filesystem::path file(richiesta.fileout);
  // The output replaces its file: never the database being read, nor the
  // files beside it that hold its latest changes.
  if (!database.file.empty() && db::WritesOverDatabase(file, database.file)) {
    return Fallita(Testo(kUscitaSulDatabase) + richiesta.fileout + " (" +
                   database.file.string() + ")");
  }
  if (richiesta.sql.empty()) return Fallita(Testo(kNessunaQuery));

  auto scrittura_fallita = [&](std::error_code ec) {
    return Fallita(Testo(kScritturaFallita) + DescribeError(ec, richiesta.fileout));
  };
  Uscita writer(file);
  if (std::error_code ec = writer.Open()) return scrittura_fallita(ec);
  const ScriviTesto out = [&](std::string_view text) {
    if (std::error_code ec = writer.Write(Utf8ToCp1252(text))) throw ScritturaFallita{ec};
  };
  db::Connection& connection = *database.connessione;
  db::jet::Written letta;
  try {
    // The text comes from the command line: a query in Jet's SQL read by
    // the parser, its names resolved and written with Jet's meaning in the
    // database's own SQL (or refused with the place), then run so that it
    // can change nothing. A refusal of TABLE's query names the place in
    // the table's name as given.
    const db::jet::Place tabella{kSelectDellaTabella.size(), richiesta.sql.size(), "/TABLE="};
    letta = db::jet::ReadSelection(
        connection, richiesta.sql,
        richiesta.tabella ? std::span(&tabella, 1) : std::span<const db::jet::Place>());
    connection.RequireOneReadingStatement(letta.sql);
    connection.RunReadOnly([&] {
      if (EqualsNoCase(richiesta.format, kFormatoUtenti)) {
        EsportaUtenti(connection, letta.sql, LeggiPredefinitiUtenti(*database.file_impostazioni),
                      out);
      } else {
        ScriviDump(connection, letta, out);
        out("\r\n");
      }
    });
  } catch (const db::jet::Refused& r) {
    return Fallita(Testo(kQueryRifiutata) + r.what());
  } catch (const ScritturaFallita& f) {
    return scrittura_fallita(f.ec);
  } catch (const ColonnaMancante& e) {
    return Fallita(Testo(kColonnaMancante) + e.colonna());
  } catch (const db::DbError& e) {
    return Fallita(Testo(kQueryRifiutata) +
                   CausaLettura(database.file, db::jet::FailureCause(e, letta)));
  }
  if (std::error_code ec = writer.Commit()) return scrittura_fallita(ec);
  return {};
}

}  // namespace narvos::diag
