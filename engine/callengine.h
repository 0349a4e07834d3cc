// The costing library's public interface: the batch costing object
// `clsChiamate`, its events, the enumerations it uses and the array data
// source that the carrier comparison fills.
//
// A client creates one clsChiamate, installs a listener (events), a yield hook
// (called wherever a run lets pending window events through) and a warning
// handler (messages the library would show in a box), then sets Filter,
// UsoRiproc, TipoDb, User, Pwd, Database, Operation, TipoAggiornamento,
// TipoCache, NoUndo, NoCount in that order, calls Cache while Cached is false
// and then Process. PauseIt, RestartIt and StopIt only set flags that a run
// polls, so they may be called from the listener or the yield hook.
//
// The import program's use: TipoDb (User, Pwd), Init, then for each call the
// call-field properties, Run, and the computed fields read back.
//
// Errors: the engine's own failures are ErroreMotore exceptions (number,
// source, description; engine/core/collezione.h). With UsoRiproc they reach the
// caller; without it most are kept in Errore and CacheStopped is set.
//
// Members of clsChiamate keep the system's names and their interface order:
// a property is a getter `T Name() const` and a setter `void Name(T)` (the
// let or set). Events are raised synchronously on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/collezione.h"
#include "platform/db/jet/jet_source.h"
#include "platform/db/values.h"

namespace narvos::db {
class Connection;
class DbError;
class KeySet;
struct OpenOptions;
}  // namespace narvos::db

