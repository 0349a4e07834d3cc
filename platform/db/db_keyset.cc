// Key sets over every backend: the keys of a selection read once, its rows
// fetched in blocks by key, their changes written back by key (one row at a
// time, or a set of rows at once), and the check that the key is read from
// the one table the rows are written to.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/db/db_internal.h"

namespace narvos::db::internal {

namespace {

constexpr int kBlock = 256;

class KeySetImpl : public KeySet {
 public:
  KeySetImpl(BaseConnection* conn, std::string native_sql, std::vector<Value> params,
             const KeySetOptions& opt)
      : conn_(conn), sql_(std::move(native_sql)), params_(std::move(params)),
        table_(opt.table_of_key ? std::string() : opt.table), key_name_(opt.key_column),
        table_of_key_(opt.table_of_key), refuse_writes_(opt.refuse_writes),
        each_key_once_(opt.each_key_once), reading_(opt.reading),
        ordered_(reading_ ? reading_->ordered : OrdersItsResult(sql_)) {
    editable_ = !table_.empty() || table_of_key_;
    if (editable_ && key_name_.empty())
      throw DbError(ErrorCode::kReadOnly, "un insieme di chiavi modificabile vuole una colonna chiave");
    ReadGuarded(/*first=*/true);
    pos_ = 0;
  }

  int64_t RowCount() const override { return static_cast<int64_t>(count_); }
  bool Eof() const override { return count_ == 0 || pos_ >= static_cast<int64_t>(count_); }
  bool Bof() const override { return count_ == 0 || pos_ < 0; }
  void MoveFirst() override { Go(0); }
  void MoveNext() override {
    if (Eof()) throw DbError(ErrorCode::kNoCurrentRow, "nessuna riga corrente");
    Go(pos_ + 1);
  }
  void MoveLast() override { Go(count_ == 0 ? 0 : static_cast<int64_t>(count_) - 1); }
  int64_t Position() const override { return pos_; }
  void MoveTo(int64_t position) override {
    if (position < 0 || position >= static_cast<int64_t>(count_))
      throw DbError(ErrorCode::kNoCurrentRow, "posizione fuori dalle righe dell'insieme");
    Go(position);
  }
  int64_t CurrentKey() const override {
    RequireRow();
    if (mode_ == Mode::kAdd) return 0;
    if (!editable_) {
      if (key_index_ < 0) throw DbError(ErrorCode::kNoSuchColumn, "l'insieme di chiavi non ha una colonna chiave");
      return rows_[pos_][key_index_].AsInt();
    }
    return keys_[pos_];
  }

  int ColumnCount() const override { return static_cast<int>(columns_.size()); }
  const ColumnInfo& Column(int index) const override {
    CheckIndex(index);
    return columns_[index];
  }
  int ColumnIndex(std::string_view name) const override {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
  }
  Value Get(int index) const override { return GetRef(index); }
  const Value& GetRef(int index) const override {
    CheckIndex(index);
    if (mode_ == Mode::kAdd || (mode_ == Mode::kEdit && changed_[index])) return pending_[index];
    if (mode_ == Mode::kEdit) return edit_row_[index];
    RequireRow();
    if (!editable_) return rows_[pos_][index];
    return CurrentRow()[index];
  }
  std::span<const Value> RowAsRead() const override {
    if (mode_ == Mode::kAdd) return {};
    if (mode_ == Mode::kEdit) return {edit_row_, columns_.size()};
    RequireRow();
    if (!editable_) return rows_[pos_];
    return CurrentRow();
  }
  int64_t RowsHeldAhead() const override {
    if (Eof() || Bof()) return 0;
    if (!editable_) return static_cast<int64_t>(count_) - pos_;
    if (!InBlock(pos_)) LoadBlock(pos_);
    return block_start_ + static_cast<int64_t>(block_rows_) - pos_;
  }

  bool Writable(int index) const override {
    CheckIndex(index);
    return editable_ && in_table_[static_cast<size_t>(index)];
  }
  std::string WrittenTable() const override { return editable_ ? table_ : std::string(); }

  RowVersion VersionAsRead() const override {
    if (!editable_ || mode_ == Mode::kAdd || versions_ == Versions::kNone) return {};
    RequireRow();
    const std::span<Value> row = CurrentRow();  // the block holds the row
    if (versions_ == Versions::kServer) {
      return {0, block_versions_[static_cast<size_t>(pos_ - block_start_)]};
    }
    return {block_read_at_, Fingerprint(mode_ == Mode::kEdit ? edit_row_ : row.data())};
  }
  void ForgetRowsReadIfChanged() override {
    if (block_start_ < 0) return;
    // On the server nothing tells, but each row's write looks at its
    // version: rows read ahead are kept.
    if (versions_ == Versions::kServer) return;
    if (versions_ == Versions::kFile && block_read_at_ == DataVersionNow()) return;
    InvalidateBlock();
  }

