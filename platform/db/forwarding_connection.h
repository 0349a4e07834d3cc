// A connection that forwards to another: the base for wrappers of a
// connection.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace narvos::db {

// A connection that forwards every call a connection must define to another
// it owns: the base for wrappers that note or alter some calls (a recorder,
// a fault injector) and override only those. The calls with a definition of
// their own (InsertReturningKey, UpdateByKey, ReplaceSavepoint,
// TransactionAborted, FailureAbortsTransaction, DropColumn, CompactInto) keep
// it, made of this object's calls: an insert that returns its key comes
// through Execute, and the wrapper reads as a file connection. Whether the
// open transaction was aborted or ended, and by what, is the inner
// connection's.
class ForwardingConnection : public Connection {
 public:
  explicit ForwardingConnection(std::unique_ptr<Connection> inner) : inner_(std::move(inner)) {}
  Backend backend() const override { return inner_->backend(); }
  std::string DbmsName() const override { return inner_->DbmsName(); }
  std::string RedactedConnectionText() const override { return inner_->RedactedConnectionText(); }
  int64_t Execute(std::string_view sql, std::span<const Value> params) override {
    return inner_->Execute(sql, params);
  }
  std::unique_ptr<Cursor> Query(std::string_view sql, std::span<const Value> params) override {
    return inner_->Query(sql, params);
  }
  std::unique_ptr<KeySet> OpenKeySet(std::string_view sql, const KeySetOptions& options,
                                     std::span<const Value> params) override {
    return inner_->OpenKeySet(sql, options, params);
  }
  void RequireOneReadingStatement(std::string_view sql) override {
    inner_->RequireOneReadingStatement(sql);
  }
  void RunReadOnly(const std::function<void()>& read) override { inner_->RunReadOnly(read); }
  int64_t LastInsertId() override { return inner_->LastInsertId(); }
  void Begin() override { inner_->Begin(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  bool InTransaction() const override { return inner_->InTransaction(); }
  bool TransactionAborted() const override { return inner_->TransactionAborted(); }
  const DbError* TransactionFailure() const override { return inner_->TransactionFailure(); }
  void CreateSavepoint(std::string_view name) override { inner_->CreateSavepoint(name); }
  void ReleaseSavepoint(std::string_view name) override { inner_->ReleaseSavepoint(name); }
  void RollbackToSavepoint(std::string_view name) override { inner_->RollbackToSavepoint(name); }
  void SetQueryTimeout(int seconds) override { inner_->SetQueryTimeout(seconds); }
  int QueryTimeout() const override { return inner_->QueryTimeout(); }
  void SetLockWaitMs(int ms) override { inner_->SetLockWaitMs(ms); }
  void SetWaitWatch(WaitWatch watch) override { inner_->SetWaitWatch(std::move(watch)); }
  std::vector<std::string> Tables() override { return inner_->Tables(); }
  bool TableExists(std::string_view table) override { return inner_->TableExists(table); }
  std::vector<ColumnInfo> Columns(std::string_view table) override {
    return inner_->Columns(table);
  }
  void CreateTable(std::string_view table, std::span<const ColumnInfo> columns) override {
    inner_->CreateTable(table, columns);
  }
  void RenameTable(std::string_view from, std::string_view to) override {
    inner_->RenameTable(from, to);
  }
  void DropTable(std::string_view table) override { inner_->DropTable(table); }
  void AddColumn(std::string_view table, const ColumnInfo& column) override {
    inner_->AddColumn(table, column);
  }
  int64_t MakeTable(std::string_view new_table, std::string_view select_sql,
                    std::span<const Value> params) override {
    return inner_->MakeTable(new_table, select_sql, params);
  }
  bool TruncateLog(int wait_ms) override { return inner_->TruncateLog(wait_ms); }
  void Compact() override { inner_->Compact(); }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  std::optional<FileIdentity> OpenedFile() const override { return inner_->OpenedFile(); }
  bool FileReplaced() const override { return inner_->FileReplaced(); }

 protected:
  Connection& inner() const { return *inner_; }

 private:
  std::unique_ptr<Connection> inner_;
};

}  // namespace narvos::db