namespace narvos::engine {

// ---------------------------------------------------------------- identity

// COM identity kept as documented constants; nothing registers them.
inline constexpr std::string_view kTypeLibrary = "QXProcessor2000";
inline constexpr std::string_view kProgIdChiamate = "QXProcessor2000.clsChiamate";
inline constexpr std::string_view kClsidChiamate = "{89847197-11E7-11D3-B41C-525400E0AF54}";
inline constexpr std::string_view kIidChiamate = "{CD6A2473-8CDB-4BD7-8B63-86F17DBB5BE9}";
inline constexpr std::string_view kIidEventiChiamate = "{B1CB9BD8-DFAD-4B8B-9BB8-DBB9DC1E2DA6}";
inline constexpr std::string_view kProgIdDatiTariffa = "QXProcessor2000.clsDatiTariffa";
inline constexpr std::string_view kProgIdTariffaMinuto = "QXProcessor2000.clsTariffaMinuto";

// ---------------------------------------------------------------- enumerations

// The library's enumerations, as 32-bit values (the properties that take them
// store any value they are given).
enum Stato : int32_t { stDaIndividuare = 0, stIndividuato = 1, stNonIndividuato = 2 };
enum TipoCosto : int32_t { tcCosto1 = 0, tcCosto2 = 1, tcCosto3 = 2 };
enum CacheType : int32_t { ctNone = 0, ctPerUse = 1, ctPreload = 2 };
enum UpdateType : int32_t { utImmediate = 0, utBatch = 1 };
enum SaveStatus : int32_t { ssSaved = 0, ssUnsaved = 1 };
enum TipoDb : int32_t { dbAccess = 0, dbSql = 1 };

// The default step flags: the library's (set by Init) and the front-end's.
inline constexpr std::string_view kOperationLibreria = "1111111111111111011";
inline constexpr std::string_view kOperationFrontEnd = "111111111111111101";

// Error numbers of the batch object.
inline constexpr int32_t kErrNessunaConnessione = NumeroErroreOggetto(1026);
inline constexpr int32_t kErrAperturaDsn = NumeroErroreOggetto(1042);
inline constexpr int32_t kErrOverflow = 6;
// A column the selection does not return.
inline constexpr int32_t kErrElementoNonTrovato = 3265;
// The data-access layer's lost connection (the open chunk is dropped).
inline constexpr int32_t kErrConnessionePersa = 40011;
// A Filter that is not one read-only SELECT returning lPKId.
inline constexpr int32_t kErrFiltroNonValido = NumeroErroreOggetto(1044);
// Cache refused: another batch object holds the database for costing (its
// description names the database and, where it can tell, the holder); or
// Process refused: its extensions, contacts and tallies were loaded without
// that lock (Init, the carrier comparison).
inline constexpr int32_t kErrDatabaseInUso = NumeroErroreOggetto(1045);
// The lock on the database for costing was lost (on the server, its own
// connection ended): the extensions, contacts and tallies held are dropped
// and nothing is written from them.
inline constexpr int32_t kErrBloccoPerso = NumeroErroreOggetto(1046);
// Cache refused: the lock on the database file could not be taken at all
// (the file system's cause follows the text).
inline constexpr int32_t kErrBloccoImpossibile = NumeroErroreOggetto(1047);
// Process refused before it wrote anything: the lock on the database for
// costing was found lost (on the server, its own connection ended), or the
// file the connection opened is not the one the lock is on (another file
// took its path, as a restore by rename does). The extensions, contacts
// and tallies held are dropped (Cached false), nothing is written from
// them, and the next Cache loads afresh. Cache refuses the same way, with
// nothing loaded, when the file was replaced between Database and its lock.
inline constexpr int32_t kErrBloccoPersoAllInizio = NumeroErroreOggetto(1048);
// Process stopped before its next write: the path of the database file no
// longer leads to the file the run opened (another file renamed over it, as
// a restore does). What the run saved is in the file it opened; the chunk
// in progress is rolled back, the extensions, contacts and tallies held are
// dropped (Cached false), and nothing is written into the file now at the
// path, nor its log emptied into it.
inline constexpr int32_t kErrFileSostituito = NumeroErroreOggetto(1049);

// The end of a holder's name (ImpostaNomeTitolare) that keeps the database
// between its passes until it is closed: a loop window.
inline constexpr std::string_view kSuffissoLoop = " (Loop)";

// ---------------------------------------------------------------- events

// The events of clsChiamate. Every argument is passed by reference, as the
// system's clients rely on; a handler may change them, and may call PauseIt,
// RestartIt, StopIt or UnCache. The object must not be destroyed from inside
// a handler.
class ChiamateListener {
 public:
  virtual ~ChiamateListener() = default;
  virtual void ProgressChange(int32_t& lCallsDone, int32_t& lCallsTotal) {
    (void)lCallsDone, (void)lCallsTotal;
  }
  // Whether ProgressChange reads the call it is about (Chiamata()). A run
  // that tells its events after the rows are written keeps a copy of each
  // call for its event only when it does.
  virtual bool LeggeLaChiamata() const { return true; }
  virtual void Done() {}
  virtual void CacheStart(int32_t& lObjectsTotal) { (void)lObjectsTotal; }
  virtual void CacheChange(int32_t& lObjectsDone, int32_t& lObjectsTotal, std::string& sOggetto) {
    (void)lObjectsDone, (void)lObjectsTotal, (void)sOggetto;
  }
  virtual void CacheDone() {}
  virtual void SaveDataError(int16_t& iTentativo, std::string& sErrDesc, int16_t& iErrCode) {
    (void)iTentativo, (void)sErrDesc, (void)iErrCode;
  }
};

// A message the library would show in a box (title, text). With no handler
// installed it is written to standard error and the run goes on.
using WarningHandler = std::function<void(const std::string& title, const std::string& text)>;

// Called wherever a run lets the platform process pending window events: many
// times per call, so it must be cheap (throttle by time inside).
using YieldHook = std::function<void()>;

// Run tuning and test seams. The defaults suit production.
struct EngineOptions {
  // The one-second wait between save attempts (default: sleeps).
  std::function<void(std::chrono::milliseconds)> wait;
  // The clock that bounds a chunk by time (default: steady_clock).
  std::function<std::chrono::steady_clock::time_point()> clock;
  // A chunk of rows commits after this many rows or this much time; 0
  // takes the form's own. On the server form 20 000 rows or 300 ms. On a
  // file the chunk holds the write lock from its start, and commits only
  // where the run lets the lock go: after `lock_run_max`, with no bound of
  // rows.
  int chunk_rows = 0;
  std::chrono::milliseconds chunk_time{0};
  static constexpr int kChunkRowsServer = 20000;
  static constexpr std::chrono::milliseconds kChunkTimeServer{300};
  // After each commit the run pauses for 1/32 of the time its transaction
  // held the write lock, at most `commit_pause_max`, so that another
  // program's write waiting for the lock (the import program) gets in.
  std::chrono::milliseconds commit_pause_max{10};
  // On a file the write lock is held at most `lock_run_max` at a stretch
  // (a stretch of time in which it was held for most of the time, more
  // than two thirds, with no time free of it as long as `lock_gap` in
  // between), then left free for `lock_gap`, longer than the longest sleep
  // of SQLite's default busy handler (100 ms): a program waiting for the
  // lock that way, with a time-out of 1 s, finds it free within the
  // stretch and one sleep, about half a second, in either update mode.
  std::chrono::milliseconds lock_run_max{400};
  std::chrono::milliseconds lock_gap{120};
  // The pause itself (default: sleeps).
  std::function<void(std::chrono::microseconds)> pause;
  // Busy wait of the product database connection in milliseconds, used when
  // the query time-out is 0 (no limit); nullopt keeps the layer's default.
  std::optional<int> busy_timeout_ms;
  // When set, replaces the query time-out read from the key store (seconds).
  std::optional<int> query_timeout_seconds;
  // When set, every product database connection the object opens is passed
  // through it (tests wrap it to inject faults).
  std::function<std::unique_ptr<db::Connection>(std::unique_ptr<db::Connection>)>
      connection_filter;
  // When set, told each step of the chunk protocol by the name of the hook it
  // calls ("InizioRiga", "AnnullaContributiRiga", "RipristinaContributiRiga",
  // "FineRiga", "SalvaModificheChunk", "AnnullaContributiChunk" when a
  // chunk is taken back) and "Commit" after each commit.
  std::function<void(std::string_view)> chunk_trace;
  // On the server form a chunk's call rows are written under one savepoint
  // of the chunk (see the chunk writer); set, every row is written under a
  // savepoint of its own instead, the slower per-row form that the
  // benchmark measures beside it.
  bool row_savepoints = false;
  // On the server form in batch update mode the call rows of a chunk go
  // out together once this many are held; 0 takes the form's own figure
  // (kRigheTenuteServer).
  int held_rows = 0;
};

// ---------------------------------------------------------------- array data source

// A two-dimensional grid of cells holding nothing, a number or a text,
// addressed as (row, column) within the bounds set by ReDim. The carrier
// comparison writes its totals into one the caller dimensions.
class XArrayDB {
 public:
  using Cell = std::variant<std::monostate, double, std::string>;

