// The ODBC backend through unixODBC: PostgreSQL through psqlODBC (the server
// form of the product database) and the SQLite ODBC driver (the same files as
// the SQLite backend, for testing the ODBC path).
//
// Text travels as UTF-16 (SQL_C_WCHAR, the W functions) to a Unicode driver
// (psqlODBC "PostgreSQL Unicode") and as UTF-8 bytes to the ANSI-only SQLite
// driver, so that no conversion through the process locale takes place.
#include <dlfcn.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <odbcinst.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "platform/db/db_internal.h"

namespace narvos::db::internal {

namespace {

// The server's text of a numeric with no fractional part ("-120", not
// "12.50" nor "1e5"), when it fits a whole number of 64 bits: a '-' and
// digits only, as from_chars reads them whole.
std::optional<int64_t> WholeNumber(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------- UTF-16

// True when every byte of `s` is an ASCII character other than NUL: the
// same in UTF-8, in UTF-16 and in any character set the driver may assume.
bool PlainAscii(std::string_view s) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL, kOnes = 0x0101010101010101ULL;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    // A byte of 0x80 or more, or a byte of 0.
    if ((w & kHigh) != 0 || ((w - kOnes) & ~w & kHigh) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

// Appends `s` as UTF-16 to `out`, each character of its UTF-8 as it is, and
// returns npos; or, where a byte begins no character (a stray continuation
// byte, a lead byte whose continuation bytes are missing or wrong, an
// overlong form, a surrogate, a code point past U+10FFFF) or is NUL, which
// no text of the server holds, appends nothing and returns the byte's
// offset. A text is never cut nor merged on its way: a lead byte never
// takes a quote or any other character after it as its own.
size_t AppendUtf16(std::string_view s, std::u16string& out) {
  const size_t start = out.size();
  out.reserve(start + s.size());
  auto fault = [&](size_t at) {
    out.resize(start);
    return at;
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // A run of ASCII characters, a unit each.
      size_t end = i;
      while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) {
        if (s[end] == '\0') return fault(end);
        ++end;
      }
      const size_t at = out.size();
      out.resize(at + (end - i));
      for (size_t k = i; k < end; ++k) out[at + (k - i)] = static_cast<unsigned char>(s[k]);
      i = end;
      continue;
    }
    // The length the lead byte gives, and the range of the byte after it
    // (which also keeps out overlong forms, surrogates and code points past
    // U+10FFFF); every later byte is 0x80 to 0xBF.
    size_t n;
    unsigned char low = 0x80, high = 0xBF;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0Fu;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07u;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return fault(i);
    }
    if (s.size() - i < n) return fault(i);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return fault(i);
      cp = (cp << 6) | (b & 0x3Fu);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return std::string_view::npos;
}

// Why a text bound for the server is refused: the byte at `at` of `s` is
// no part of a UTF-8 character, or is NUL.
std::string NotUtf8(std::string_view s, size_t at) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(s[at]));
  if (s[at] == '\0') {
    return "il carattere NUL al byte " + std::to_string(at + 1) +
           " del testo, che un testo del server non può tenere";
  }
  return "il byte " + std::string(hex) + " al byte " + std::to_string(at + 1) +
         " del testo non fa parte di un carattere UTF-8, e il testo non si manda cambiato";
}

// Appends UTF-16 `s` (n units) to `out` as UTF-8.
void AppendUtf8(const char16_t* s, size_t n, std::string& out) {
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < n) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
}

// ---------------------------------------------------------------- arrays

// Appends `v` to `out` as an element of a PostgreSQL array literal. The
// element carries the text the driver sends for `v` as a parameter of its
// own (see OdbcStatement::Bind: psqlODBC sends every parameter as text of
// no declared type, which the server reads with the column type's input),
// so that the server reads the element as it would read that parameter:
// whole numbers as their digits, floating numbers as printf's "%.17g",
// money with its four decimals as Currency writes it, dates as
// "yyyy-mm-dd hh:nn:ss", texts as they are, Null as NULL. Texts and dates
// go in double quotes with '"' and '\' escaped. False when a value has no
// such text: a date outside the years 1 to 9999, or a text that is no
// UTF-8 or holds a NUL (refused where it is bound on its own); `out` may
// then hold part of it.
bool AppendArrayElement(const Value& v, std::string& out, std::u16string& wide) {
  char buf[64];
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "NULL";
      return true;
    case Value::Kind::kInteger:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.AsInt()).ptr);
      return true;
    case Value::Kind::kReal:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.AsDouble(),
                                    std::chars_format::general, 17)
                          .ptr);
      return true;
    case Value::Kind::kCurrency:
      out += v.AsCurrency().ToString();
      return true;
    case Value::Kind::kDate: {
      const CivilDateTime c = ToCivil(v.AsDate());
      if (c.year < 1 || c.year > 9999) return false;
      // "yyyy-mm-dd hh:nn:ss" in quotes.
      char* p = buf;
      auto digits = [&p](int n, int width) {
        for (int k = width - 1; k >= 0; --k, n /= 10) p[k] = static_cast<char>('0' + n % 10);
        p += width;
      };
      *p++ = '"';
      digits(c.year, 4);
      *p++ = '-';
      digits(c.month, 2);
      *p++ = '-';
      digits(c.day, 2);
      *p++ = ' ';
      digits(c.hour, 2);
      *p++ = ':';
      digits(c.minute, 2);
      *p++ = ':';
      digits(c.second, 2);
      *p++ = '"';
      out.append(buf, p);
      return true;
    }
    case Value::Kind::kText:
      break;
  }
  const std::string_view text = v.TextRef();
  if (!PlainAscii(text)) {
    wide.clear();
    if (AppendUtf16(text, wide) != std::string_view::npos) return false;
  }
  out += '"';
  size_t from = 0;  // the start of what is still to be copied
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '"' || text[k] == '\\') {
      out.append(text.data() + from, k - from);
      out += '\\';
      from = k;
    }
  }
  out.append(text.data() + from, text.size() - from);
  out += '"';
  return true;
}

// ---------------------------------------------------------------- errors

struct Diag {
  std::string sqlstate;
  int native = 0;
  std::string message;
};

Diag ReadDiag(SQLSMALLINT type, SQLHANDLE h) {
  Diag d;
  SQLCHAR state[8] = {0};
  SQLINTEGER native = 0;
  SQLCHAR msg[1024] = {0};
  SQLSMALLINT len = 0;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLRETURN rc = SQLGetDiagRec(type, h, rec, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (rec == 1) {
      d.sqlstate = reinterpret_cast<char*>(state);
      d.native = native;
    }
    if (!d.message.empty()) d.message += "; ";
    d.message += reinterpret_cast<char*>(msg);
    if (rec >= 3) break;
  }
  return d;
}

ErrorCode CodeFor(const Diag& d, bool sqlite) {
  const std::string& s = d.sqlstate;
  if (s.rfind("08", 0) == 0 || s == "57P01" || s == "57P02" || s == "57P03") return ErrorCode::kLostConnection;
  if (s == "40001" || s == "40P01" || s == "55P03") return ErrorCode::kBusy;
  if (s == "HYT00" || s == "HYT01" || s == "57014" || s == "HY008") return ErrorCode::kTimeout;
  if (s.rfind("23", 0) == 0) return ErrorCode::kConstraint;
  if (s == "42P01" || s == "42S02") return ErrorCode::kNoSuchTable;
  if (s == "42703" || s == "42S22") return ErrorCode::kNoSuchColumn;
  if (s == "42601" || s == "42000") return ErrorCode::kSyntax;
  if (s.rfind("22", 0) == 0) return ErrorCode::kTypeMismatch;
  if (s == "25006") return ErrorCode::kReadOnly;
  if (sqlite) {
    // The SQLite driver reports SQLite's result code as the native code.
    switch (d.native) {
      case 5:
      case 6: return ErrorCode::kBusy;
      case 9: return ErrorCode::kTimeout;
      case 19: return ErrorCode::kConstraint;
      case 26: return ErrorCode::kNotADatabase;
      default: break;
    }
    if (d.message.find("database is locked") != std::string::npos) return ErrorCode::kBusy;
    if (d.message.find("constraint failed") != std::string::npos) return ErrorCode::kConstraint;
  }
  return ErrorCode::kGeneric;
}

