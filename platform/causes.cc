/*
 * Turns an errno, an SQLite result code, an SQLSTATE or a caught exception into an Italian cause,
 * and builds the text the user reads as cause, name in parentheses, then the original text after
 * kOriginalTextMark. ErrnoCause is the base the others reuse: SqliteCause appends it to the causes
 * that come from the file system, and both DescribeError overloads use it for errors of the system
 * or generic category. JoinCause is the one place that puts the parts together, and FullPathName
 * supplies the names of files. No state is shared; only FullPathName depends on the process,
 * through its working folder.
 */
#include "platform/causes.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

namespace narvos {

std::string ErrnoCause(int error_number) {
  switch (error_number) {
    case ENOSPC: return "spazio esaurito sul disco";
    case EDQUOT: return "spazio concesso all'utente sul disco esaurito";
    case EACCES: return "permesso negato";
    case EPERM: return "operazione non permessa";
    case EROFS: return "file system in sola lettura";
    case EIO: return "errore di lettura o scrittura sul dispositivo";
    case ENOENT: return "file o cartella inesistente";
    case EISDIR: return "è una cartella";
    case ENOTDIR: return "una parte del percorso non è una cartella";
    case EEXIST: return "il file esiste già";
    case ENOTEMPTY: return "la cartella non è vuota";
    case ENXIO: return "dispositivo inesistente o senza nessuno all'altro capo";
    case ENODEV: return "dispositivo inesistente";
    case EBUSY: return "risorsa occupata";
    case ETXTBSY: return "file in uso da un programma in esecuzione";
    case ENAMETOOLONG: return "nome di file troppo lungo";
    case ELOOP: return "troppi collegamenti simbolici nel percorso";
    case EMFILE:
    // Both the per-process and the system-wide limit read the same to the user.
    case ENFILE: return "troppi file aperti";
    case EFBIG: return "file troppo grande";
    case EXDEV: return "il percorso porta su un altro file system";
    case EINVAL: return "argomento non valido";
    case ENOMEM: return "memoria esaurita";
    case EAGAIN: return "risorsa momentaneamente non disponibile";
    case EPIPE: return "l'altro capo ha chiuso la comunicazione";
    case EINTR: return "operazione interrotta";
    case ETIMEDOUT: return "tempo scaduto";
    case ECONNREFUSED: return "connessione rifiutata";
    case ENOTSUP: return "operazione non supportata";
    case ENOLCK: return "il file system non concede blocchi sui file";
    case EBADF: return "descrittore di file non aperto, o non aperto per questa operazione";
    // An unknown number keeps its value, so 4095 gives "errore di sistema 4095".
    default: return "errore di sistema " + std::to_string(error_number);
  }
}

namespace {

// A cause that comes from the file system, with the system's own reason.
std::string WithSystemReason(std::string cause, int system_errno) {
  // A zero errno means the system gave no reason, and the cause stays alone; with ENOSPC, "spazio
  // esaurito per il database" becomes "spazio esaurito per il database: spazio esaurito sul
  // disco".
  if (system_errno != 0) cause += ": " + ErrnoCause(system_errno);
  return cause;
}

}  // namespace

std::string SqliteCause(int result_code, int system_errno) {
  // Extended codes that need their own text are matched whole before the mask below reduces them
  // to their primary code; SQLITE_CONSTRAINT_UNIQUE would otherwise read only as the generic
  // constraint text.
  switch (result_code) {
    case SQLITE_READONLY_DBMOVED:
      return "il file del database è stato spostato o cancellato mentre era aperto";
    case SQLITE_READONLY_DIRECTORY:
      return "la cartella del database non consente di scrivere i file accanto a esso";
    case SQLITE_READONLY_CANTLOCK:
    case SQLITE_READONLY_CANTINIT:
    case SQLITE_READONLY_RECOVERY:
      return "database in sola lettura: i file accanto a esso non si possono scrivere";
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return "valore già presente in una chiave che non ammette doppioni";
    case SQLITE_CONSTRAINT_NOTNULL: return "manca un valore obbligatorio";
    case SQLITE_CONSTRAINT_CHECK: return "valore non ammesso dalla tabella";
    case SQLITE_CONSTRAINT_FOREIGNKEY: return "riferimento a una riga inesistente";
    case SQLITE_IOERR_NOMEM: return "memoria esaurita";
    default: break;
  }
  // SQLite keeps the primary code in the low byte of an extended one, so SQLITE_IOERR_WRITE lands
  // on SQLITE_IOERR and SQLITE_BUSY_SNAPSHOT on SQLITE_BUSY.
  switch (result_code & 0xff) {
    case SQLITE_BUSY: return "database bloccato da un altro programma";
    case SQLITE_LOCKED: return "tabella bloccata da un'altra operazione in corso sul database";
    case SQLITE_READONLY: return "database in sola lettura: non si può scrivere";
    // Only these three add the system's reason; the other causes ignore system_errno.
    case SQLITE_FULL: return WithSystemReason("spazio esaurito per il database", system_errno);
    case SQLITE_IOERR:
      return WithSystemReason("errore di lettura o scrittura del database sul disco", system_errno);
    case SQLITE_CANTOPEN:
      return WithSystemReason("impossibile aprire il file del database", system_errno);
    case SQLITE_NOTADB: return "il file non è un database";
    case SQLITE_CORRUPT: return "database danneggiato";
    case SQLITE_CONSTRAINT: return "vincolo della tabella violato";
    case SQLITE_AUTH: return "operazione non consentita";
    case SQLITE_PERM: return "accesso al database negato";
    case SQLITE_NOMEM: return "memoria esaurita";
    case SQLITE_INTERRUPT: return "operazione interrotta";
    case SQLITE_TOOBIG: return "valore troppo grande";
    case SQLITE_MISMATCH: return "tipo di dato non corrispondente a quello della colonna";
    case SQLITE_RANGE: return "parametro dell'istruzione fuori intervallo";
    case SQLITE_SCHEMA: return "struttura del database cambiata durante l'operazione";
    case SQLITE_PROTOCOL: return "errore nel protocollo dei blocchi del database";
    case SQLITE_NOLFS: return "file troppo grande per il sistema";
    case SQLITE_MISUSE: return "uso errato della libreria del database";
    case SQLITE_ERROR: return "istruzione SQL non eseguibile";
    // The default shows the whole code as given, not the masked one.
    default: return "errore del database (codice " + std::to_string(result_code) + ")";
  }
}

std::string SqlstateCause(std::string_view sqlstate) {
  struct Code {
    std::string_view code;
    std::string_view cause;
  };
  // Whole codes first, then classes (two characters).
  static constexpr Code kCodes[] = {
      {"08001", "impossibile connettersi al server"},
      {"08004", "il server ha rifiutato la connessione"},
      {"22001", "testo troppo lungo per la colonna"},
      {"22003", "valore numerico fuori dall'intervallo della colonna"},
      {"22007", "data o ora non valida"},
      {"22008", "data o ora fuori intervallo"},
      {"22012", "divisione per zero"},
      {"23502", "manca un valore obbligatorio"},
      {"23503", "riferimento a una riga inesistente"},
      {"23505", "valore già presente in una chiave che non ammette doppioni"},
      {"23514", "valore non ammesso dalla tabella"},
      {"25006", "scrittura rifiutata: la transazione è in sola lettura"},
      {"25P02", "transazione annullata da un errore precedente"},
      {"3D000", "database inesistente sul server"},
      {"40001", "conflitto con un'altra transazione"},
      {"40P01", "stallo con un'altra transazione"},
      {"42501", "permesso negato"},
      {"42601", "errore di sintassi nell'istruzione SQL"},
      {"42P01", "tabella inesistente"},
      {"42703", "colonna inesistente"},
      {"42883", "funzione inesistente"},
      {"42P04", "database già esistente"},
      {"42P07", "tabella già esistente"},
      {"42710", "oggetto già esistente"},
      {"53100", "spazio esaurito sul disco del server"},
      {"53200", "memoria del server esaurita"},
      {"53300", "troppe connessioni al server"},
      {"55P03", "oggetto bloccato da un'altra transazione"},
      {"57014", "istruzione annullata (tempo scaduto o richiesta di interruzione)"},
      {"58030", "errore di lettura o scrittura sul disco del server"},
      {"HYT00", "tempo scaduto"},
      {"HYT01", "tempo scaduto per la connessione"},
      {"HY001", "memoria esaurita"},
      {"IM002", "origine dati non trovata e nessun driver predefinito"},
      {"IM003", "impossibile caricare il driver dell'origine dati"},
      {"08", "connessione al server non riuscita o interrotta"},
      {"0A", "funzione non supportata dal server"},
      {"21", "una sottoquery restituisce più righe di quante ne siano ammesse"},
      {"22", "dato non valido"},
      {"23", "vincolo della tabella violato"},
      {"24", "stato del cursore non valido"},
      {"25", "stato della transazione non valido"},
      {"28", "accesso al server rifiutato: nome utente o password non validi"},
      {"2B", "oggetto ancora usato da altri"},
      {"2D", "fine di transazione non valida"},
      {"2F", "errore in una funzione del server"},
      {"34", "cursore inesistente"},
      {"38", "errore in una funzione esterna del server"},
      {"39", "errore nella chiamata di una funzione esterna del server"},
      {"3B", "punto di salvataggio non valido"},
      {"3D", "database inesistente sul server"},
      {"3F", "schema inesistente sul server"},
      {"40", "transazione annullata dal server"},
      {"42", "istruzione SQL non valida o non consentita"},
      {"44", "riga esclusa dalla vista"},
      {"53", "risorse del server esaurite"},
      {"54", "limite del server superato"},
      {"55", "oggetto non nello stato richiesto"},
      {"57", "operazione interrotta dal server"},
      {"58", "errore di sistema sul server"},
      {"72", "transazione non serializzabile"},
      {"F0", "errore nella configurazione del server"},
      {"HV", "errore di un wrapper di dati esterni"},
      {"P0", "errore in una procedura del server"},
      {"XX", "errore interno del server"},
      {"01", "avviso del driver"},
      {"07", "errore nei parametri dell'istruzione"},
      {"HY", "errore del driver ODBC"},
      {"IM", "errore del gestore dei driver ODBC"},
  };
  // A linear scan where the first prefix match wins, so the table's order is the rule: whole codes
  // must stay before the two-character classes, or "08001" would take the class text of "08". A
  // state matching no whole code falls to its class, so "22P02" gives "dato non valido".
  for (const Code& c : kCodes) {
    // The size check keeps substr from comparing a state shorter than the entry, so an empty state
    // matches nothing and reaches the fallback.
    if (sqlstate.size() >= c.code.size() && sqlstate.substr(0, c.code.size()) == c.code) {
      return std::string(c.cause);
    }
  }
  // An unknown state is shown as it came, e.g. "ZZ999" gives "errore del database (SQLSTATE
  // ZZ999)".
  return "errore del database (SQLSTATE " + std::string(sqlstate) + ")";
}

std::string FailedConnectionCause(std::string_view sqlstate) {
  // Class 01 is tested first because as a warning it has its own table entry, which would not say
  // that the connection failed.
  if (sqlstate.substr(0, 2) == "01") {
    return "impossibile caricare il driver dell'origine dati o aprire la connessione";
  }
  // No state, or the driver's general one: the connection is all there is to say.
  if (sqlstate.empty() || sqlstate == "HY000") return "impossibile aprire la connessione";
  return SqlstateCause(sqlstate);
}

std::string FullPathName(std::string_view path) {
  namespace fs = std::filesystem;
  // An empty path returns empty, so JoinCause later leaves the name out.
  if (path.empty()) return {};
  std::error_code ec;
  const fs::path whole = fs::absolute(fs::path(path), ec);
  // If the absolute path cannot be made, the path is returned as given rather than failing.
  if (ec) return std::string(path);
  // Any ".." part keeps the absolute path as it is: with working folder /w, "e/../x" gives
  // "/w/e/../x", while "e/./x.mdb" is normalized to "/w/e/x.mdb".
  for (const fs::path& part : whole) {
    if (part == "..") return whole.string();
  }
  return whole.lexically_normal().string();
}

// JoinCause("permesso negato", "a.txt", "Permission denied") gives "permesso negato (a.txt)", then
// the mark and "Permission denied"; an empty name or original drops its part.
std::string JoinCause(std::string_view cause, std::string_view name, std::string_view original) {
  std::string text(cause);
  if (!name.empty()) {
    text += " (";
    text += name;
    text += ')';
  }
  if (!original.empty()) {
    text += kOriginalTextMark;
    text += original;
  }
  return text;
}

namespace {

bool IsSystemError(const std::error_code& error) {
  // For these two categories the value is an errno, which is what ErrnoCause expects.
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

}  // namespace

std::string DescribeError(const std::error_code& error, std::string_view name) {
  // A system error gets its Italian cause with the library's message as the original; any other
  // category has no Italian cause, so the text is "name: message", or the message alone when the
  // name is empty.
  if (IsSystemError(error)) return JoinCause(ErrnoCause(error.value()), name, error.message());
  std::string text(name);
  if (!text.empty()) text += ": ";
  return text + error.message();
}

std::string DescribeError(const std::exception& error) {
  // filesystem_error derives from std::system_error, so it must be tested first, or its paths
  // would be lost to the system_error branch.
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    // path1 is always passed; an empty one becomes empty through FullPathName. A second path joins
    // with ", ", which names both files of a copy.
    std::string names = FullPathName(fs_error->path1().string());
    if (!fs_error->path2().empty()) names += ", " + FullPathName(fs_error->path2().string());
    if (IsSystemError(fs_error->code())) {
      return JoinCause(ErrnoCause(fs_error->code().value()), names, fs_error->code().message());
    }
    // With no errno to translate, the code's own message stands as the cause and no original
    // follows it.
    return JoinCause(fs_error->code().message(), names, {});
  }
  if (const auto* system_error = dynamic_cast<const std::system_error*>(&error)) {
    if (IsSystemError(system_error->code())) {
      // A system_error carries no file name, so its what() text is kept only as the original.
      return JoinCause(ErrnoCause(system_error->code().value()), {}, system_error->what());
    }
    return system_error->what();
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "memoria esaurita";
  // Any other exception, including a database error whose text is already built, is returned by
  // its what() text unchanged.
  return error.what();
}

}  // namespace narvos