  void ReDim(int32_t row_lower, int32_t row_upper, int32_t col_lower, int32_t col_upper) {
    row_lower_ = row_lower;
    col_lower_ = col_lower;
    rows_ = row_upper >= row_lower ? row_upper - row_lower + 1 : 0;
    cols_ = col_upper >= col_lower ? col_upper - col_lower + 1 : 0;
    cells_.assign(static_cast<size_t>(rows_) * static_cast<size_t>(cols_), Cell{});
  }
  int32_t LowerBound(int dimension) const { return dimension == 1 ? row_lower_ : col_lower_; }
  int32_t UpperBound(int dimension) const {
    return dimension == 1 ? row_lower_ + rows_ - 1 : col_lower_ + cols_ - 1;
  }
  int32_t Count(int dimension) const { return dimension == 1 ? rows_ : cols_; }
  // Error 9 (subscript out of range) outside the bounds.
  Cell& Value(int32_t row, int32_t col) { return cells_[Offset(row, col)]; }
  const Cell& Value(int32_t row, int32_t col) const { return cells_[Offset(row, col)]; }

 private:
  size_t Offset(int32_t row, int32_t col) const {
    if (row < row_lower_ || row >= row_lower_ + rows_ || col < col_lower_ ||
        col >= col_lower_ + cols_) {
      throw ErroreMotore(9, "XArrayDB", "Indice non compreso nell'intervallo");
    }
    return static_cast<size_t>(row - row_lower_) * static_cast<size_t>(cols_) +
           static_cast<size_t>(col - col_lower_);
  }
  int32_t row_lower_ = 0, col_lower_ = 0, rows_ = 0, cols_ = 0;
  std::vector<Cell> cells_;
};

// ---------------------------------------------------------------- the batch object

class clsChiamata;
class clsDatiTariffa;
class clsTipiValore;
class BloccoCosto;
class ChunkWriter;
class ControlloAttese;
class ConnessioneMotore;
class CorsaRighe;

class clsChiamate : public ContestoMotore {
 public:
  clsChiamate();
  ~clsChiamate() override;
  clsChiamate(const clsChiamate&) = delete;
  clsChiamate& operator=(const clsChiamate&) = delete;

  // --- client hooks (not interface members)
  void ImpostaListener(ChiamateListener* listener) { listener_ = listener; }
  ChiamateListener* Listener() const { return listener_; }
  void ImpostaLasciaPassareEventi(YieldHook hook) { yield_hook_ = std::move(hook); }
  // Whether the yield hook lets a person's input through (a window's Stop
  // button): a statement that waits on the server for a lock another
  // session holds then goes on calling it from the run's thread, a few
  // dozen times a second, while the statement runs on a thread of the data
  // layer's own, and it is cancelled once a stop is asked for. Otherwise the
  // run's thread waits inside the statement, where a stop from outside the
  // thread (ImpostaFermoEsterno) is heard all the same; a wait on a file
  // calls the hook in either case.
  void ImpostaEventiNelleAttese(bool si);
  void ImpostaGestoreAvvisi(WarningHandler handler) { warning_handler_ = std::move(handler); }
  void ImpostaOpzioniMotore(EngineOptions options);
  const EngineOptions& OpzioniMotore() const { return options_; }
  // What a batch object refused on the server form reads of the one that
  // holds the database for costing (its session's application_name,
  // printable ASCII): the program and how it runs. Empty: "callengine". A
  // name that ends in kSuffissoLoop says the holder keeps the database
  // between its passes until it is closed (a loop window): the refused
  // object's cause then says so.
  void ImpostaNomeTitolare(std::string nome) { nome_titolare_ = std::move(nome); }
  // A stop asked for from outside the run's thread (the flag a signal's
  // handler sets), which a run reads as StopIt: on the server form a thread
  // of the data layer's reads it while a write waits for a lock, so it must
  // be safe to call from any thread. Set it before Database.
  void ImpostaFermoEsterno(std::function<bool()> chiesto);