  void Edit() override {
    RequireEditable();
    RequireRow();
    edit_row_ = CurrentRow().data();
    pending_.resize(columns_.size());
    changed_.assign(columns_.size(), false);
    changed_mask_ = 0;
    mode_ = Mode::kEdit;
  }
  void AddNew() override {
    RequireEditable();
    pending_.assign(columns_.size(), Value());
    changed_.assign(columns_.size(), false);
    changed_mask_ = 0;
    mode_ = Mode::kAdd;
  }
  void Set(int index, const Value& value) override { Set(index, Value(value)); }
  void Set(int index, Value&& value) override {
    CheckIndex(index);
    if (mode_ == Mode::kNone) throw DbError(ErrorCode::kNoCurrentRow, "la riga non è in modifica");
    if (!in_table_[index]) throw DbError(ErrorCode::kReadOnly, "la colonna " + columns_[index].name + " non si può scrivere");
    if (HoldsColumnKind(value, columns_[index].type)) {
      pending_[index] = std::move(value);
    } else {
      pending_[index] = CoerceToColumn(value, columns_[index].type, columns_[index].name);
    }
    // An edit writes only the columns whose value differs from the row read,
    // so that unchanged indexed columns cost nothing.
    const bool changed = mode_ == Mode::kAdd || !(pending_[index] == edit_row_[index]);
    changed_[index] = changed;
    if (narrow_) {
      const uint64_t bit = uint64_t{1} << index;
      changed_mask_ = changed ? changed_mask_ | bit : changed_mask_ & ~bit;
    }
  }
  void Update() override {
    if (mode_ == Mode::kNone) throw DbError(ErrorCode::kNoCurrentRow, "la riga non è in modifica");
    if (mode_ == Mode::kEdit) {
      UpdateRow();
    } else {
      InsertRow();
    }
    mode_ = Mode::kNone;
  }
  void CancelUpdate() override { mode_ = Mode::kNone; }
  bool Editing() const override { return mode_ != Mode::kNone; }
  void Delete() override {
    RequireEditable();
    RequireRow();
    mode_ = Mode::kNone;
    auto st = conn_->Prepare("DELETE FROM " + conn_->Ident(table_) + " WHERE " + conn_->Ident(key_name_) + " = ?");
    Value k(keys_[pos_]);
    st->Bind(std::span<const Value>(&k, 1));
    while (st->Step()) {
    }
    st->Reset();
    keys_.erase(keys_.begin() + pos_);
    if (!extra_.empty()) extra_.erase(extra_.begin() + pos_);
    count_ = keys_.size();
    InvalidateBlock();
  }
  void Requery() override {
    mode_ = Mode::kNone;
    bool had_key = editable_ && pos_ >= 0 && pos_ < static_cast<int64_t>(count_);
    int64_t key = had_key ? keys_[pos_] : 0;
    int64_t old_pos = pos_;
    ReadGuarded(false);
    if (had_key) {
      auto it = std::find(keys_.begin(), keys_.end(), key);
      if (it != keys_.end()) {
        pos_ = it - keys_.begin();
        return;
      }
    }
    pos_ = std::clamp<int64_t>(old_pos, 0, count_ == 0 ? 0 : static_cast<int64_t>(count_) - 1);
  }

 private:
  enum class Mode { kNone, kEdit, kAdd };

  void CheckIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(columns_.size()))
      throw DbError(ErrorCode::kNoSuchColumn, "colonna inesistente: #" + std::to_string(index));
  }
  void RequireRow() const {
    if (Eof() || Bof()) throw DbError(ErrorCode::kNoCurrentRow, "nessuna riga corrente");
  }
  void RequireEditable() const {
    if (!editable_) throw DbError(ErrorCode::kReadOnly, "l'insieme di chiavi è di sola lettura");
  }
  void Go(int64_t p) {
    mode_ = Mode::kNone;
    pos_ = std::clamp<int64_t>(p, 0, static_cast<int64_t>(count_));
  }
  void InvalidateBlock() { block_start_ = -1; }
  bool InBlock(int64_t p) const {
    return block_start_ >= 0 && p >= block_start_ && p < block_start_ + static_cast<int64_t>(block_rows_);
  }
  // The values of the block's row in `slot`, in column order.
  std::span<Value> BlockRow(size_t slot) const {
    return {block_.data() + slot * columns_.size(), columns_.size()};
  }

  // The statement of the keys alone, or "" (see ReadSelection).
  std::string KeyOnly() const {
    const std::string key = conn_->Ident(columns_[key_index_].name);
    if (!reading_) return KeyOnlySelect(sql_, table_, key);
    if (reading_->key_table.empty() || !EqualsNoCase(UnquoteIdentifier(table_), reading_->key_table)) {
      return "";
    }
    return reading_->key_only_head + key + reading_->key_only_tail;
  }

  // ReadSelection, for a selection written outside the program so that it
  // can change nothing.
  void ReadGuarded(bool first) {
    if (refuse_writes_) {
      if (first) conn_->RequireOneReadingNative(sql_);
      conn_->RunReadOnly([&] { ReadSelection(first); });
    } else {
      ReadSelection(first);
    }
  }

