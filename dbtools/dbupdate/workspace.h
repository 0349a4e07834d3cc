// A "workspace": the database files that one transaction of the updater
// spans. Each file holds a transaction of its own from the moment it is
// opened until the workspace commits or rolls back; the files are committed
// one after the other, the file opened last first (so the price lists that a
// product database names commit before it). Those commits are not atomic: a
// commit that fails midway leaves the files before it committed, rolls the
// rest back, and `committed()` names the committed ones for the log. The
// upgrade steps are written so that a second run completes such a run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace narvos::dbupdate {

// What the workspaces of one run did to their files, in order: the files
// whose upgrade a commit made stand, and those a rollback left as they
// were (a file opened only to be looked at and closed again is neither).
struct Outcomes {
  std::vector<std::string> committed;
  std::vector<std::string> undone;
};

class Workspace {
 public:
  // `outcomes`, when given, receives every file this workspace commits or
  // rolls back.
  explicit Workspace(std::string name, Outcomes* outcomes = nullptr);
  ~Workspace();  // rolls back and closes whatever is still open
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& name() const { return name_; }

  // Opens a SQLite file with `options` and begins its transaction (with
  // `options.exclusive`, BEGIN EXCLUSIVE: the exclusive open of a file).
  // db::DbError when the file cannot be opened or its transaction begun
  // (kBusy: another connection holds it); nothing is kept then.
  db::Connection& OpenFile(const std::filesystem::path& path, const db::OpenOptions& options);
  // Takes an open connection (a server database) and begins its
  // transaction; `label` names it in `committed()`.
  db::Connection& Adopt(std::string label, std::unique_ptr<db::Connection> connection);
  // The connection of a file this workspace holds open (the same file by
  // device and inode, whatever the path's spelling), or nullptr.
  db::Connection* Find(const std::filesystem::path& path) const;

  // Rolls back one file's transaction and closes it; never throws.
  void Discard(db::Connection& connection) noexcept;
  // The same for a file whose upgrade failed: it counts as undone.
  void Undo(db::Connection& connection) noexcept;

  // Commits every file (see above) and closes it. On a failure the rest is
  // rolled back and closed and the error is thrown on.
  void Commit();
  // Rolls back and closes every file; never throws.
  void Rollback() noexcept;

  bool empty() const { return files_.empty(); }
  // The files held open, each in its transaction (their paths or labels),
  // in the order opened.
  std::vector<std::string> held() const;
  // The files that the last Commit committed before it failed (their paths
  // or labels), in commit order.
  const std::vector<std::string>& committed() const { return committed_; }

 private:
  struct File {
    std::string label;
    std::filesystem::path path;  // empty for an adopted connection
    std::unique_ptr<db::Connection> connection;
  };
  db::Connection& Keep(File file);
  // Rolls back the file of `connection` and closes it, counted undone when
  // `undone`; a connection this workspace does not hold is left alone.
  void Drop(db::Connection& connection, bool undone) noexcept;

  std::string name_;
  Outcomes* outcomes_;
  std::vector<File> files_;  // in the order opened
  std::vector<std::string> committed_;
};

}  // namespace narvos::dbupdate