  // One batch object at a time costs calls on a database. The one that
  // loads extensions, contacts or tallies for costing (Cache) takes the
  // database's lock first (engine/costing/blocco_costo.h) and holds it until
  // UnCache, until those collections are dropped after a failure, or until
  // its end; another is refused at once (kErrDatabaseInUso). Init (the
  // single call) and the carrier comparison write no totals and take no
  // lock. Whether this object holds it now.
  bool BloccoTenuto() const { return blocco_ != nullptr; }

  // --- interface members, in interface order
  // 1, 2: public variables.
  bool mbStop = false;
  bool mbPause = false;
  // 3: raises SaveDataError with the same arguments.
  void SendErrorMsg(int16_t& iTentativo, std::string& sErrDesc, int16_t& iErrCode);
  // 4: loads the reference collections.
  void Cache();
  // 5: closes the connection; error 91 when none is held.
  void CloseConnection();
  void PauseIt();  // 6
  // 7: costs the rows Filter selects, in chunks; raises ProgressChange per row
  // and Done at the end. Failures reach the caller (Done is not raised).
  // Rows it could not save are counted in RigheNonSalvate() and Errore.
  void Process();
  void RestartIt();  // 8
  // 9: costs the current call in memory; never raises (failures to Errore).
  void Run();
  // 10: opens the database, creates the current call, sets Operation and
  // caches; never raises (failures to Errore).
  void Init(std::string vsDsn);
  const std::string& Filter() const { return filter_; }  // 11
  void Filter(std::string v) {
    filter_ = std::move(v);
    luoghi_filtro_.clear();
  }
  // The stretches of Filter that came from one setting each (callproc's
  // Where, Until…), named in a refusal's place; set after Filter, which
  // forgets them.
  void LuoghiFiltro(std::vector<db::jet::Place> v) { luoghi_filtro_ = std::move(v); }
  const std::string& Operation() const { return operation_; }  // 12
  void Operation(std::string v) { operation_ = std::move(v); }
  const std::string& Database() const { return database_; }  // 13
  // Stores the name and opens the connection by TipoDb. When it does not
  // open: error rule with 0x80040000 + 1042, described by text 20519, the
  // name, ": " and the data layer's cause (what went wrong, the file or data
  // source, the driver's own text after the mark). An empty name drops the
  // connection with no report.
  void Database(std::string v);
  // 14: sets mbStop. A stop asked for this way, even after the run's own
  // stop at the end of its selection, ends the retries of the end-of-run
  // saves after the attempt in progress (FineProcess), and every wait of the
  // run for a lock another program holds: the attempt in progress gives up
  // as soon as it would wait (a file's busy wait), or is cancelled (a
  // server statement), and no retry begins.
  void StopIt();
  void UnCache();  // 15