SQLHENV Env() {
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  return env;
}

class OdbcConnection;

// What a statement knows of its connection: the connection while it is
// open, nothing once it is closed or destroyed. Disconnecting frees every
// statement handle of the connection, so a statement that outlives it (a
// key set or a cursor its holder releases after the connection, as after a
// lost connection) frees nothing and runs nothing: it fails as a lost
// connection does.
struct ConnectionLink {
  OdbcConnection* conn = nullptr;
};

// A session of its own opened with a connection's text, for a question
// asked aside from the connection (why it did not open, what to cancel):
// within `login_seconds`, or not at all.
class SessionAside {
 public:
  SessionAside(std::string text, int login_seconds) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Env(), &dbc_))) {
      dbc_ = SQL_NULL_HDBC;
      return;
    }
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_seconds)), 0);
    open_ = SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                           static_cast<SQLSMALLINT>(text.size()), nullptr, 0,
                                           nullptr, SQL_DRIVER_NOPROMPT));
  }
  ~SessionAside() {
    if (dbc_ == SQL_NULL_HDBC) return;
    if (open_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  SessionAside(const SessionAside&) = delete;
  SessionAside& operator=(const SessionAside&) = delete;

  bool open() const { return open_; }
  SQLHDBC dbc() const { return dbc_; }

 private:
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool open_ = false;
};

// What a statement under the watch does on the server: runs, or is
// described before it runs (psqlODBC then asks the server, which parses it
// and so waits for the same locks).
enum class OnServer : uint8_t { kExecute, kDescribe };

// The watch of a connection's statements on the server (SetWaitWatch): a
// thread of its own. Any statement may wait for a lock another session
// holds (a read too, behind a lock that keeps readers out: LOCK TABLE,
// ALTER TABLE, TRUNCATE), as it runs or as it is described before it runs;
// a rollback never waits, and is never given up. A statement runs on the
// connection's own thread while the watch looks, about every 100 ms,
// whether it is to be given up, and cancels it when it is; the statement
// costs a lock taken and let go as it starts and as it returns. Where the
// connection's thread is to go on calling the client while a statement
// waits (keep_waiting_on_server), the statement is handed over and runs on
// the watch's thread instead, while the connection's thread asks
// keep_waiting and give_up every kPoll until it returns, and cancels it at
// the first answer to give up. The hand-over costs each such statement two
// wake-ups of a waiting thread, one each way.
// A running statement is cancelled through the driver (SQLCancel). A
// description is not: psqlODBC cancels only what it runs, so the server is
// asked, through a session of its own, to cancel what the connection's
// backend does (`cancel_backend`; none where it could not be set up, the
// description then ending at the query time-out alone).
class StatementWatch {
 public:
  StatementWatch(std::function<bool()> give_up, std::function<bool()> keep_waiting,
                 std::function<void()> cancel_backend)
      : give_up_(std::move(give_up)),
        keep_waiting_(std::move(keep_waiting)),
        cancel_backend_(std::move(cancel_backend)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~StatementWatch() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    work_.notify_all();
    thread_.join();
  }
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;

  // Runs `what` of the statement `h` under the watch: SQLExecute, or
  // SQLNumResultCols into `*columns`. `*given_up` tells whether it was
  // cancelled meanwhile, which may have come just after it had ended well
  // (its result then counts as given up).
  SQLRETURN Run(SQLHSTMT h, OnServer what, SQLSMALLINT* columns, bool* given_up) {
    if (keep_waiting_) return HandOver(h, what, columns, given_up);
    {
      std::lock_guard<std::mutex> lock(m_);
      running_ = h;
      running_what_ = what;
      cancelled_ = false;
    }
    const SQLRETURN rc = Call(h, what, columns);
    std::lock_guard<std::mutex> lock(m_);
    running_ = SQL_NULL_HSTMT;
    *given_up = cancelled_;
    return rc;
  }
  // While a statement is handed over: the connection's thread is in the
  // client's keep_waiting, and the connection is not to be used.
  bool handed_over() const { return handed_over_; }

 private:
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kPoll{25};

  static SQLRETURN Call(SQLHSTMT h, OnServer what, SQLSMALLINT* columns) {
    return what == OnServer::kExecute ? SQLExecute(h) : SQLNumResultCols(h, columns);
  }
  // Cancels `what` of `h`, m_ held: the statement cannot be marked ended,
  // and its handle used for another, meanwhile.
  void Cancel(SQLHSTMT h, OnServer what) {
    if (what == OnServer::kExecute) {
      SQLCancel(h);
    } else if (cancel_backend_) {
      cancel_backend_();
    }
    cancelled_ = true;
  }

  SQLRETURN HandOver(SQLHSTMT h, OnServer what, SQLSMALLINT* columns, bool* given_up) {
    std::unique_lock<std::mutex> lock(m_);
    handed_ = h;
    handed_what_ = what;
    handed_columns_ = columns;
    done_ = false;
    cancelled_ = false;
    handed_over_ = true;
    work_.notify_all();
    while (!WaitReturned(lock)) {
      // Once cancelled, its end comes soon (or, where no cancel could
      // reach it, at its time-out): the client is still called meanwhile,
      // its answer no longer asked for.
      const bool cancelled = cancelled_;
      lock.unlock();
      bool keep = true;
      try {
        keep = keep_waiting_() && (cancelled || !(give_up_ && give_up_()));
      } catch (...) {
        keep = false;
      }
      lock.lock();
      if (!keep && !done_ && !cancelled_) Cancel(h, what);
    }
    handed_over_ = false;
    *given_up = cancelled_;
    return result_;
  }
  // Waits at most kPoll for the handed statement to return; true once it has.
  bool WaitReturned(std::unique_lock<std::mutex>& lock) {
    return returned_.wait_for(lock, kPoll, [&] { return done_; });
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_.wait_for(lock, kTick, [&] { return quit_ || handed_ != SQL_NULL_HSTMT; });
      if (quit_) return;
      if (handed_ != SQL_NULL_HSTMT) {
        const SQLHSTMT h = handed_;
        lock.unlock();
        const SQLRETURN rc = Call(h, handed_what_, handed_columns_);
        lock.lock();
        handed_ = SQL_NULL_HSTMT;
        result_ = rc;
        done_ = true;
        returned_.notify_all();
        continue;
      }
      if (running_ == SQL_NULL_HSTMT || cancelled_) continue;
      bool give_up = false;
      try {
        give_up = give_up_ && give_up_();
      } catch (...) {
      }
      if (give_up) Cancel(running_, running_what_);
    }
  }

  const std::function<bool()> give_up_;
  const std::function<bool()> keep_waiting_;  // empty: no hand-over
  const std::function<void()> cancel_backend_;
  std::mutex m_;
  std::condition_variable work_;      // to the watch's thread
  std::condition_variable returned_;  // to the connection's thread
  SQLHSTMT running_ = SQL_NULL_HSTMT;  // a statement on the connection's thread
  OnServer running_what_ = OnServer::kExecute;
  SQLHSTMT handed_ = SQL_NULL_HSTMT;   // a statement for the watch's thread to run
  OnServer handed_what_ = OnServer::kExecute;
  SQLSMALLINT* handed_columns_ = nullptr;
  SQLRETURN result_ = SQL_SUCCESS;     // what the handed statement returned
  bool done_ = false;
  bool cancelled_ = false;
  bool quit_ = false;
  bool handed_over_ = false;  // the connection's thread only
  std::thread thread_;
};

// The value of `key` in a connection text's attributes, else in the section
// of the data source it names (DSN=), else empty.
std::string AttributeOrSourceValue(
    const std::vector<std::pair<std::string, std::string>>& attributes, std::string_view key) {
  std::string dsn;
  for (const auto& [k, v] : attributes) {
    if (EqualsNoCase(k, key)) return v;
    if (EqualsNoCase(k, "DSN")) dsn = v;
  }
  if (dsn.empty()) return {};
  char value[1024] = {0};
  const std::string k(key);
  SQLGetPrivateProfileString(dsn.c_str(), k.c_str(), "", value, sizeof value, "odbc.ini");
  return value;
}

