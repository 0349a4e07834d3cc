/*
 * Holds database connections, each in a transaction of its own, and ends them as a group. Keep is
 * the only way in, so every held connection has already begun; Drop, Commit and Rollback are the
 * ways out, and each one closes the connection and removes its entry. `outcomes_`, when set,
 * collects the labels as files are committed or undone.
 */
#include "dbtools/dbupdate/workspace.h"

#include <system_error>
#include <utility>

namespace narvos::dbupdate {

namespace fs = std::filesystem;

namespace {

// Each step swallows its own exception, so Close still runs after a failed rollback and the
// noexcept callers never see a throw.
void RollbackQuietly(db::Connection& connection) noexcept {
  try {
    if (connection.IsOpen() && connection.InTransaction()) connection.Rollback();
  } catch (...) {
  }
  try {
    connection.Close();
  } catch (...) {
  }
}

}  // namespace

Workspace::Workspace(std::string name, Outcomes* outcomes)
    : name_(std::move(name)), outcomes_(outcomes) {}

Workspace::~Workspace() { Rollback(); }

// Begin runs before push_back: if it throws, the File and its connection are destroyed here and
// files_ is left unchanged.
db::Connection& Workspace::Keep(File file) {
  file.connection->Begin();
  files_.push_back(std::move(file));
  return *files_.back().connection;
}

db::Connection& Workspace::OpenFile(const fs::path& path, const db::OpenOptions& options) {
  File file{path.string(), path, db::OpenSqliteFile(path.string(), options)};
  return Keep(std::move(file));
}

db::Connection& Workspace::Adopt(std::string label, std::unique_ptr<db::Connection> connection) {
  File file{std::move(label), {}, std::move(connection)};
  return Keep(std::move(file));
}

db::Connection* Workspace::Find(const fs::path& path) const {
  for (const File& f : files_) {
    if (f.path.empty()) continue;
    std::error_code ec;
    // With the error_code form, a path that does not exist yields false instead of throwing, so
    // the lookup gives nullptr.
    if (fs::equivalent(f.path, path, ec)) return f.connection.get();
  }
  return nullptr;
}

void Workspace::Drop(db::Connection& connection, bool undone) noexcept {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    // Matched by address, so only the exact connection object handed out by Keep is dropped; erase
    // keeps the remaining files in their order.
    if (it->connection.get() != &connection) continue;
    if (undone && outcomes_) outcomes_->undone.push_back(it->label);
    RollbackQuietly(*it->connection);
    files_.erase(it);
    return;
  }
}

void Workspace::Discard(db::Connection& connection) noexcept { Drop(connection, false); }

void Workspace::Undo(db::Connection& connection) noexcept { Drop(connection, true); }

std::vector<std::string> Workspace::held() const {
  std::vector<std::string> out;
  for (const File& f : files_) out.push_back(f.label);
  return out;
}

void Workspace::Commit() {
  committed_.clear();
  // Example: files opened as a, b, c commit as c, b, a; if a's commit throws, committed_ is {c,
  // b}, and Rollback records a as undone and closes it before the rethrow.
  while (!files_.empty()) {
    File& file = files_.back();
    try {
      file.connection->Commit();
    } catch (...) {
      Rollback();
      throw;
    }
    committed_.push_back(file.label);
    if (outcomes_) outcomes_->committed.push_back(file.label);
    file.connection->Close();
    files_.pop_back();
  }
  // After a full success, committed() is empty again.
  committed_.clear();
}

void Workspace::Rollback() noexcept {
  if (outcomes_) {
    // The labels are recorded in the order the files were opened, before the files are closed from
    // the back.
    for (const File& f : files_) outcomes_->undone.push_back(f.label);
  }
  while (!files_.empty()) {
    RollbackQuietly(*files_.back().connection);
    files_.pop_back();
  }
}

}  // namespace narvos::dbupdate