  // 16-48: the current call's fields (error 91 without a current call).
  Date dData() const;
  void dData(Date v);
  std::string sGiorno_c() const;
  void sGiorno_c(std::string v);
  Date dOra() const;
  void dOra(Date v);
  std::string sFasciaOraria_c() const;
  void sFasciaOraria_c(std::string v);
  Date dRisposta() const;
  void dRisposta(Date v);
  Date dDurata() const;
  void dDurata(Date v);
  double cTariffa_c() const;
  void cTariffa_c(double v);  // rounds to four decimals; error 6 out of range
  int32_t lScatti() const;
  void lScatti(int32_t v);
  double cCosto1_c() const;
  void cCosto1_c(double v);
  double cCosto2_c() const;
  void cCosto2_c(double v);
  double cDifferenza_c() const;
  void cDifferenza_c(double v);
  float rDifferenzaPerc_c() const;
  void rDifferenzaPerc_c(float v);
  std::string sCarrier1_c() const;
  void sCarrier1_c(std::string v);
  std::string sCarrier2_c() const;
  void sCarrier2_c(std::string v);
  std::string sCommessa() const;
  void sCommessa(std::string v);
  std::string sSito() const;
  void sSito(std::string v);  // stored without outer blanks
  std::string sReparto_c() const;
  void sReparto_c(std::string v);
  std::string sCentroDiCosto_c() const;
  void sCentroDiCosto_c(std::string v);
  std::string sDerivato() const;
  void sDerivato(std::string v);
  std::string sNomeDerivato_c() const;
  void sNomeDerivato_c(std::string v);
  std::string sTipo() const;
  void sTipo(std::string v);
  std::string sLinea() const;
  void sLinea(std::string v);
  int16_t iStato() const;
  void iStato(int16_t v);
  std::string sTipoDestinazione_c() const;
  void sTipoDestinazione_c(std::string v);
  std::string sNumero() const;
  void sNumero(std::string v);
  std::string sNome_c() const;
  void sNome_c(std::string v);
  std::string sNazione_c() const;
  void sNazione_c(std::string v);
  std::string sArea_c() const;
  void sArea_c(std::string v);
  std::string sEsitoChiamata_c() const;
  void sEsitoChiamata_c(std::string v);
  std::string sCampo1() const;
  void sCampo1(std::string v);
  std::string sCampo2() const;
  void sCampo2(std::string v);
  std::string sCampo3() const;
  void sCampo3(std::string v);
  std::string sCampo4() const;
  void sCampo4(std::string v);
  // 49-52: text forms (Italian regional date and time forms, or ISO); error 13
  // for a text that is no date or time, and the field keeps its value.
  void Data(std::string_view v);
  void Ora(std::string_view v);
  void Risposta(std::string_view v);
  void Durata(std::string_view v);
  // 53: let, then get.
  void Errore(std::string v) { errore_ = std::move(v); }
  const std::string& Errore() const override { return errore_; }
  // 54: 0 the memory taken by the last Cache, 1 freed by the last UnCache.
  int32_t Memoria(int16_t& viTipo) const;
  std::string Version() const;  // 55: "5.0.3"
  bool Cached() const { return cached_; }  // 56
  void Cached(bool v) { cached_ = v; }
  int32_t TipoCache() const { return tipo_cache_; }  // 57
  void TipoCache(int32_t v) { tipo_cache_ = v; }
  int32_t TipoAggiornamento() const { return tipo_aggiornamento_; }  // 58
  void TipoAggiornamento(int32_t v) { tipo_aggiornamento_ = v; }
  bool NoUndo() const { return no_undo_; }  // 59
  void NoUndo(bool v) { no_undo_ = v; }
  int32_t TipoDb() const { return tipo_db_; }  // 60
  void TipoDb(int32_t v) { tipo_db_ = v; }
  bool NoCount() const { return no_count_; }  // 61
  void NoCount(bool v) { no_count_ = v; }
  bool UsoRiproc() const override { return uso_riproc_; }  // 62
  void UsoRiproc(bool v) { uso_riproc_ = v; }
  bool CacheStopped() const override { return cache_stopped_; }  // 63
  void CacheStopped(bool v) { cache_stopped_ = v; }
  const std::string& User() const { return user_; }  // 64
  void User(std::string v) { user_ = std::move(v); }
  const std::string& Pwd() const { return pwd_; }  // 65
  void Pwd(std::string v) { pwd_ = std::move(v); }
  // 66: the interconnection prefixes; nullptr when none is held.
  Collezione<std::string>* PrefissiInterconn() override { return prefissi_interconn_.get(); }
  void PrefissiInterconn(std::shared_ptr<Collezione<std::string>> v) {
    prefissi_interconn_ = std::move(v);
  }
  void TempoComposizione(Date v);  // 67: let, then get (error 91 without a current call)
  Date TempoComposizione() const;
  void CacheConfrontoCarrier(std::string& sSito);  // 68
  std::shared_ptr<clsDatiTariffa> DatiTariffa() const;  // 69
  Currency cCosto3_c() const;                          // 70
  const std::shared_ptr<Collezione<std::string>>& colCarrier() const { return col_carrier_; }  // 71
  void colCarrier(std::shared_ptr<Collezione<std::string>> v) { col_carrier_ = std::move(v); }
  void Test() {}  // 72
  bool ControllaDuplicatiNomiCarrier(std::shared_ptr<Collezione<std::string>>& colCarrier);  // 73
  void ConfrontaCarrier(std::string& sCodiceSito, Date& dDataDal, Date& dDataAl,
                        XArrayDB& xrgTotali);  // 74
  const std::string& PrefissiMDB() const { return prefissi_mdb_; }  // 75
  void PrefissiMDB(std::string v) { prefissi_mdb_ = std::move(v); }
  // 76: bCache null means omitted (False).
  void CalcolaChiamata(Date& dData, Date& dOra, Date& dDurata, std::string& sNumero,
                       std::string& sFileCarrier, std::string& sSito, std::string& sDerivato,
                       bool* bCache = nullptr);
  void AggiungiCarrierPerConfronto(std::string& sFileCarrier);  // 77
  void CancellaListaCarrierPerConfronto();                      // 78