// What the PostgreSQL server that `attributes` name (its host or socket
// folder, port, login and password: the connection text's, else the data
// source's) says of a failed opening of `database`, asked once more on one
// session to another database of its own (`other`): kNoDatabase when that
// session opens and the server holds no database named `database` (3D000);
// kPasswordRefused when the server asked this login for its password and
// refused the session (28P01); kUnknown when it cannot be told (no server
// named, not PostgreSQL's driver, no answer within 2 s, libpq missing).
// psqlODBC says only 08001 of every failure to open, the server's own
// state is not in what it gives, and its text is no key; so the server is
// asked through libpq, the library psqlODBC itself runs on, loaded when
// needed (a machine with the file form alone need not have it). One
// session, so that a refused login is refused once more and no more.
enum class ServerVerdict { kUnknown, kNoDatabase, kPasswordRefused };
ServerVerdict AskServer(const std::vector<std::pair<std::string, std::string>>& attributes,
                        const std::string& database, const char* other) {
  using Connect = void* (*)(const char* const*, const char* const*, int);
  using Status = int (*)(const void*);
  using Finish = void (*)(void*);
  using ExecParams = void* (*)(void*, const char*, int, const unsigned int*, const char* const*,
                               const int*, const int*, int);
  using ResultStatus = int (*)(const void*);
  using Tuples = int (*)(const void*);
  using Clear = void (*)(void*);
  static void* const libpq = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (libpq == nullptr) return ServerVerdict::kUnknown;
  const auto connect = reinterpret_cast<Connect>(dlsym(libpq, "PQconnectdbParams"));
  const auto status = reinterpret_cast<Status>(dlsym(libpq, "PQstatus"));
  const auto used_password = reinterpret_cast<Status>(dlsym(libpq, "PQconnectionUsedPassword"));
  const auto finish = reinterpret_cast<Finish>(dlsym(libpq, "PQfinish"));
  const auto exec = reinterpret_cast<ExecParams>(dlsym(libpq, "PQexecParams"));
  const auto result_status = reinterpret_cast<ResultStatus>(dlsym(libpq, "PQresultStatus"));
  const auto tuples = reinterpret_cast<Tuples>(dlsym(libpq, "PQntuples"));
  const auto clear = reinterpret_cast<Clear>(dlsym(libpq, "PQclear"));
  if (!connect || !status || !used_password || !finish || !exec || !result_status || !tuples ||
      !clear) {
    return ServerVerdict::kUnknown;
  }
  auto first_of = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
      if (std::string value = AttributeOrSourceValue(attributes, key); !value.empty()) {
        return value;
      }
    }
    return std::string();
  };
  // Only a PostgreSQL data source whose server is named: no other server
  // is asked.
  const std::string driver = first_of({"Driver"});
  const std::string host = first_of({"Servername", "Server"});
  if (host.empty() || (FindNoCase(driver, "postgres") == std::string::npos &&
                       FindNoCase(driver, "psqlodbc") == std::string::npos)) {
    return ServerVerdict::kUnknown;
  }
  const std::string port = first_of({"Port"});
  const std::string user = first_of({"UID", "Username", "UserName"});
  const std::string password = first_of({"PWD", "Password"});
  std::vector<const char*> keys, values;
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  add("host", host);
  add("port", port);
  add("user", user);
  add("password", password);
  keys.push_back("dbname");
  values.push_back(other);
  keys.push_back("connect_timeout");
  values.push_back("2");
  // The one question it asks never waits on a lock past a second.
  keys.push_back("options");
  values.push_back("-c statement_timeout=1000");
  keys.push_back(nullptr);
  values.push_back(nullptr);
  void* conn = connect(keys.data(), values.data(), 0);
  if (conn == nullptr) return ServerVerdict::kUnknown;
  constexpr int kConnectionOk = 0;  // libpq's CONNECTION_OK
  constexpr int kTuplesOk = 2;      // libpq's PGRES_TUPLES_OK
  ServerVerdict verdict = ServerVerdict::kUnknown;
  if (status(conn) != kConnectionOk) {
    if (used_password(conn) != 0) verdict = ServerVerdict::kPasswordRefused;
  } else {
    const char* name[] = {database.c_str()};
    void* result = exec(conn, "SELECT 1 FROM pg_catalog.pg_database WHERE datname = $1", 1,
                        nullptr, name, nullptr, nullptr, 0);
    if (result != nullptr && result_status(result) == kTuplesOk && tuples(result) == 0) {
      verdict = ServerVerdict::kNoDatabase;
    }
    if (result != nullptr) clear(result);
  }
  finish(conn);
  return verdict;
}

// The SQLSTATE that says why a connection did not open, where the driver's
// own says less: psqlODBC gives 08001 for every failure to open, a server
// that answered and refused the database included, and the driver manager
// gives IM002 ("data source not found") for a data source whose driver is
// not installed. Each is told by asking the configuration or the server
// (AskServer), never by reading the driver's text; what cannot be told
// keeps the state as reported.
std::string StateOfFailedOpen(const std::vector<std::pair<std::string, std::string>>& attributes,
                              const std::string& sqlstate) {
  if (sqlstate == "IM002") {
    std::string dsn;
    for (const auto& [k, v] : attributes) {
      if (EqualsNoCase(k, "DSN")) dsn = v;
    }
    if (dsn.empty()) return sqlstate;
    for (const DataSourceInfo& source : ListDataSources()) {
      if (!EqualsNoCase(source.name, dsn)) continue;
      // The data source is there: its driver is what the manager lacks.
      return "IM003";
    }
    return sqlstate;
  }
  if (sqlstate != "08001") return sqlstate;
  const std::string database = AttributeOrSourceValue(attributes, "Database");
  if (database.empty()) return sqlstate;
  const char* other = EqualsNoCase(database, "postgres") ? "template1" : "postgres";
  switch (AskServer(attributes, database, other)) {
    case ServerVerdict::kNoDatabase:
      return "3D000";
    case ServerVerdict::kPasswordRefused:
      return "28P01";
    case ServerVerdict::kUnknown:
      break;
  }
  return sqlstate;
}

// ---------------------------------------------------------------- statements

class OdbcStatement : public Statement {
 public:
  OdbcStatement(std::shared_ptr<const ConnectionLink> link, SQLHSTMT h, std::string sql, bool pg)
      : link_(std::move(link)), h_(h), sql_(std::move(sql)), pg_(pg) {
    const std::string keyword = LeadingKeyword(sql_);
    rollback_stmt_ = keyword == "ROLLBACK";
    single_ = sql_.find(';') == std::string::npos;
  }
  ~OdbcStatement() override;

