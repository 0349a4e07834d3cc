/*
 * Gives the save steps their shared helpers: statements and reads that, inside an open
 * transaction, each run under their own savepoint, so a refused statement stays a unit; a list of
 * names kept once regardless of letter case; and file helpers that copy through the data layer and
 * carry a file's owner, mode and times over to its copy. KeepingWhatRan opens the transaction that
 * Execute, TryExecute and ReadRows detect through InTransaction.
 */
#include "wizard/save/save_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "platform/db/values.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// One name serves every wrapped statement, since each savepoint is released or left within its own
// call.
constexpr const char* kSavepoint = "nv_istruzione";

}  // namespace

int CodiceEdizione(const Texts& texts) { return static_cast<int>(Val(texts.Load(kTestoEdizione))); }

// On an error from `work`, what ran is committed first; only a commit that fails is rolled back,
// and the error from `work` goes on either way.
void KeepingWhatRan(db::Connection& conn, const std::function<void()>& work) {
  conn.Begin();
  try {
    work();
  } catch (...) {
    try {
      conn.Commit();
    } catch (...) {
      try {
        conn.Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  conn.Commit();
}

int64_t Execute(db::Connection& conn, std::string_view sql, std::span<const db::Value> params) {
  // Outside a transaction a failed statement undoes only itself, so no savepoint is needed.
  if (!conn.InTransaction()) return conn.Execute(sql, params);
  db::Savepoint guard(conn, kSavepoint);
  const int64_t changed = conn.Execute(sql, params);
  // Reached only when the statement ran; a throw leaves the guard unreleased as it goes out of
  // scope.
  guard.Release();
  return changed;
}

bool TryExecute(db::Connection& conn, std::string_view sql, std::span<const db::Value> params) {
  try {
    Execute(conn, sql, params);
    return true;
  } catch (const db::DbError& e) {
    // A lost connection is no refusal of the row: it ends the step.
    if (e.error_class() == db::ErrorClass::kLostConnection) throw;
    // Any other DbError counts as the row refused; exceptions of other types pass through.
    return false;
  }
}

int Rows::Column(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (EqualsNoCase(columns[i], name)) return static_cast<int>(i);
  }
  return -1;
}

Rows ReadRows(db::Connection& conn, std::string_view sql, std::span<const db::Value> params) {
  auto read = [&] {
    Rows out;
    auto cursor = conn.Query(sql, params);
    const int n = cursor->ColumnCount();
    for (int i = 0; i < n; ++i) out.columns.push_back(cursor->ColumnName(i));
    for (; !cursor->Eof(); cursor->MoveNext()) {
      std::vector<db::Value> row;
      row.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) row.push_back(cursor->Get(i));
      out.rows.push_back(std::move(row));
    }
    return out;
  };
  // Rows are gathered into a local value and returned only when complete, so a cursor that fails
  // half way hands back nothing.
  if (!conn.InTransaction()) return read();
  db::Savepoint guard(conn, kSavepoint);
  Rows out = read();
  guard.Release();
  return out;
}

std::vector<std::string> DistinctNames(db::Connection& conn, std::string_view table,
                                       std::string_view column, std::string_view order_by) {
  const Rows rows = ReadRows(conn, "SELECT " + std::string(column) + " FROM " + std::string(table) +
                                       " ORDER BY " + std::string(order_by));
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const auto& row : rows.rows) {
    std::string name = row[0].AsText();
    // The key is the folded text: after "Roma", "ROMA" fails to insert and is skipped, and the
    // first spelling is kept.
    if (seen.insert(FoldCase(name)).second) names.push_back(std::move(name));
  }
  return names;
}

std::string OrdineRighe(db::Connection& conn, std::string_view table) {
  for (const db::ColumnInfo& c : conn.Columns(table)) {
    // Returns the column's own spelling, as the table stores it, for use in ORDER BY.
    if (EqualsNoCase(c.name, "lPKId")) return c.name;
  }
  return "rowid";
}

std::unique_ptr<db::Connection> OpenPriceList(const fs::path& path) {
  return db::Open(db::AccessConnectionText(path.string()));
}

std::error_code CopyFileWhole(const fs::path& from, const fs::path& to, paths::Existing existing) {
  return db::CopyFile(from, to, existing);
}

void ComeOriginale(const fs::path& originale, const fs::path& copia) {
  struct stat st {};
  if (stat(originale.c_str(), &st) != 0) return;
  // O_NOFOLLOW makes open fail on a symbolic link at `copia`, so nothing it points to is changed.
  const int fd = open(copia.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // The owner first: a change of owner clears the set-id bits of the mode.
  // This user may not give the file away, but may keep its group; what the
  // system refuses is left as it is.
  if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno == EPERM &&
      fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
  }
  // The mode the file had, never with a bit that would run a copy as its
  // owner or group, or keep it in a shared folder.
  if (fchmod(fd, st.st_mode & 0777) != 0) {
  }
  // Access and modification times are copied from the original; a refusal leaves the copy's own
  // times.
  const struct timespec tempi[2] = {st.st_atim, st.st_mtim};
  if (futimens(fd, tempi) != 0) {
  }
  close(fd);
}

void ModoDelSostituito(const fs::path& sostituito, const fs::path& nuovo) {
  struct stat st {};
  // lstat: a symbolic link, folder or missing file at `sostituito` leaves `nuovo` with the mode it
  // was created with.
  if (lstat(sostituito.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (chmod(nuovo.c_str(), st.st_mode & 0777) != 0) {
  }
}

std::error_code CopiaAlPostoDi(const fs::path& from, const fs::path& nuovo,
                               const fs::path& sostituito) {
  // With kCreateNew an existing `nuovo` fails here, before any mode is set.
  if (std::error_code ec = CopyFileWhole(from, nuovo, paths::Existing::kCreateNew)) return ec;
  ModoDelSostituito(sostituito, nuovo);
  return {};
}

}  // namespace narvos::wizard