  // ================================================================
  // Library-internal members: used by the engine's own classes, not by
  // clients. Kept public so that each engine file reaches them directly.

  // ContestoMotore.
  void SetErrore(std::string descrizione) override { errore_ = std::move(descrizione); }
  void SetCacheStopped(bool stopped) override { cache_stopped_ = stopped; }
  void SegnalaErrore(std::string_view testo) override;
  clsCalendario* Calendario() override { return calendario_.get(); }
  clsDestinazioni* Destinazioni() override { return destinazioni_.get(); }
  clsGruppiDest* GruppiDest() override { return gruppi_dest_.get(); }
  clsSiti* Siti() override { return siti_.get(); }
  clsCarriers* Carriers() override { return carriers_.get(); }
  clsLcrs* Lcrs() override { return lcrs_.get(); }
  clsNominativi* Nominativi() override { return nominativi_.get(); }
  clsSwings* Swings() override { return swings_.get(); }
  clsDerivati* Derivati() override { return derivati_.get(); }
  clsCommesse* Commesse() override { return commesse_.get(); }
  clsTipiValore* TipiValore() { return tipi_valore_.get(); }
  // The current call (moChiamata), or nullptr.
  clsChiamata* Chiamata() const { return mo_chiamata_.get(); }
  const std::shared_ptr<clsChiamata>& ChiamataCondivisa() const { return mo_chiamata_; }
  void ImpostaChiamata(std::shared_ptr<clsChiamata> c) { mo_chiamata_ = std::move(c); }
  // Stores a job-code collection as the held job codes.
  void ImpostaCommesse(std::shared_ptr<clsCommesse> c) { commesse_ = std::move(c); }

  // The product database connection (nullptr when none is held) and whether
  // Database opened it. The object is the same for the life of the batch:
  // opening again (Database, Process) replaces the connection behind it, so
  // a collection may keep the pointer; with no connection behind it every
  // call fails with DbError kLostConnection.
  db::Connection* Connection() const;
  bool ConnessioneAperta() const { return mb_conn_aperta_; }
  // Opens the connection by TipoDb, User and Pwd as setting Database does.
  void ApriConnessione();
  // The connection text that Database builds (password included: never log it).
  std::string TestoConnessione() const;
  // The query time-out that Database puts on the connection, in seconds.
  int LeggiQueryTimeout();

  // Lets the platform process pending window events (the client's yield hook).
  void LasciaPassareEventi() {
    if (yield_hook_) yield_hook_();
  }
  // Whether a stop was asked for (StopIt, a client's mbStop, the stop from
  // outside the thread, which it turns into StopIt); the run's own stop
  // after the last row it counted is none.
  bool FermoChiesto();
  // What the statements' waits answer to (chiamate_interno.h).
  ControlloAttese& Attese() const { return *attese_; }
  // Before the next write of a chunk's commit or of the end-of-run saves:
  // when the path of the database file no longer leads to the file the run
  // opened, the collections are dropped and ErroreMotore kErrFileSostituito
  // is thrown, nothing written.
  void ControllaFileAperto();
  // A failed attempt to write: raises SaveDataError with the attempt's
  // number, an empty text and 0 (a failure of the handler is ignored).
  void SegnalaTentativo(int16_t tentativo);
  // The wait after a failed attempt to write: one second, then as long as
  // the run is paused and not stopped, letting window events through; none
  // once a stop is asked for (FermoChiesto), since no attempt follows.
  void AttesaTraTentativi();
  // Shows (or logs) a warning through the client's handler.
  void Avviso(const std::string& titolo, const std::string& testo);

  // Whether position `pos` (1-based) of Operation is "1".
  bool Posizione(int pos) const {
    return pos >= 1 && static_cast<size_t>(pos) <= operation_.size() && operation_[pos - 1] == '1';
  }

  // Rows the last Process left unwritten: call rows it could not save (a
  // permanent failure, the last attempt failed, a stop between attempts, in
  // immediate mode a directory row of the call that could not be written;
  // a row left by a stop before its save is not counted), and extension,
  // contact and tally rows whose changes could not be written by the end of
  // the run (their calls are saved). When there are any, Process ends with
  // Errore = "Chiamate non salvate: " and the number of calls (with each call
  // refused for a value or a result beyond its field, in brackets: the
  // overflow's table, column and row, and the call's row when the overflow
  // is another table's), and/or "righe non salvate: " and the directory rows
  // ("Rubrica <number>", ...); each list names its first twenty, then
  // "e altre N".
  int64_t RigheNonSalvate() const { return righe_non_salvate_ + anagrafiche_non_salvate_; }
  // The directory rows still marked changed after their saves, described by
  // table and key.
  std::vector<std::string> AnagraficheNonSalvate() const;
  // Selected rows the last Process found deleted by another program when it
  // loaded or wrote them: skipped, their contributions taken back.
  int64_t RigheScomparse() const { return righe_scomparse_; }
  // The call rows the last Process saved and committed (in progress, those
  // committed so far): never a row whose chunk was taken back or left
  // uncommitted by a failure, nor one left unsaved, deleted or stopped.
  int64_t RigheSalvate() const { return righe_salvate_; }