  void Bind(std::span<const Value> params) override;
  bool Step() override;
  int ColumnCount() override {
    Describe();
    return static_cast<int>(cols_.size());
  }
  const std::string& ColumnName(int i) override {
    Describe();
    return cols_[i].name;
  }
  ColumnType DeclaredType(int i, int* size) override {
    Describe();
    if (size) *size = cols_[i].size;
    return cols_[i].declared;
  }
  bool SourceColumn(int i, std::string* table, std::string* column,
                    std::string* schema) override {
    if (link_->conn == nullptr) return false;
    Describe();
    if (!ColumnText(i, SQL_DESC_BASE_TABLE_NAME, table)) return false;
    if (!ColumnText(i, SQL_DESC_BASE_COLUMN_NAME, column)) return false;
    if (schema != nullptr && !ColumnText(i, SQL_DESC_SCHEMA_NAME, schema)) schema->clear();
    return !table->empty() && !column->empty();
  }
  // A text attribute of result column `i` (0-based).
  bool ColumnText(int i, SQLUSMALLINT field, std::string* out) {
    SQLCHAR buf[256] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLColAttribute(h_, static_cast<SQLUSMALLINT>(i + 1), field, buf, sizeof buf,
                                       &len, nullptr)))
      return false;
    *out = reinterpret_cast<char*>(buf);
    return true;
  }
  Value Column(int i) override { return row_.at(i); }
  void ColumnInto(int i, Value& out) override { out = row_.at(i); }
  int64_t ColumnInt(int i) override { return row_.at(i).AsInt(); }
  bool ColumnIsNull(int i) override { return row_.at(i).IsNull(); }
  int64_t Changes() override { return changes_; }
  void Reset() override { Close(); }

 private:
  // Where parameter `i` (0-based) stands in the statement, for a refusal:
  // in an INSERT with a list of columns, the column it fills ("colonna
  // sNumero"); else the text before its marker, up to the marker ("…
  // sCampo1 = ?").
  std::string ParameterPlace(size_t i) const {
    // The items of the parentheses open at each point: where each began,
    // and how many commas of its own came since.
    std::vector<std::pair<size_t, size_t>> open;
    std::vector<std::string> columns;  // of an INSERT's list
    size_t seen = 0;
    char quote = 0;
    const bool insert = LeadingKeyword(sql_) == "INSERT";
    for (size_t k = 0; k < sql_.size(); ++k) {
      const char c = sql_[k];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        open.emplace_back(k, 0);
      } else if (c == ',' && !open.empty()) {
        ++open.back().second;
      } else if (c == ')' && !open.empty()) {
        if (insert && columns.empty()) {
          // The first parentheses of an INSERT hold its columns.
          size_t from = open.back().first + 1;
          for (size_t e = from; e <= k; ++e) {
            if (e == k || sql_[e] == ',') {
              columns.emplace_back(Trim(std::string_view(sql_).substr(from, e - from)));
              from = e + 1;
            }
          }
        }
        open.pop_back();
      } else if (c == '?' && seen++ == i) {
        if (insert && open.size() == 1 && open.back().second < columns.size()) {
          return "colonna " + columns[open.back().second];
        }
        // At most 40 bytes before it, from the start of a character.
        size_t from = k > 40 ? k - 40 : 0;
        while (from < k && (static_cast<unsigned char>(sql_[from]) & 0xC0) == 0x80) ++from;
        return (from > 0 ? "…" : "") + sql_.substr(from, k - from) + "?";
      }
    }
    return "?";
  }
  struct Col {
    std::string name;
    SQLSMALLINT sql_type = 0;
    SQLULEN column_size = 0;
    SQLSMALLINT scale = 0;
    ColumnType declared = ColumnType::kUnknown;
    int size = 0;
    // The C type the column is read as when it is bound (SQLBindCol: the
    // driver fills `fixed` at each fetch); 0 when it is read by SQLGetData.
    SQLSMALLINT bound_c_type = 0;
  };
  // The buffer of a column of a fixed size (numbers and dates), bound or
  // read by SQLGetData.
  struct Fixed {
    int64_t integer = 0;
    double real = 0;
    SQL_TIMESTAMP_STRUCT stamp{};
    SQLLEN ind = 0;
    // Where a value of C type `c_type` goes.
    void Buffer(SQLSMALLINT c_type, SQLPOINTER* buffer, SQLLEN* length) {
      if (c_type == SQL_C_SBIGINT) {
        *buffer = &integer, *length = sizeof integer;
      } else if (c_type == SQL_C_DOUBLE) {
        *buffer = &real, *length = sizeof real;
      } else {
        *buffer = &stamp, *length = sizeof stamp;
      }
    }
    // The value held (not Null), read as `c_type` from a column of `sql_type`.
    Value Read(SQLSMALLINT c_type, SQLSMALLINT sql_type) const {
      if (c_type == SQL_C_SBIGINT) return Value(integer);
      if (c_type == SQL_C_DOUBLE) return Value(real);
      CivilDateTime cd{stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second};
      if (sql_type == SQL_TYPE_TIME) cd.year = 1899, cd.month = 12, cd.day = 30;
      // The part of a second the server gives (a value it worked out, such
      // as an average of times) counts as on a file; Jet's day numbers before
      // the zero date carry their time of day away from zero.
      const Date whole = DateTimeSerial(cd);
      const double part = static_cast<double>(stamp.fraction) / 1e9 / kSecondsPerDay;
      return Value(Date(whole.value < 0 ? whole.value - part : whole.value + part));
    }
  };
  // The C type a PostgreSQL column of `sql_type` is read as when its values
  // have a fixed size; 0 for text, numeric and the rest (read as text).
  static SQLSMALLINT FixedCType(SQLSMALLINT sql_type) {
    switch (sql_type) {
      case SQL_INTEGER:
      case SQL_SMALLINT:
      case SQL_TINYINT:
      case SQL_BIGINT:
      case SQL_BIT: return SQL_C_SBIGINT;
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE: return SQL_C_DOUBLE;
      case SQL_TYPE_TIMESTAMP:
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME: return SQL_C_TYPE_TIMESTAMP;
      default: return 0;
    }
  }
  // The connection, or DbError kLostConnection when it is closed: the
  // handle went with it. Refused while a statement of the connection is
  // handed over (OdbcConnection::RefuseWhileHandedOver): asked once for
  // each thing the statement does, not for each column it reads.
  OdbcConnection& Conn() const;
  // Sets the connection's query time-out on the handle when it changed.
  void ApplyTimeout(const OdbcConnection& conn);
  void Describe();
  // Binds the columns of a fixed size, where the driver lets the others be
  // read by SQLGetData in any order around them.
  void BindFixedColumns();
  void Check(SQLRETURN rc);
  // Ends the last run: closes what it left open.
  void Close() {
    if (executed_ && open_ && link_->conn != nullptr) SQLFreeStmt(h_, SQL_CLOSE);
    executed_ = false;
    open_ = false;
  }
  // Reads result column `i` of the current row into `out`, reusing the
  // storage of a text it holds.
  void FetchInto(int i, Value& out);

  std::shared_ptr<const ConnectionLink> link_;
  SQLHSTMT h_;
  std::string sql_;
  const bool pg_;  // the connection's (OdbcConnection::pg)
  // ROLLBACK or ROLLBACK TO SAVEPOINT: the statements that still run after
  // a failure has aborted the transaction.
  bool rollback_stmt_ = false;
  bool described_ = false;
  bool executed_ = false;
  bool has_result_ = false;
  // The last run may have left a result open (a cursor, or the further
  // results of a text of several statements) that must be closed before
  // the next; a single statement that returned no rows leaves none.
  bool open_ = false;
  bool single_ = true;  // the text holds no ';' (so one statement)
  std::vector<Col> cols_;
  std::vector<Fixed> fixed_;  // one per column (stable once described)
  std::vector<Value> row_;
  // Buffers of the text columns read, kept from row to row.
  std::string text_;
  std::u16string wtext_;
  int64_t changes_ = 0;
  // One parameter's buffer and the binding the driver holds for it. The
  // driver reads the buffers when the statement runs, so a parameter whose
  // binding is the same as at the last run (same C and SQL types, size,
  // buffer and indicator) only gets its value written: SQLBindParameter
  // runs again only when one of those changes.
  struct Param {
    SQLSMALLINT c_type = 0;
    SQLSMALLINT sql_type = 0;
    SQLULEN column_size = 0;
    SQLSMALLINT digits = 0;
    SQLPOINTER buffer = nullptr;
    SQLLEN buffer_length = 0;
    SQLLEN* indicator = nullptr;
    bool bound = false;
    int64_t integer = 0;
    double real = 0;
    SQL_TIMESTAMP_STRUCT stamp{};
    std::u16string wtext;
    std::string text;
    SQLLEN ind = 0;
  };
  // Sets parameter `i`'s binding, calling the driver only when it changed.
  void BindParam(size_t i, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                 SQLSMALLINT digits, SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* indicator);
  // Parameter buffers (stable addresses: the vector is only resized when
  // the number of parameters changes, and then every binding is set again).
  std::vector<Param> params_;
  // The query time-out last set on the handle (-1: never).
  int timeout_set_ = -1;
};

// ---------------------------------------------------------------- connection