  // Runs the SELECT: the keys (editable) or all rows (read-only); on the first
  // run also the columns.
  void ReadSelection(bool first) {
    if (first) {
      auto st = conn_->Prepare(sql_, true);
      if (refuse_writes_ && !st->ReadOnly()) RefuseWrites();
      st->Bind(params_);
      int n = st->ColumnCount();
      if (table_of_key_) {
        int k = -1;
        for (int i = 0; i < n && k < 0; ++i) {
          if (EqualsNoCase(st->ColumnName(i), key_name_)) k = i;
        }
        if (k < 0) LacksKey();
        table_ = conn_->TableOfKey(*st, k, sql_, key_name_, reading_ ? &*reading_ : nullptr);
      }
      const std::vector<ColumnInfo>* table_cols = nullptr;
      if (editable_) table_cols = &conn_->CachedColumns(table_);
      for (int i = 0; i < n; ++i) {
        ColumnInfo c;
        c.name = st->ColumnName(i);
        int size = 0;
        c.type = st->DeclaredType(i, &size);
        c.size = size;
        bool found = false;
        if (table_cols) {
          for (const auto& tc : *table_cols) {
            if (EqualsNoCase(tc.name, c.name)) {
              c = tc;
              c.name = st->ColumnName(i);
              found = true;
            }
          }
        }
        columns_.push_back(c);
        index_.emplace(c.name, i);
        in_table_.push_back(found);
        // The first column of the key's name, as a look-up by name finds
        // (a join may give another table's key under the same name after it).
        if (key_index_ < 0 && EqualsNoCase(c.name, key_name_)) key_index_ = i;
      }
      narrow_ = columns_.size() <= 64;
      if (editable_ && key_index_ < 0) LacksKey();
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (!in_table_[i]) extra_cols_.push_back(static_cast<int>(i));
      }
      if (editable_) PrepareLoad();
      st->Reset();
      // The keys alone where a statement of them gives the same rows in the
      // same order (a SELECT * of the table itself with a condition and an
      // order by its columns): the other columns are not read for nothing.
      if (editable_) key_sql_ = KeyOnly();
    }
    // Else the SELECT as written, the key read from its result: its rows (a
    // LIMIT, an order by position, a view's, the plan its own columns give)
    // are the selection's.
    const bool key_only = !key_sql_.empty();
    auto st = conn_->Prepare(key_only ? key_sql_ : sql_, true);
    if (refuse_writes_ && !st->ReadOnly()) RefuseWrites();
    st->Bind(params_);
    const int key_col = key_only ? 0 : key_index_;
    keys_.clear();
    rows_.clear();
    extra_.clear();
    try {
      while (st->Step()) {
        if (editable_) {
          const int64_t key = st->ColumnInt(key_col);
          // A Null key reads as 0: only then is it worth asking which.
          if (each_key_once_ && key == 0 && st->ColumnIsNull(key_col)) continue;
          keys_.push_back(key);
          if (!extra_cols_.empty()) {
            std::vector<Value> ex;
            for (int c : extra_cols_) ex.push_back(st->Column(c));
            extra_.push_back(std::move(ex));
          }
        } else {
          std::vector<Value> row;
          row.reserve(columns_.size());
          for (size_t c = 0; c < columns_.size(); ++c) row.push_back(st->Column(static_cast<int>(c)));
          rows_.push_back(std::move(row));
        }
      }
    } catch (...) {
      st->Reset();
      throw;
    }
    st->Reset();
    if (editable_ && !ordered_) InKeyOrder();
    if (editable_ && each_key_once_) KeepFirstOfEachKey();
    count_ = editable_ ? keys_.size() : rows_.size();
    InvalidateBlock();
  }

  [[noreturn]] static void RefuseWrites() {
    throw DbError(ErrorCode::kReadOnly, "la selezione non è un'unica istruzione di sola lettura");
  }
  [[noreturn]] void LacksKey() const {
    throw DbError(ErrorCode::kNoSuchColumn, "la selezione non restituisce la colonna " + key_name_);
  }

  // Drops each key the selection gave before (with the computed columns
  // read with it), keeping the order of the first of each.
  void KeepFirstOfEachKey() {
    // Keys rising all the way (a selection in key order that gives each
    // row once, the usual case): nothing to drop.
    if (std::adjacent_find(keys_.begin(), keys_.end(), std::greater_equal<>()) == keys_.end()) {
      return;
    }
    size_t kept = 0;
    const bool sorted = std::is_sorted(keys_.begin(), keys_.end());
    std::unordered_set<int64_t> seen;
    for (size_t i = 0; i < keys_.size(); ++i) {
      const bool repeat = sorted ? kept > 0 && keys_[kept - 1] == keys_[i]
                                 : !seen.insert(keys_[i]).second;
      if (repeat) continue;
      if (kept != i) {
        keys_[kept] = keys_[i];
        if (!extra_.empty()) extra_[kept] = std::move(extra_[i]);
      }
      ++kept;
    }
    keys_.resize(kept);
    if (!extra_.empty()) extra_.resize(kept);
  }

  // The keys (and the computed columns read with them) sorted by key; keys
  // the SELECT returned more than once keep their order among themselves.
  void InKeyOrder() {
    if (std::is_sorted(keys_.begin(), keys_.end())) return;
    if (extra_.empty()) {
      std::stable_sort(keys_.begin(), keys_.end());
      return;
    }
    std::vector<size_t> order(keys_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys_[a] < keys_[b]; });
    std::vector<int64_t> keys(keys_.size());
    std::vector<std::vector<Value>> extra(extra_.size());
    for (size_t i = 0; i < order.size(); ++i) {
      keys[i] = keys_[order[i]];
      extra[i] = std::move(extra_[order[i]]);
    }
    keys_ = std::move(keys);
    extra_ = std::move(extra);
  }

  void PrepareLoad() {
    std::string list;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!in_table_[i]) continue;
      if (!list.empty()) list += ", ";
      list += conn_->Ident(columns_[i].name);
      load_cols_.push_back(static_cast<int>(i));
    }
    // How a row's version is kept: on a file from its values; on the server
    // from the row's xmin, which a view does not show.
    if (conn_->dialect() != Dialect::kPostgres) {
      versions_ = Versions::kFile;
    } else {
      // The table as this key set's statements name it.
      Value name[] = {Value(conn_->Ident(table_))};
      auto kind = conn_->QueryScalar(
          "SELECT CASE WHEN c.relkind IN ('r', 'p') THEN 1 ELSE 0 END "
          "FROM pg_catalog.pg_class c WHERE c.oid = pg_catalog.to_regclass(?)",
          name);
      if (kind && !kind->IsNull() && kind->AsInt() == 1) {
        versions_ = Versions::kServer;
        list += ", " + std::string(kRowVersionSql);
      }
    }
    // The key is read back too, to place each row in its block.
    const std::string from = " FROM " + conn_->Ident(table_) + " AS t WHERE " + conn_->Ident(key_name_);
    range_sql_ = "SELECT " + conn_->Ident(key_name_) + ", " + list + from + " BETWEEN ? AND ?";
    load_sql_ = "SELECT " + conn_->Ident(key_name_) + ", " + list + from + " IN (";
    for (int i = 0; i < kBlock; ++i) load_sql_ += i ? ",?" : "?";
    load_sql_ += ")";
  }

  std::span<Value> CurrentRow() const {
    if (!InBlock(pos_)) LoadBlock(pos_);
    if (!block_found_[pos_ - block_start_]) throw DbError(ErrorCode::kNoCurrentRow, "la riga è stata cancellata");
    return BlockRow(static_cast<size_t>(pos_ - block_start_));
  }

  void LoadBlock(int64_t from) const {
    int64_t end = std::min<int64_t>(from + kBlock, static_cast<int64_t>(count_));
    block_start_ = from;
    // One array of the block's rows, one after another; values keep their
    // storage from block to block.
    block_rows_ = static_cast<size_t>(end - from);
    block_.resize(block_rows_ * columns_.size());
    block_found_.assign(block_rows_, 0);
    // The block's keys with their places, in key order: a row read back is
    // placed by a binary search, and a key the selection returned more than
    // once fills each of its places.
    slots_.clear();
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int64_t p = from; p < end; ++p) {
      slots_.emplace_back(keys_[p], static_cast<int32_t>(p - from));
      lo = std::min(lo, keys_[p]);
      hi = std::max(hi, keys_[p]);
    }
    std::sort(slots_.begin(), slots_.end());
    // A file's data version before the read: a later one that differs
    // tells that another connection may have changed a row since.
    if (versions_ == Versions::kFile) block_read_at_ = conn_->DataVersion().value_or(0);
    if (versions_ == Versions::kServer) block_versions_.assign(block_rows_, 0);
    block_repeats_ = false;
    for (size_t i = 1; i < slots_.size(); ++i) {
      if (slots_[i].first == slots_[i - 1].first) block_repeats_ = true;
    }
    std::shared_ptr<Statement> st;
    if (hi - lo < 2 * kBlock) {
      // Close keys (the usual case: rows selected in key order): one range scan.
      Value range[] = {Value(lo), Value(hi)};
      st = conn_->Prepare(range_sql_, true);
      st->Bind(range);
    } else {
      std::vector<Value> params(kBlock);
      for (int64_t p = from; p < end; ++p) params[p - from] = Value(keys_[p]);
      st = conn_->Prepare(load_sql_, true);
      st->Bind(params);
    }
    while (st->Step()) {
      int64_t key = st->ColumnInt(0);
      auto it = std::lower_bound(slots_.begin(), slots_.end(), std::make_pair(key, INT32_MIN));
      if (it == slots_.end() || it->first != key) continue;
      const int32_t first = it->second;
      const uint64_t version = versions_ == Versions::kServer
                                   ? static_cast<uint64_t>(st->ColumnInt(1 + static_cast<int>(load_cols_.size())))
                                   : 0;
      for (; it != slots_.end() && it->first == key; ++it) {
        const std::span<Value> row = BlockRow(static_cast<size_t>(it->second));
        block_found_[static_cast<size_t>(it->second)] = 1;
        if (versions_ == Versions::kServer) block_versions_[static_cast<size_t>(it->second)] = version;
        if (it->second == first) {
          st->ColumnsInto(1, load_cols_, row);
        } else {
          std::copy_n(BlockRow(static_cast<size_t>(first)).begin(), row.size(), row.begin());
        }
        if (!extra_.empty()) {
          for (size_t e = 0; e < extra_cols_.size(); ++e) {
            row[static_cast<size_t>(extra_cols_[e])] = extra_[static_cast<size_t>(from + it->second)][e];
          }
        }
      }
    }
    st->Reset();
  }

  void UpdateRow() {
    written_.clear();
    if (narrow_) {
      uint64_t m = changed_mask_;
      if (key_index_ >= 0) m &= ~(uint64_t{1} << key_index_);
      for (; m != 0; m &= m - 1) written_.push_back(std::countr_zero(m));
    } else {
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (!changed_[i] || static_cast<int>(i) == key_index_) continue;
        written_.push_back(static_cast<int>(i));
      }
    }
    if (written_.empty()) {
      // Nothing differs; the row must still exist.
      CurrentRow();
      return;
    }
    const int64_t key = keys_[pos_];
    // The edit's values were worked out from the row as read: a row another
    // program has changed since is not written from them. On a file that
    // is looked at only when another connection has committed since the
    // row was read; on the server the UPDATE itself looks at its version.
    const bool checked = versions_ == Versions::kServer;
    if (versions_ == Versions::kFile && block_read_at_ != DataVersionNow() &&
        !StillAsRead(key, {block_read_at_, Fingerprint(edit_row_)})) {
      throw DbError(ErrorCode::kRowChanged, "la riga è cambiata dopo la lettura");
    }
    // The pending values are bound where they are and taken back after.
    std::vector<Value>& params = update_params_;
    params.resize(written_.size() + (checked ? 2 : 1));
    for (size_t k = 0; k < written_.size(); ++k) params[k] = std::move(pending_[static_cast<size_t>(written_[k])]);
    params[written_.size()] = Value(key);
    if (checked) {
      params.back() = Value(static_cast<int64_t>(block_versions_[static_cast<size_t>(pos_ - block_start_)]));
    }
    int64_t n = 0;
    uint64_t written_version = 0;
    try {
      n = RunUpdate(params, checked, &written_version);
    } catch (...) {
      for (size_t k = 0; k < written_.size(); ++k) pending_[static_cast<size_t>(written_[k])] = std::move(params[k]);
      throw;
    }
    if (n == 0) {
      for (size_t k = 0; k < written_.size(); ++k) pending_[static_cast<size_t>(written_[k])] = std::move(params[k]);
      if (checked) {
        throw DbError(ErrorCode::kRowChanged, "la riga è stata cancellata o è cambiata dopo la lettura");
      }
      throw DbError(ErrorCode::kNoCurrentRow, "la riga è stata cancellata");
    }
    // The block keeps the values written, in every copy of the row: a key
    // the selection returns twice must read what the first visit wrote. The
    // values move from the statement's parameters into the row (the edit is
    // over: its pending values are not read again).
    if (InBlock(pos_)) {
      const size_t here = static_cast<size_t>(pos_ - block_start_);
      if (block_repeats_) {
        for (size_t slot = 0; slot < block_rows_; ++slot) {
          if (slot == here || !block_found_[slot] || keys_[block_start_ + slot] != key) continue;
          for (size_t k = 0; k < written_.size(); ++k) BlockRow(slot)[static_cast<size_t>(written_[k])] = params[k];
          if (checked) block_versions_[slot] = written_version;
        }
      }
      const std::span<Value> row = BlockRow(here);
      if (block_found_[here]) {
        for (size_t k = 0; k < written_.size(); ++k) row[static_cast<size_t>(written_[k])] = std::move(params[k]);
        if (checked) block_versions_[here] = written_version;
      }
    }
  }

  // The signature of a set of written columns: one bit per column of the
  // selection.
  void ClearSignature(std::string& sig) const { sig.assign((columns_.size() + 7) / 8, '\0'); }
  static void MarkColumn(std::string& sig, size_t column) {
    sig[column / 8] = static_cast<char>(sig[column / 8] | (1 << (column % 8)));
  }
  static bool IsMarked(const std::string& sig, size_t column) {
    return (sig[column / 8] >> (column % 8)) & 1;
  }

  // The UPDATE by key of the columns `written_` names, in column order
  // (with the check of the row's version where `checked`). The statement of
  // each set of columns is prepared once and kept by the key set, found by
  // the set's bit mask (no look-up by its text, never prepared again while
  // in use).
  Statement& UpdateStatement(bool checked) {
    if (!conn_->IsOpen()) throw DbError(ErrorCode::kLostConnection, "connessione al database chiusa");
    std::shared_ptr<Statement>* found = nullptr;
    if (narrow_) {
      uint64_t mask = 0;
      for (int c : written_) mask |= uint64_t{1} << c;
      found = &(checked ? checked_by_mask_ : update_by_mask_)[mask];
    } else {
      std::string& sig = sig_;
      ClearSignature(sig);
      for (int c : written_) MarkColumn(sig, static_cast<size_t>(c));
      found = &(checked ? checked_stmts_ : update_stmts_)[sig];
    }
    std::shared_ptr<Statement>& st = *found;
    if (!st) {
      std::string sql = "UPDATE " + conn_->Ident(table_) + (checked ? " AS t SET " : " SET ");
      for (size_t k = 0; k < written_.size(); ++k) {
        if (k > 0) sql += ", ";
        sql += conn_->Ident(columns_[static_cast<size_t>(written_[k])].name) + " = ?";
      }
      sql += " WHERE " + conn_->Ident(key_name_) + " = ?";
      if (checked) {
        sql += " AND " + std::string(kRowVersionSql) + " = ?";
        sql += " RETURNING " + std::string(kRowVersionSql);
      }
      st = conn_->Prepare(sql, /*cache=*/false);
    }
    return *st;
  }

  // Runs UpdateStatement, `params` holding the columns' values and then
  // the key; returns the rows it changed.
  // `checked` (on the server): `params` ends with the row's version as it
  // was read, and a row no longer at that version is not written; the
  // version the row has once written goes to `version`.
  int64_t RunUpdate(std::span<const Value> params, bool checked = false,
                    uint64_t* version = nullptr) {
    Statement& st = UpdateStatement(checked);
    if (!checked) return RunForChanges(st, params);
    st.Bind(params);
    int64_t n = 0;
    try {
      for (; st.Step(); ++n) {
        if (version != nullptr) *version = static_cast<uint64_t>(st.ColumnInt(0));
      }
    } catch (...) {
      st.Reset();
      throw;
    }
    st.Reset();
    return n;
  }

  // The fingerprint of a row's values as read (the table's columns).
  uint64_t Fingerprint(const Value* row) const {
    uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (int c : load_cols_) h = FingerprintOf(h, row[c]);
    return h | 1;  // never 0, which stands for nothing known
  }

  // The file's data version now: read once in each transaction that holds
  // the write lock (no other connection commits meanwhile), else each time.
  uint64_t DataVersionNow() {
    const uint64_t serial = conn_->ReadsStableSerial();
    if (serial != 0 && serial == version_serial_) return version_now_;
    version_now_ = conn_->DataVersion().value_or(0);
    version_serial_ = serial;
    return version_now_;
  }

 public:
  bool StillAsRead(int64_t key, RowVersion version) override {
    RequireEditable();
    if (!version.Known() || versions_ == Versions::kNone) return true;
    if (versions_ == Versions::kFile && version.read_at == DataVersionNow()) return true;
    // The row as it is now, read as a block reads it.
    Value range[] = {Value(key), Value(key)};
    auto st = conn_->Prepare(range_sql_, true);
    st->Bind(range);
    bool same = false;
    try {
      if (st->Step()) {
        if (versions_ == Versions::kServer) {
          same = static_cast<uint64_t>(st->ColumnInt(1 + static_cast<int>(load_cols_.size()))) ==
                 version.value;
        } else {
          row_now_.resize(columns_.size());
          st->ColumnsInto(1, load_cols_, row_now_);
          same = Fingerprint(row_now_.data()) == version.value;
        }
      }
    } catch (...) {
      st->Reset();
      throw;
    }
    st->Reset();
    return same;
  }

 private:

 public:
  void Rewrite(int64_t key, std::span<const int> columns, std::span<const Value> values,
               RowVersion version) override {
    RequireEditable();
    if (columns.size() != values.size()) throw DbError(ErrorCode::kGeneric, "serve un valore per ogni colonna");
    // On the server the UPDATE itself looks at the row's version.
    const bool checked = version.Known() && versions_ == Versions::kServer;
    if (version.Known() && !checked && !StillAsRead(key, version)) {
      throw DbError(ErrorCode::kRowChanged, "la riga è cambiata dopo la lettura");
    }
    // In column order, as the statements of Update() are.
    std::vector<Value> by_column(columns_.size());
    std::string sig;
    ClearSignature(sig);
    for (size_t i = 0; i < columns.size(); ++i) {
      const int c = columns[i];
      CheckIndex(c);
      if (c == key_index_) continue;
      if (!in_table_[static_cast<size_t>(c)]) throw DbError(ErrorCode::kReadOnly, "la colonna " + columns_[static_cast<size_t>(c)].name + " non si può scrivere");
      const ColumnType t = columns_[static_cast<size_t>(c)].type;
      by_column[static_cast<size_t>(c)] = HoldsColumnKind(values[i], t) ? values[i] : CoerceToColumn(values[i], t, columns_[static_cast<size_t>(c)].name);
      MarkColumn(sig, static_cast<size_t>(c));
    }
    std::vector<int> saved_written;
    saved_written.swap(written_);
    std::vector<Value> params;
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (!IsMarked(sig, c)) continue;
      written_.push_back(static_cast<int>(c));
      params.push_back(std::move(by_column[c]));
    }
    if (written_.empty()) {
      written_.swap(saved_written);
      return;
    }
    params.emplace_back(key);
    if (checked) params.emplace_back(static_cast<int64_t>(version.value));
    int64_t n = 0;
    try {
      n = RunUpdate(params, checked);
    } catch (...) {
      written_.swap(saved_written);
      throw;
    }
    written_.swap(saved_written);
    if (n == 0 && checked) {
      throw DbError(ErrorCode::kRowChanged, "la riga è stata cancellata o è cambiata dopo la lettura");
    }
    if (n == 0) throw DbError(ErrorCode::kNoCurrentRow, "la riga è stata cancellata");
  }

  int64_t RewriteByKey(std::span<const int64_t> keys, std::span<const int> columns,
                       std::span<Value> values, std::span<const RowVersion> versions) override {
    RequireEditable();
    RequireRowsByKey(keys.size(), columns.size(), values.size(), versions.size(),
                     /*width_needed=*/false);
    if (keys.empty()) return 0;
    if (conn_->dialect() != Dialect::kPostgres) {
      return RewriteEachByKey(keys, columns, values, versions);
    }
    // The columns as Rewrite takes them (the key and repeats left out),
    // each value in its column's kind.
    std::vector<size_t> from;
    std::vector<std::string> names;
    for (size_t i = 0; i < columns.size(); ++i) {
      const int c = columns[i];
      CheckIndex(c);
      if (c == key_index_) continue;
      if (!in_table_[static_cast<size_t>(c)]) throw DbError(ErrorCode::kReadOnly, "la colonna " + columns_[static_cast<size_t>(c)].name + " non si può scrivere");
      bool repeated = false;
      for (size_t j = 0; j < i; ++j) repeated = repeated || columns[j] == c;
      if (repeated) continue;
      from.push_back(i);
      names.push_back(columns_[static_cast<size_t>(c)].name);
    }
    if (names.empty()) return 0;
    std::vector<Value> params;
    params.reserve(keys.size() * from.size());
    for (size_t r = 0; r < keys.size(); ++r) {
      for (size_t i : from) {
        // A column given twice takes its last value, as Rewrite does.
        size_t last = i;
        for (size_t j = i + 1; j < columns.size(); ++j) {
          if (columns[j] == columns[i]) last = j;
        }
        const Value& v = values[r * columns.size() + last];
        const ColumnInfo& col = columns_[static_cast<size_t>(columns[i])];
        params.push_back(HoldsColumnKind(v, col.type) ? v : CoerceToColumn(v, col.type, col.name));
      }
    }
    if (!conn_->IsOpen()) throw DbError(ErrorCode::kLostConnection, "connessione al database chiusa");
    // The versions go with the rows where they are known (a view shows none).
    std::vector<int64_t> by_version;
    if (versions_ == Versions::kServer && !versions.empty()) {
      by_version.reserve(versions.size());
      for (const RowVersion& v : versions) by_version.push_back(static_cast<int64_t>(v.value));
    }
    return conn_->UpdateByKey(table_, key_name_, names, keys, params, by_version);
  }

  void ForgetRowsRead() override { InvalidateBlock(); }

 private:
  // RewriteByKey where a statement costs no round trip: each row by its
  // key through the UPDATE that Update() prepared for the same columns, so
  // that a set of rows writes what the rows written one by one would, with
  // no statement that changes several rows (inside a transaction SQLite
  // would keep a copy of every page such a statement changes). A run writes
  // its rows with a few dozen sets of columns, often one row at a time: the
  // statement's columns are worked out once for each set (PlanFor).
  int64_t RewriteEachByKey(std::span<const int64_t> keys, std::span<const int> columns,
                           std::span<Value> values, std::span<const RowVersion> versions) {
    RewritePlan& plan = PlanFor(columns);
    if (plan.order.empty()) return 0;
    // The statement is found by written_: the edit's, if any, waits aside.
    written_.swap(plan.written);
    // Each row's values are bound where they are held; only a value not of
    // its column's kind is converted, into a slot of its own.
    std::vector<const Value*>& params = update_from_;
    std::vector<Value>& converted = update_params_;
    params.resize(plan.order.size() + 1);
    converted.resize(plan.order.size());
    Value key;
    params.back() = &key;
    int64_t changed = 0;
    try {
      for (size_t r = 0; r < keys.size(); ++r) {
        // A row changed since it was read is not written from what was read.
        if (!versions.empty() && !StillAsRead(keys[r], versions[r])) continue;
        const std::span<Value> row = values.subspan(r * columns.size(), columns.size());
        for (size_t k = 0; k < plan.order.size(); ++k) {
          const Value& v = row[plan.order[k].second];
          const ColumnInfo& col = columns_[static_cast<size_t>(plan.order[k].first)];
          if (HoldsColumnKind(v, col.type)) {
            params[k] = &v;
          } else {
            converted[k] = CoerceToColumn(v, col.type, col.name);
            params[k] = &converted[k];
          }
        }
        key = Value(keys[r]);
        if (plan.update == nullptr) {
          plan.update = &UpdateStatement(/*checked=*/false);
        } else if (!conn_->IsOpen()) {
          throw DbError(ErrorCode::kLostConnection, "connessione al database chiusa");
        }
        const int64_t n = RunForChanges(*plan.update, params);
        if (n > 0) KeepInBlock(keys[r], plan.order, params);
        changed += n;
      }
    } catch (...) {
      written_.swap(plan.written);
      throw;
    }
    written_.swap(plan.written);
    return changed;
  }

  // The statement's columns for a rewrite of `columns`: in column order (the
  // key left out), each with the place of its last value in a row (a column
  // given twice takes its last value).
  struct RewritePlan {
    std::vector<int> columns;  // as given
    std::vector<std::pair<int, size_t>> order;
    std::vector<int> written;  // the columns of `order`
    Statement* update = nullptr;  // their UPDATE (UpdateStatement), once prepared
  };
  RewritePlan& PlanFor(std::span<const int> columns) {
    // Kept by the set of columns where the selection is narrow (a column
    // out of range is refused below, by the last plan).
    RewritePlan* plan = &rewrite_plan_;
    if (narrow_ && std::ranges::all_of(columns, [](int c) { return c >= 0 && c < 64; })) {
      uint64_t mask = 0;
      for (int c : columns) mask |= uint64_t{1} << c;
      auto it = rewrite_plans_.find(mask);
      if (it == rewrite_plans_.end()) {
        if (rewrite_plans_.size() >= kRewritePlans) rewrite_plans_.clear();
        it = rewrite_plans_.emplace(mask, RewritePlan{{-1}, {}, {}, nullptr}).first;
      }
      plan = &it->second;
    }
    if (std::ranges::equal(columns, plan->columns)) return *plan;
    std::vector<std::pair<int, size_t>> order;
    for (size_t i = 0; i < columns.size(); ++i) {
      const int c = columns[i];
      CheckIndex(c);
      if (c == key_index_) continue;
      if (!in_table_[static_cast<size_t>(c)]) throw DbError(ErrorCode::kReadOnly, "la colonna " + columns_[static_cast<size_t>(c)].name + " non si può scrivere");
      auto same = std::find_if(order.begin(), order.end(), [c](const auto& o) { return o.first == c; });
      if (same != order.end()) {
        same->second = i;
      } else {
        order.emplace_back(c, i);
      }
    }
    std::sort(order.begin(), order.end());
    plan->order = std::move(order);
    plan->written.clear();
    for (const auto& [c, place] : plan->order) plan->written.push_back(c);
    plan->columns.assign(columns.begin(), columns.end());
    plan->update = nullptr;
    return *plan;
  }

  // The block keeps the values a row written by key was given, in every
  // copy of the row it holds, as UpdateRow keeps them: the rows read next
  // need no new read, and a key the selection returns twice reads what the
  // first visit wrote.
  void KeepInBlock(int64_t key, std::span<const std::pair<int, size_t>> order,
                   std::span<const Value* const> params) {
    if (block_start_ < 0) return;
    auto keep = [&](size_t slot) {
      if (!block_found_[slot]) return;
      const std::span<Value> row = BlockRow(slot);
      for (size_t k = 0; k < order.size(); ++k) row[static_cast<size_t>(order[k].first)] = *params[k];
    };
    // Most often the row written is the current one, held once.
    if (!block_repeats_ && InBlock(pos_) && keys_[static_cast<size_t>(pos_)] == key) {
      keep(static_cast<size_t>(pos_ - block_start_));
      return;
    }
    auto it = std::lower_bound(slots_.begin(), slots_.end(), std::make_pair(key, INT32_MIN));
    for (; it != slots_.end() && it->first == key; ++it) keep(static_cast<size_t>(it->second));
  }

  void InsertRow() {
    std::string cols, marks;
    std::vector<Value> params;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!changed_[i]) continue;
      if (!cols.empty()) cols += ", ", marks += ", ";
      cols += conn_->Ident(columns_[i].name);
      marks += "?";
      params.push_back(pending_[i]);
    }
    std::string sql = "INSERT INTO " + conn_->Ident(table_);
    if (cols.empty()) {
      sql += " DEFAULT VALUES";
    } else {
      sql += " (" + cols + ") VALUES (" + marks + ")";
    }
    auto st = conn_->Prepare(sql, true);
    st->BindForRun(params);
    while (st->Step()) {
    }
    st->Reset();
    int64_t key = changed_[key_index_] ? pending_[key_index_].AsInt() : conn_->LastInsertId();
    keys_.push_back(key);
    if (!extra_cols_.empty()) extra_.push_back(std::vector<Value>(extra_cols_.size()));
    count_ = keys_.size();
    pos_ = static_cast<int64_t>(count_) - 1;
    InvalidateBlock();
  }

  BaseConnection* conn_;
  std::string sql_;
  std::vector<Value> params_;
  std::string table_, key_name_;
  bool table_of_key_ = false;
  bool refuse_writes_ = false;
  bool each_key_once_ = false;
  std::optional<StatementReading> reading_;  // a parser's, for a text it wrote
  bool ordered_ = false;  // the SELECT has an ORDER BY of its own
  bool editable_ = false;
  std::vector<ColumnInfo> columns_;
  std::unordered_map<std::string, int, HashNoCase, EqualNoCase> index_;
  std::vector<char> in_table_;
  std::vector<int> extra_cols_;
  std::vector<int> load_cols_;
  int key_index_ = -1;
  std::string load_sql_, range_sql_, key_sql_;
  // The UPDATE statements by the set of columns they write: a bit mask of
  // the selection's columns where there are at most 64 (narrow_), else a
  // text of one bit per column.
  bool narrow_ = false;
  std::unordered_map<uint64_t, std::shared_ptr<Statement>> update_by_mask_;
  std::unordered_map<std::string, std::shared_ptr<Statement>> update_stmts_;
  // The same, writing a row only at the version it was read at (server).
  std::unordered_map<uint64_t, std::shared_ptr<Statement>> checked_by_mask_;
  std::unordered_map<std::string, std::shared_ptr<Statement>> checked_stmts_;
  // How the rows' versions are kept (see RowVersion): none (a read-only set,
  // a view on the server), from their values on a file, their xmin on the
  // server; the file's data version when it was last read in a
  // transaction (and that transaction's ReadsStableSerial); a row read
  // again to compare.
  enum class Versions { kNone, kFile, kServer };
  Versions versions_ = Versions::kNone;
  uint64_t version_now_ = 0, version_serial_ = 0;
  std::vector<Value> row_now_;
  std::string sig_;
  std::vector<int> written_;
  std::vector<Value> update_params_;
  std::vector<const Value*> update_from_;
  // RewriteEachByKey's plans: by set of columns (a narrow selection's, at
  // most kRewritePlans of them), else the last one.
  static constexpr size_t kRewritePlans = 256;
  std::unordered_map<uint64_t, RewritePlan> rewrite_plans_;
  RewritePlan rewrite_plan_;

  std::vector<int64_t> keys_;
  std::vector<std::vector<Value>> extra_;
  std::vector<std::vector<Value>> rows_;  // read-only sets
  size_t count_ = 0;
  int64_t pos_ = 0;

  mutable int64_t block_start_ = -1;
  mutable std::vector<Value> block_;  // block_rows_ rows of columns_.size() values
  mutable size_t block_rows_ = 0;
  mutable std::vector<char> block_found_;
  mutable bool block_repeats_ = false;  // the block holds a key more than once
  mutable std::vector<std::pair<int64_t, int32_t>> slots_;  // the block's keys and places
  mutable uint64_t block_read_at_ = 0;  // a file's data version before the block was read
  mutable std::vector<uint64_t> block_versions_;  // the server's version of each block row

  Mode mode_ = Mode::kNone;
  std::vector<Value> pending_;
  std::vector<bool> changed_;
  uint64_t changed_mask_ = 0;  // changed_ as bits, for a narrow_ selection
  const Value* edit_row_ = nullptr;  // the row being edited, in the block
};

}  // namespace

std::unique_ptr<KeySet> BaseConnection::OpenKeySet(std::string_view sql, const KeySetOptions& options,
                                                   std::span<const Value> params) {
  return std::make_unique<KeySetImpl>(this, options.reading ? std::string(sql) : Translate(sql),
                                      std::vector<Value>(params.begin(), params.end()), options);
}

}  // namespace narvos::db::internal