  // The chunk hooks of the directory collections (extensions, contacts,
  // tallies), implemented with them. The run calls, for each row:
  //   InizioRiga()                 before the row's steps;
  //   AnnullaContributiRiga()      the row will not be saved (or must be
  //                                left out of a commit before a wait): take
  //                                its contributions back in memory;
  //   RipristinaContributiRiga()   after AnnullaContributiRiga before a wait,
  //                                when the row is tried again: apply them again;
  //   FineRiga()                   the row is saved or finally given up;
  // and at every commit of a chunk, inside its transaction, before the
  // commit: SalvaModificheChunk(), which writes every extension, contact and
  // tally row changed since the last commit (also those already written at
  // once in immediate mode: a savepoint rollback may have dropped them); a
  // row that cannot be written stays marked changed for the next commit.
  // ScartaCollezioni() drops them after a lost connection, or after a chunk
  // that could not be committed.
  void InizioRiga();
  void AnnullaContributiRiga();
  void RipristinaContributiRiga();
  void FineRiga();
  // On a SQLite file, whose transaction the database may end by itself
  // after a failure, the contributions of the open chunk's rows are also
  // kept together, from InizioChunk(), called when a chunk starts; when the
  // database ended the transaction, TogliContributiChunk() takes back in
  // memory the row in progress (when `riga_in_corso`) and then every row
  // the chunk saved, as if none had been costed.
  void InizioChunk();
  void TogliContributiChunk(bool riga_in_corso);
  // True when a write of the directory collections for the current row
  // failed: the run then leaves the row unsaved (counted in
  // RigheNonSalvate) and takes its contributions back.
  bool RigaFallita();
  void SalvaModificheChunk();
  void ScartaCollezioni();
  // A chunk's commit gave a wait up for a stop and was rolled back whole:
  // the collections go (their totals hold the chunk's calls; the next Cache
  // reloads them), and the run stops.
  void ChunkAbbandonatoPerFermo();
  // Before any directory row is written from memory: when the lock the
  // collections were loaded under is lost, the write is refused with
  // ErroreMotore kErrBloccoPerso, and the collections are dropped (with the
  // lock object): at once outside a chunk, after its rollback inside one.
  void VerificaBlocco();
  // SaveAll of the contacts, the tallies and the extensions, called at the
  // end of Process in batch update mode (implemented with the collections).
  void SaveAllNominativi();
  void SaveAllSwings();
  void SaveAllDerivati();

  // The chunk of the run in progress (nullptr outside Process).
  ChunkWriter* ChunkInCorso() const { return chunk_; }
  // The run's counts of rows left unsaved, found deleted and refused for an
  // overflow: a chunk that holds its rows' writes takes them back to a row's
  // start when it costs from that row again.
  struct ContiRighe {
    int64_t non_salvate = 0;
    int64_t scomparse = 0;
    int64_t rifiutate = 0;
  };
  ContiRighe Conti() const { return {righe_non_salvate_, righe_scomparse_, righe_rifiutate_}; }
  void RipristinaConti(const ContiRighe& conti);
  // A chunk committed `righe` saved call rows (RigheSalvate).
  void RigheConfermate(int64_t righe) { righe_salvate_ += righe; }
  // Gives the listener a row's progress event that the chunk held until the
  // row was written: while the handler runs the batch shows `vista`, the
  // call as it was then, and the counts as they were then.
  void RaccontaProgresso(const std::shared_ptr<clsChiamata>& vista, int32_t fatte,
                         int32_t totale, const ContiRighe& conti);
  // The rows after a held event were taken back (a stop or pause asked for
  // there): the batch shows the call of that event again, as it did then.
  void MostraDiNuovo(const clsChiamata& vista);

  // The held collections (set by Cache and the comparison cache).
  std::shared_ptr<clsCalendario> calendario_;
  std::shared_ptr<clsDestinazioni> destinazioni_;
  std::shared_ptr<clsSiti> siti_;
  std::shared_ptr<clsGruppiDest> gruppi_dest_;
  std::shared_ptr<clsCarriers> carriers_;
  std::shared_ptr<clsLcrs> lcrs_;
  std::shared_ptr<clsNominativi> nominativi_;
  std::shared_ptr<clsSwings> swings_;
  std::shared_ptr<clsDerivati> derivati_;
  std::shared_ptr<clsCommesse> commesse_;
  std::shared_ptr<clsTipiValore> tipi_valore_;
  // The memory figures of the last Cache (0) and UnCache (1).
  int32_t memoria_[2] = {0, 0};