class OdbcConnection : public BaseConnection {
 public:
  OdbcConnection(std::string text, const OpenOptions& opt) : text_(std::move(text)), opt_(opt) {
    // psqlODBC can roll back a failed statement inside a transaction through
    // a savepoint of its own (a round trip per statement, and every
    // savepoint set after it dropped) or the whole transaction behind the
    // caller's back. Both stay off whatever a data source says: a failure
    // leaves the transaction aborted, which the layer records (see
    // NoteFailure), and whoever goes on after a failure rolls back to a
    // savepoint of its own. Other drivers ignore the attribute.
    std::vector<std::pair<std::string, std::string>> attributes;
    for (auto& attribute : ParseConnectionText(text_)) {
      if (!EqualsNoCase(attribute.first, "Protocol")) attributes.push_back(std::move(attribute));
    }
    attributes.emplace_back("Protocol", "7.4-0");
    std::string connect = JoinConnectionText(attributes);
    SQLAllocHandle(SQL_HANDLE_DBC, Env(), &dbc_);
    if (opt.query_timeout_seconds > 0) {
      SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(opt.query_timeout_seconds)), 0);
    }
    SQLCHAR out[1024];
    SQLSMALLINT outlen = 0;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()),
                                    static_cast<SQLSMALLINT>(connect.size()), out, sizeof out, &outlen,
                                    SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      Diag d = ReadDiag(SQL_HANDLE_DBC, dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
      ErrorCode code = CodeFor(d, false);
      if (code == ErrorCode::kGeneric) code = ErrorCode::kLostConnection;
      throw DbError::ReportedConnect(code, Scrub(d.message), SourceName(), d.native,
                                     StateOfFailedOpen(attributes, d.sqlstate));
    }
    connected_ = true;
    if (opt.read_only) {
      SQLSetConnectAttr(dbc_, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    }
    SQLCHAR name[256] = {0};
    SQLSMALLINT nl = 0;
    SQLGetInfo(dbc_, SQL_DBMS_NAME, name, sizeof name, &nl);
    dbms_ = reinterpret_cast<char*>(name);
    pg_ = FindNoCase(dbms_, "postgres") != std::string::npos;
    SQLUINTEGER getdata = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_GETDATA_EXTENSIONS, &getdata, sizeof getdata, nullptr))) {
      getdata_any_column_ = (getdata & SQL_GD_ANY_COLUMN) && (getdata & SQL_GD_ANY_ORDER);
    }
    timeout_s_ = opt.query_timeout_seconds;
    if (pg_ && opt.read_only) {
      // psqlODBC ignores the access mode; the server refuses every write of
      // the session, also one that follows a query in the same text.
      ExecNative("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    }
    if (!pg_) {
      // The busy wait of the SQLite driver follows the options, as on the
      // direct backend.
      int ms = timeout_s_ > 0 ? timeout_s_ * 1000 : std::max(0, opt.busy_timeout_ms);
      ExecNative("PRAGMA busy_timeout = " + std::to_string(ms));
      // The SQLite driver has no read-only mode of its own.
      if (opt.read_only) ExecNative("PRAGMA query_only = 1");
    }
  }
  ~OdbcConnection() override { Close(); }

  Backend backend() const override { return Backend::kOdbc; }
  std::string DbmsName() const override { return pg_ ? "PostgreSQL" : dbms_; }
  std::string RedactedConnectionText() const override { return RedactConnectionText(text_); }
  Dialect dialect() const override { return pg_ ? Dialect::kPostgres : Dialect::kSqliteOdbc; }
  bool wide() const { return pg_; }
  bool pg() const { return pg_; }
  // True when SQLGetData may read any unbound column whatever the bound ones.
  bool GetDataAroundBound() const { return getdata_any_column_; }

  int64_t LastInsertId() override {
    // Kept prepared: on the server a statement freed inside a transaction
    // costs psqlODBC a round trip of its own to drop the plan.
    auto st = Prepare(pg_ ? "SELECT lastval()" : "SELECT last_insert_rowid()");
    st->Bind({});
    int64_t id = st->Step() ? st->ColumnInt(0) : 0;
    st->Reset();
    return id;
  }
  void SetQueryTimeout(int seconds) override { timeout_s_ = seconds < 0 ? 0 : seconds; }
  int QueryTimeout() const override { return timeout_s_; }
  // On the server, its own lock time-out for this session.
  void SetLockWaitMs(int ms) override {
    if (!pg_) return;
    // A rollback would undo the setting without a word.
    if (depth_ > 0) {
      throw DbError(ErrorCode::kGeneric,
                    "l'attesa dei blocchi si imposta fuori da una transazione");
    }
    ExecNative(ms > 0 ? "SET lock_timeout = " + std::to_string(ms) : "SET lock_timeout TO DEFAULT");
  }
  // On the server a watch of its own follows the statements (StatementWatch);
  // through the SQLite driver nothing changes.
  void SetWaitWatch(WaitWatch watch) override {
    RefuseWhileHandedOver();
    watch_.reset();
    std::function<bool()> keep_waiting;
    if (watch.keep_waiting_on_server) keep_waiting = std::move(watch.keep_waiting);
    if (pg_ && (watch.give_up || keep_waiting)) {
      watch_ = std::make_unique<StatementWatch>(std::move(watch.give_up), std::move(keep_waiting),
                                                BackendCancel());
    }
  }
  StatementWatch* watch() const { return watch_.get(); }
  // What cancels whatever this connection's backend is doing, from another
  // session of the same login (pg_cancel_backend), for the watch to reach a
  // statement that psqlODBC describes before it runs; empty where the
  // backend's number cannot be read (an aborted transaction).
  std::function<void()> BackendCancel() {
    if (backend_pid_ == 0) {
      try {
        if (auto pid = QueryScalar("SELECT pg_backend_pid()")) backend_pid_ = pid->AsInt();
      } catch (const DbError&) {
        return nullptr;
      }
    }
    if (backend_pid_ <= 0) return nullptr;
    return [text = text_, pid = backend_pid_] {
      // Within a second or two: the server answers the described statement's
      // own session meanwhile.
      SessionAside aside(text, kCancelLoginSeconds);
      SQLHSTMT st = SQL_NULL_HSTMT;
      if (!aside.open() || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, aside.dbc(), &st))) {
        return;
      }
      std::string sql = "SELECT pg_cancel_backend(" + std::to_string(pid) + ")";
      SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    };
  }
  static constexpr int kCancelLoginSeconds = 2;
  // A statement of the connection is handed over to its watch's thread, the
  // client's keep_waiting running on the connection's: nothing else of it
  // runs meanwhile.
  void RefuseWhileHandedOver() const {
    if (watch_ && watch_->handed_over()) {
      throw DbError(ErrorCode::kGeneric,
                    "connessione al database occupata da un'istruzione in attesa di un blocco (" +
                        SourceName() + ")");
    }
  }
  void Compact() override {
    if (!pg_) ExecNative("VACUUM");
  }
  void Close() override {
    watch_.reset();
    if (dbc_ == SQL_NULL_HDBC) return;
    DropStatementCache();
    FreeDeferred();
    // The statements still held elsewhere go with the connection.
    link_->conn = nullptr;
    if (connected_) {
      if (depth_ > 0) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    connected_ = false;
    depth_ = 0;
    failed_.reset();
  }
  bool IsOpen() const override { return connected_ && !lost_; }
  int timeout() const { return timeout_s_; }
  bool in_transaction() const { return depth_ > 0; }

  [[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE h) { Raise(ReadDiag(type, h)); }
  [[noreturn]] void Raise(const Diag& d) {
    ErrorCode code = CodeFor(d, !pg_);
    if (code == ErrorCode::kGeneric && pg_ && LinkDead()) code = ErrorCode::kLostConnection;
    if (code == ErrorCode::kLostConnection) {
      lost_ = true;
      depth_ = 0;
      failed_.reset();
    }
    DbError error = DbError::Reported(code, Scrub(d.message), SourceName(), d.native, d.sqlstate);
    NoteFailure(error);
    throw error;
  }

  // On PostgreSQL a statement that fails inside a transaction aborts it: the
  // server refuses everything but a rollback until the transaction ends or
  // rolls back to a savepoint set before the failure. The first failure is
  // kept until then; meanwhile every other statement fails at once with
  // AbortedError(), and a commit rolls back and throws it.
  void NoteFailure(const DbError& error) {
    if (pg_ && depth_ > 0 && !failed_ && error.code() != ErrorCode::kLostConnection) {
      failed_ = error;
      failed_in_transaction_ = true;
    }
  }
  bool aborted() const { return failed_.has_value(); }
  void ClearFailure() { failed_.reset(); }
  // Frees a statement handle. psqlODBC drops a statement's plan on the
  // server by the handle's address, and after a failure inside a
  // transaction it puts that off until later: a handle allocated meanwhile
  // at the same address would find the plan's name taken. From a failure to
  // the transaction's end handles are therefore kept, and freed once it has
  // ended.
  void FreeStatement(SQLHSTMT h) {
    if (failed_in_transaction_ && connected_) {
      deferred_free_.push_back(h);
    } else {
      SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
  }
  void FreeDeferred() {
    failed_in_transaction_ = false;
    for (SQLHSTMT h : deferred_free_) SQLFreeHandle(SQL_HANDLE_STMT, h);
    deferred_free_.clear();
  }
  DbError AbortedError() const {
    return DbError(ErrorCode::kGeneric,
                   "transazione annullata da un errore precedente, senza ritorno a un punto di "
                   "salvataggio posto prima di esso: " +
                       std::string(failed_->what()),
                   failed_->native_code(), "25P02");
  }
  bool TransactionAborted() const override { return aborted(); }
  const DbError* TransactionFailure() const override { return failed_ ? &*failed_ : nullptr; }
  bool FailureAbortsTransaction() const override { return pg_; }

  // On PostgreSQL the rows go as arrays, one per column, into one UPDATE
  // joined to their unnest: a statement of the same text for every number
  // of rows (prepared once, kept with the connection's statements), its
  // parameters a few texts. Each array has the type of its column, and the
  // server reads each element as it would read the value sent alone. A
  // set whose values an array cannot carry (see AppendArrayElement) goes
  // as the base connection sends it.
  int64_t UpdateByKey(std::string_view table, std::string_view key_column,
                      std::span<const std::string> columns, std::span<const int64_t> keys,
                      std::span<const Value> values, std::span<const int64_t> versions) override;
  // Rows written by key in one statement at most.
  static constexpr size_t kArrayRows = 8192;

 protected:
  std::shared_ptr<Statement> PrepareNative(const std::string& sql) override {
    RefuseWhileHandedOver();
    if (!IsOpen()) throw DbError(ErrorCode::kLostConnection, "connessione al database chiusa (" + SourceName() + ")");
    if (failed_ && LeadingKeyword(sql) != "ROLLBACK") throw AbortedError();
    // The statement's text reaches the server as it is, or not at all.
    std::u16string w;
    if (wide()) {
      if (const size_t at = AppendUtf16(sql, w); at != std::string_view::npos) {
        throw DbError(ErrorCode::kSyntax,
                      "istruzione non valida: " + NotUtf8(sql, at) + " (" + SourceName() + ")");
      }
    }
    SQLHSTMT h = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h);
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc_);
    if (wide()) {
      rc = SQLPrepareW(h, reinterpret_cast<SQLWCHAR*>(w.data()), static_cast<SQLINTEGER>(w.size()));
    } else {
      std::string s = sql;
      rc = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(s.data()), static_cast<SQLINTEGER>(s.size()));
    }
    if (!SQL_SUCCEEDED(rc)) {
      try {
        Fail(SQL_HANDLE_STMT, h);
      } catch (...) {
        FreeStatement(h);
        throw;
      }
    }
    return std::make_shared<OdbcStatement>(link_, h, sql, pg_);
  }
  void BeginNative() override {
    RefuseWhileHandedOver();
    SetAutocommit(false);
  }
  void CommitNative() override {
    RefuseWhileHandedOver();
    if (failed_) {
      // The server would answer the COMMIT with a rollback and no error.
      const DbError error = AbortedError();
      EndTransactionAfterFailure();
      throw error;
    }
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
      Diag d = ReadDiag(SQL_HANDLE_DBC, dbc_);
      ErrorCode code = CodeFor(d, !pg_);
      if (code == ErrorCode::kLostConnection) {
        lost_ = true;
        depth_ = 0;
      } else if (pg_) {
        // A COMMIT the server refused (a deferred check, a serialization
        // failure) ended the transaction all the same: nothing is left to
        // retry, and a second Commit must not report an empty one as done.
        EndTransactionAfterFailure();
      }
      // On the SQLite driver the transaction stays open for a retry.
      throw DbError::Reported(code, Scrub(d.message), SourceName(), d.native, d.sqlstate);
    }
    FreeDeferred();
    SetAutocommit(true);
  }
  void RollbackNative() override {
    failed_.reset();
    if (!IsOpen()) return;
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    FreeDeferred();
    SetAutocommit(true);
  }

 private:
  // Rolls back what is left of a transaction that cannot commit and goes
  // back to autocommit; never throws.
  void EndTransactionAfterFailure() {
    failed_.reset();
    depth_ = 0;
    if (!IsOpen()) return;
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    FreeDeferred();
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      0);
  }
  void SetAutocommit(bool on) {
    SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc_);
  }
  bool LinkDead() {
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
  }
  // The data source the connection reaches, as its errors name it.
  std::string SourceName() const {
    for (const auto& [k, v] : ParseConnectionText(text_)) {
      if (EqualsNoCase(k, "DSN") && !v.empty()) return v;
    }
    return RedactConnectionText(text_);
  }
  // Keeps a password out of a driver's message.
  std::string Scrub(std::string msg) const {
    for (const auto& [k, v] : ParseConnectionText(text_)) {
      if ((EqualsNoCase(k, "PWD") || EqualsNoCase(k, "Password")) && !v.empty()) {
        size_t p;
        while ((p = msg.find(v)) != std::string::npos) msg.replace(p, v.size(), "***");
      }
    }
    return msg;
  }

  std::string text_;
  OpenOptions opt_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  bool lost_ = false;
  bool pg_ = false;
  std::string dbms_;
  bool getdata_any_column_ = false;
  int timeout_s_ = 0;
  std::optional<DbError> failed_;
  bool failed_in_transaction_ = false;
  std::vector<SQLHSTMT> deferred_free_;
  std::unique_ptr<StatementWatch> watch_;  // SetWaitWatch
  int64_t backend_pid_ = 0;                // on the server, once read (BackendCancel)
  // Shared with the statements (see ConnectionLink).
  std::shared_ptr<ConnectionLink> link_ = std::make_shared<ConnectionLink>(this);
};