 private:
  friend class CorsaRighe;  // ProcessRighe's run over the rows
  void ProcessRighe(db::KeySet& rs, int32_t totale);
  // Ends Process after its connection was lost (`e`): ErroreMotore
  // kErrConnessionePersa, naming what was not saved, the collections
  // dropped and the connection released.
  [[noreturn]] void ConnessionePersa(const db::DbError& e);
  // Loads the current row: kScomparsa when another program deleted it,
  // kRifiutata when a value fits no field (an overflow); other failures
  // reach the caller.
  enum class Caricamento { kCaricata, kScomparsa, kRifiutata };
  Caricamento CaricaRiga(clsChiamata& chiamata);
  // The call of the row `chiave` refused for a value or a result beyond its
  // field (an overflow, `e`): counted, and named in the end-of-run report.
  void Rifiutata(const ErroreMotore& e, const std::string& chiave);
  bool ApriRiga(ChunkWriter& chunk, bool* fallita);
  void RiportaProgresso(int32_t fatte, int32_t totale);
  void ChiudiDopoErrore(ChunkWriter& chunk);
  void FineProcess();
  std::unique_ptr<db::KeySet> ApriSelezione();
  clsChiamata& ChiamataCorrente() const;
  // Releases every reference collection (and the carriers' calendar link)
  // and the lock on the database for costing.
  void RilasciaRiferimenti();
  // Takes the lock on the database for costing (kept when held): an
  // ErroreMotore kErrDatabaseInUso, naming the database and the holder,
  // when another object holds it.
  void PrendiBlocco();
  // At the start of Process: the collections to be written from must have
  // been loaded under the lock, it must still be held, and on a file the
  // connection must have opened the file it is on
  // (kErrBloccoPersoAllInizio).
  void ControllaBloccoPerProcess();
  // Whether the connection, when open, opened the file `blocco` is on (or
  // either cannot tell).
  bool SulFileBloccato(const BloccoCosto& blocco) const;
  // The cause of a database file replaced while open, `seguito` (a string
  // number) after the file's name.
  std::string TestoFileSostituito(int seguito) const;

  ChiamateListener* listener_ = nullptr;
  YieldHook yield_hook_;
  WarningHandler warning_handler_;
  EngineOptions options_;

  std::string filter_;
  std::vector<db::jet::Place> luoghi_filtro_;
  std::string operation_;
  std::string database_;
  std::string user_;
  std::string pwd_;
  // Always set: the stable connection object (a ConnessioneMotore).
  std::unique_ptr<db::Connection> conn_;
  ConnessioneMotore* motore_ = nullptr;
  bool mb_conn_aperta_ = false;
  std::shared_ptr<clsChiamata> mo_chiamata_;
  std::string errore_;
  bool cached_ = false;
  bool cache_stopped_ = false;
  int32_t tipo_cache_ = 0;
  int32_t tipo_aggiornamento_ = 0;
  bool no_undo_ = false;
  int32_t tipo_db_ = 0;
  bool no_count_ = false;
  bool uso_riproc_ = false;
  std::shared_ptr<Collezione<std::string>> prefissi_interconn_;
  std::shared_ptr<Collezione<std::string>> col_carrier_;
  std::string prefissi_mdb_;
  ChunkWriter* chunk_ = nullptr;
  int64_t righe_non_salvate_ = 0;
  int64_t righe_salvate_ = 0;  // see RigheSalvate
  int64_t anagrafiche_non_salvate_ = 0;
  // Process: a stop asked for through StopIt, and the run's own stop after
  // the last row it counted (see FineProcess).
  bool stop_chiesto_ = false;
  bool fermo_proprio_ = false;
  // Process: in its end-of-run saves; its connection lost with a chunk open.
  bool salvataggi_finali_ = false;
  bool chunk_perso_ = false;
  int64_t righe_scomparse_ = 0;
  int64_t righe_rifiutate_ = 0;  // calls refused for an overflow
  std::vector<std::string> rifiutate_;  // why each of those the report names was
  std::string errore_righe_;  // the Errore text of the last run's unsaved rows
  std::unique_ptr<BloccoCosto> blocco_;  // see BloccoTenuto
  std::string nome_titolare_;
  std::function<bool()> fermo_esterno_;  // ImpostaFermoEsterno
  // Shared with the data layer's watch of the server's statements, which may
  // outlive a connection by a moment.
  std::shared_ptr<ControlloAttese> attese_;
  bool cache_senza_blocco_ = false;  // Init's own Cache
};

}  // namespace narvos::engine