int64_t OdbcConnection::UpdateByKey(std::string_view table, std::string_view key_column,
                                    std::span<const std::string> columns,
                                    std::span<const int64_t> keys, std::span<const Value> values,
                                    std::span<const int64_t> versions) {
  if (!pg_) return BaseConnection::UpdateByKey(table, key_column, columns, keys, values, versions);
  const size_t width = columns.size();
  RequireRowsByKey(keys.size(), width, values.size(), versions.size(), /*width_needed=*/true);
  if (keys.empty()) return 0;
  const bool checked = !versions.empty();
  const std::vector<ServerColumn>& server = CachedServerColumns(std::string(table));
  // The array type of a column; empty when the column's own type is an
  // array (an array of it would not be one more dimension).
  auto array_of = [&](std::string_view column) {
    for (const ServerColumn& c : server) {
      if (EqualsNoCase(c.name, column)) {
        return c.type.ends_with(']') ? std::string() : c.type + "[]";
      }
    }
    throw DbError(ErrorCode::kNoSuchColumn, "colonna inesistente: " + std::string(column));
  };
  const std::string key_type = array_of(key_column);
  bool arrays_serve = !key_type.empty();
  std::string sql = "UPDATE " + Ident(table) + " AS t SET ";
  std::string arrays = "unnest(CAST(? AS " + key_type + ")";
  std::string names = "nv_k";
  for (size_t c = 0; c < width; ++c) {
    const std::string type = array_of(columns[c]);
    if (type.empty()) arrays_serve = false;
    if (c > 0) sql += ", ";
    sql += Ident(columns[c]) + " = u.nv_" + std::to_string(c);
    arrays += ", CAST(? AS " + type + ")";
    names += ", nv_" + std::to_string(c);
  }
  if (!arrays_serve) {
    return BaseConnection::UpdateByKey(table, key_column, columns, keys, values, versions);
  }
  if (checked) {
    arrays += ", CAST(? AS bigint[])";
    names += ", nv_x";
  }
  sql += " FROM " + arrays + ") AS u(" + names + ") WHERE t." + Ident(key_column) + " = u.nv_k";
  if (checked) sql += " AND " + std::string(kRowVersionSql) + " = u.nv_x";
  // The arrays: the keys, each column's values, then the versions.
  const size_t arrays_count = width + (checked ? 2 : 1);

  int64_t changed = 0;
  std::vector<Value> params(arrays_count);
  std::vector<std::string> literals(arrays_count);
  std::u16string wide;
  std::unordered_set<int64_t> batch_keys;
  for (size_t first = 0; first < keys.size();) {
    // A statement holds each key once: the join would write a row given
    // twice once, with either row's values. A second write of a key goes
    // in the next statement, after the first.
    size_t end = first;
    batch_keys.clear();
    while (end < keys.size() && end - first < kArrayRows && batch_keys.insert(keys[end]).second) {
      ++end;
    }
    bool built = true;
    for (size_t c = 0; c < arrays_count && built; ++c) {
      std::string& out = literals[c];
      out.assign(1, '{');
      for (size_t r = first; r < end && built; ++r) {
        if (r > first) out += ',';
        if (c == 0 || c == width + 1) {
          const int64_t n = c == 0 ? keys[r] : versions[r];
          char buf[24];
          out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
        } else {
          built = AppendArrayElement(values[r * width + c - 1], out, wide);
        }
      }
      out += '}';
    }
    if (built) {
      for (size_t c = 0; c < arrays_count; ++c) params[c].AssignText(literals[c]);
      changed += RunForChanges(*Prepare(sql), params);
    } else {
      changed += BaseConnection::UpdateByKey(
          table, key_column, columns, keys.subspan(first, end - first),
          values.subspan(first * width, (end - first) * width),
          checked ? versions.subspan(first, end - first) : versions);
    }
    first = end;
  }
  return changed;
}

OdbcStatement::~OdbcStatement() {
  if (link_->conn != nullptr) link_->conn->FreeStatement(h_);
}

OdbcConnection& OdbcStatement::Conn() const {
  if (link_->conn == nullptr) {
    throw DbError(ErrorCode::kLostConnection, "connessione al database chiusa");
  }
  link_->conn->RefuseWhileHandedOver();
  return *link_->conn;
}

void OdbcStatement::Check(SQLRETURN rc) {
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) return;
  Conn().Fail(SQL_HANDLE_STMT, h_);
}

void OdbcStatement::Describe() {
  if (described_) return;
  const bool pg = pg_;
  OdbcConnection& conn = Conn();
  SQLSMALLINT n = 0;
  StatementWatch* watch = executed_ || !pg || rollback_stmt_ ? nullptr : conn.watch();
  SQLRETURN rc;
  if (watch == nullptr) {
    rc = SQLNumResultCols(h_, &n);
  } else {
    // Described before it runs: the server parses it, waiting for the locks
    // its run would wait for, as long as its time-out.
    ApplyTimeout(conn);
    bool given_up = false;
    rc = watch->Run(h_, OnServer::kDescribe, &n, &given_up);
    if (given_up) conn.Raise(Diag{"HY008", 0, "istruzione annullata mentre attendeva"});
  }
  if (!SQL_SUCCEEDED(rc)) {
    // psqlODBC follows the server's message of a description that failed
    // (the cause, with its state) with a line of its own saying only that
    // nothing ran: the server's stands alone.
    constexpr std::string_view kNothingRan = ";\nNo query has been executed with that handle";
    Diag d = ReadDiag(SQL_HANDLE_STMT, h_);
    if (d.message.size() > kNothingRan.size() && d.message.ends_with(kNothingRan)) {
      d.message.resize(d.message.size() - kNothingRan.size());
    }
    conn.Raise(d);
  }
  cols_.clear();
  for (SQLSMALLINT i = 1; i <= n; ++i) {
    Col c;
    SQLCHAR name[256] = {0};
    SQLSMALLINT nl = 0, nullable = 0;
    Check(SQLDescribeCol(h_, i, name, sizeof name, &nl, &c.sql_type, &c.column_size, &c.scale, &nullable));
    c.name = reinterpret_cast<char*>(name);
    SQLCHAR tname[128] = {0};
    SQLSMALLINT tl = 0;
    SQLColAttribute(h_, i, SQL_DESC_TYPE_NAME, tname, sizeof tname, &tl, nullptr);
    std::string type_name = reinterpret_cast<char*>(tname);
    if (!pg) {
      // The SQLite driver names the declared type.
      int size = 0;
      c.declared = ParseDeclaredType(type_name, &size);
      c.size = size;
      if (c.declared == ColumnType::kText && c.column_size > 0 && c.column_size < 65536)
        c.size = static_cast<int>(c.column_size);
    } else {
      switch (c.sql_type) {
        case SQL_INTEGER: c.declared = ColumnType::kLong; break;
        case SQL_SMALLINT: c.declared = ColumnType::kShort; break;
        case SQL_REAL: c.declared = ColumnType::kSingle; break;
        case SQL_DOUBLE:
        case SQL_FLOAT: c.declared = ColumnType::kDouble; break;
        case SQL_NUMERIC:
        case SQL_DECIMAL: c.declared = c.scale == 4 ? ColumnType::kCurrency : ColumnType::kUnknown; break;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME: c.declared = ColumnType::kDateTime; break;
        case SQL_VARCHAR:
        case SQL_WVARCHAR:
        case SQL_CHAR:
        case SQL_WCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR: c.declared = ColumnType::kMemo; break;
        default: c.declared = ColumnType::kUnknown;
      }
      c.size = DefinedByteSize(c.declared);
    }
    cols_.push_back(c);
  }
  described_ = true;
  BindFixedColumns();
}

void OdbcStatement::BindFixedColumns() {
  // On PostgreSQL a column read by SQLGetData costs the driver's entry and
  // checks for every row; bound, the fetch fills it. Text and numeric
  // columns (any length) stay with SQLGetData.
  if (!Conn().pg() || !Conn().GetDataAroundBound() || cols_.empty()) return;
  fixed_.assign(cols_.size(), Fixed{});
  for (size_t i = 0; i < cols_.size(); ++i) {
    Col& c = cols_[i];
    Fixed& f = fixed_[i];
    const SQLSMALLINT c_type = FixedCType(c.sql_type);
    if (c_type == 0) continue;
    SQLPOINTER buffer = nullptr;
    SQLLEN length = 0;
    f.Buffer(c_type, &buffer, &length);
    if (SQL_SUCCEEDED(SQLBindCol(h_, static_cast<SQLUSMALLINT>(i + 1), c_type, buffer, length, &f.ind))) {
      c.bound_c_type = c_type;
    }
  }
}

void OdbcStatement::BindParam(size_t i, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                              SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER buffer,
                              SQLLEN buffer_length, SQLLEN* indicator) {
  Param& p = params_[i];
  if (p.bound && p.c_type == c_type && p.sql_type == sql_type && p.column_size == column_size &&
      p.digits == digits && p.buffer == buffer && p.buffer_length == buffer_length &&
      p.indicator == indicator) {
    return;
  }
  p.bound = false;
  SQLRETURN rc = SQLBindParameter(h_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, c_type,
                                  sql_type, column_size, digits, buffer, buffer_length, indicator);
  if (!SQL_SUCCEEDED(rc)) Conn().Fail(SQL_HANDLE_STMT, h_);
  p.c_type = c_type;
  p.sql_type = sql_type;
  p.column_size = column_size;
  p.digits = digits;
  p.buffer = buffer;
  p.buffer_length = buffer_length;
  p.indicator = indicator;
  p.bound = true;
}

void OdbcStatement::Bind(std::span<const Value> params) {
  OdbcConnection& conn = Conn();
  if (conn.aborted() && !rollback_stmt_) throw conn.AbortedError();
  Close();
  const size_t n = params.size();
  if (n != params_.size()) {
    SQLFreeStmt(h_, SQL_RESET_PARAMS);
    params_.clear();
    params_.resize(n);
  }
  const bool pg = conn.pg();
  for (size_t i = 0; i < n; ++i) {
    const Value& v = params[i];
    Param& p = params_[i];
    switch (v.kind()) {
      case Value::Kind::kNull:
        p.ind = SQL_NULL_DATA;
        BindParam(i, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &p.ind);
        break;
      case Value::Kind::kInteger:
        p.integer = v.AsInt();
        if (pg) {
          // psqlODBC sends every parameter as text and would format the
          // number through snprintf: it gets the digits instead.
          if (p.text.capacity() < 32) p.text.reserve(32);
          char digits[24];
          const auto end = std::to_chars(digits, digits + sizeof digits, p.integer).ptr;
          p.text.assign(digits, end);
          p.ind = static_cast<SQLLEN>(p.text.size());
          BindParam(i, SQL_C_CHAR,
                    p.integer >= INT32_MIN && p.integer <= INT32_MAX ? SQL_INTEGER : SQL_BIGINT, 0,
                    0, p.text.data(), static_cast<SQLLEN>(p.text.capacity()), &p.ind);
        } else {
          BindParam(i, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.integer, 0, nullptr);
        }
        break;
      case Value::Kind::kReal:
        p.real = v.AsDouble();
        BindParam(i, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &p.real, 0, nullptr);
        break;
      case Value::Kind::kCurrency:
        if (pg) {
          // Kept long enough for any amount, so that the buffer stays put.
          if (p.text.capacity() < 32) p.text.reserve(32);
          p.text.assign(v.AsCurrency().ToString());
          p.ind = static_cast<SQLLEN>(p.text.size());
          BindParam(i, SQL_C_CHAR, SQL_NUMERIC, 19, 4, p.text.data(),
                    static_cast<SQLLEN>(p.text.capacity()), &p.ind);
        } else {
          p.real = v.AsCurrency().ToDouble();
          BindParam(i, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &p.real, 0, nullptr);
        }
        break;
      case Value::Kind::kDate:
        if (pg) {
          CivilDateTime c = ToCivil(v.AsDate());
          SQL_TIMESTAMP_STRUCT& ts = p.stamp;
          ts.year = static_cast<SQLSMALLINT>(c.year);
          ts.month = static_cast<SQLUSMALLINT>(c.month);
          ts.day = static_cast<SQLUSMALLINT>(c.day);
          ts.hour = static_cast<SQLUSMALLINT>(c.hour);
          ts.minute = static_cast<SQLUSMALLINT>(c.minute);
          ts.second = static_cast<SQLUSMALLINT>(c.second);
          ts.fraction = 0;
          BindParam(i, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, 0, nullptr);
        } else {
          p.real = v.AsDouble();
          BindParam(i, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &p.real, 0, nullptr);
        }
        break;
      case Value::Kind::kText:
        // The declared size is the buffer's room, at least the text's
        // length: it changes only when the buffer grows (and moves). A
        // text of ASCII characters alone goes as it is: as UTF-16 it would
        // be converted twice, here and in the driver, to the same bytes.
        if (pg && !PlainAscii(v.TextRef())) {
          if (const size_t at = AppendUtf16(v.TextRef(), p.wtext.erase());
              at != std::string_view::npos) {
            throw DbError(ErrorCode::kTypeMismatch,
                          "il valore del parametro " + std::to_string(i + 1) + " (" +
                              ParameterPlace(i) + ") non si manda: " + NotUtf8(v.TextRef(), at));
          }
          p.ind = static_cast<SQLLEN>(p.wtext.size() * sizeof(char16_t));
          BindParam(i, SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(1, p.wtext.capacity()), 0,
                    p.wtext.data(), static_cast<SQLLEN>(p.wtext.capacity() * sizeof(char16_t)),
                    &p.ind);
        } else {
          p.text.assign(v.TextRef());
          p.ind = static_cast<SQLLEN>(p.text.size());
          BindParam(i, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(1, p.text.capacity()), 0,
                    p.text.data(), static_cast<SQLLEN>(p.text.capacity()), &p.ind);
        }
        break;
    }
  }
}

void OdbcStatement::ApplyTimeout(const OdbcConnection& conn) {
  if (timeout_set_ == conn.timeout()) return;
  SQLSetStmtAttr(h_, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(conn.timeout())), 0);
  timeout_set_ = conn.timeout();
}

bool OdbcStatement::Step() {
  OdbcConnection& conn = Conn();
  if (!executed_) {
    ApplyTimeout(conn);
    if (conn.aborted() && !rollback_stmt_) throw conn.AbortedError();
    StatementWatch* watch = rollback_stmt_ ? nullptr : conn.watch();
    bool given_up = false;
    SQLRETURN rc = watch != nullptr ? watch->Run(h_, OnServer::kExecute, nullptr, &given_up)
                                    : SQLExecute(h_);
    executed_ = true;
    open_ = true;
    changes_ = 0;
    if (given_up && rc != SQL_ERROR) {
      // Cancelled just as it ended: given up all the same, as the cancel
      // may have closed what it returned.
      conn.Raise(Diag{"HY008", 0, "istruzione annullata mentre attendeva"});
    }
    if (rollback_stmt_ && (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)) conn.ClearFailure();
    if (rc == SQL_NO_DATA) {
      has_result_ = false;
      open_ = !single_;
      return false;
    }
    Check(rc);
    SQLLEN count = 0;
    if (SQL_SUCCEEDED(SQLRowCount(h_, &count)) && count > 0) changes_ = count;
    Describe();
    has_result_ = !cols_.empty();
    if (!has_result_ && single_) open_ = false;
  }
  if (!has_result_) return false;
  SQLRETURN rc = SQLFetch(h_);
  if (rc == SQL_NO_DATA) return false;
  Check(rc);
  row_.resize(cols_.size());
  for (size_t i = 0; i < cols_.size(); ++i) FetchInto(static_cast<int>(i), row_[i]);
  return true;
}

void OdbcStatement::FetchInto(int i, Value& out) {
  const Col& c = cols_[i];
  if (c.bound_c_type != 0) {
    const Fixed& f = fixed_[static_cast<size_t>(i)];
    out = f.ind == SQL_NULL_DATA ? Value() : f.Read(c.bound_c_type, c.sql_type);
    return;
  }
  SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
  SQLLEN ind = 0;
  const bool pg = pg_;
  if (const SQLSMALLINT c_type = pg ? FixedCType(c.sql_type) : 0; c_type != 0) {
    Fixed f;
    SQLPOINTER buffer = nullptr;
    SQLLEN length = 0;
    f.Buffer(c_type, &buffer, &length);
    Check(SQLGetData(h_, col, c_type, buffer, length, &f.ind));
    out = f.ind == SQL_NULL_DATA ? Value() : f.Read(c_type, c.sql_type);
    return;
  }
  // Text, numeric and anything else: read as text in pieces (into buffers
  // the statement keeps from row to row).
  std::string& text = text_;
  text.clear();
  if (pg) {
    std::u16string& w = wtext_;
    w.clear();
    char16_t buf[2048];
    for (;;) {
      SQLRETURN rc = SQLGetData(h_, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      Check(rc);
      if (ind == SQL_NULL_DATA) {
        out = Value();
        return;
      }
      size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)) ? (sizeof buf / 2) - 1
                                                                                   : static_cast<size_t>(ind) / 2;
      w.append(buf, got);
      if (rc == SQL_SUCCESS) break;
    }
    AppendUtf8(w.data(), w.size(), text);
  } else {
    char buf[4096];
    for (;;) {
      SQLRETURN rc = SQLGetData(h_, col, SQL_C_CHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      Check(rc);
      if (ind == SQL_NULL_DATA) {
        out = Value();
        return;
      }
      size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)) ? sizeof buf - 1
                                                                                   : static_cast<size_t>(ind);
      text.append(buf, got);
      if (rc == SQL_SUCCESS) break;
    }
  }
  if (pg) {
    if (c.sql_type == SQL_NUMERIC || c.sql_type == SQL_DECIMAL) {
      if (c.declared == ColumnType::kCurrency) {
        auto cur = Currency::Parse(text);
        out = cur ? Value(*cur) : Value(text);
        return;
      }
      // A whole number (a sum of whole numbers, a product) in full, not
      // rounded to a double's digits.
      if (auto whole = WholeNumber(text)) {
        out = Value(*whole);
        return;
      }
      out = Value(Val(text));
      return;
    }
    out.AssignText(text);
    return;
  }
  // SQLite through the driver: the declared type gives the kind; expressions
  // get the kind the driver reports.
  Value raw(text);
  if (c.declared != ColumnType::kUnknown) {
    out = TypedValue(std::move(raw), c.declared);
    return;
  }
  switch (c.sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT: out = Value(raw.AsInt()); return;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL: out = Value(raw.AsDouble()); return;
    default: out = std::move(raw); return;
  }
}

}  // namespace

std::unique_ptr<Connection> OpenOdbc(const std::string& connection_text, const OpenOptions& options) {
  static std::mutex mu;  // unixODBC's environment is set up once
  {
    std::lock_guard<std::mutex> lock(mu);
    Env();
  }
  return std::make_unique<OdbcConnection>(connection_text, options);
}

}  // namespace narvos::db::internal
