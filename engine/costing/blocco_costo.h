// The lock that lets one batch object at a time cost calls on a database.
//
// A batch object that holds a database's extensions, contacts and tallies
// for costing writes their totals from memory: two such objects on one
// database would each write totals that leave out the other's calls. So the
// object takes this lock before it loads them and keeps it until it drops
// them (UnCache, a failure, its end); a second object is refused at once.
//
// The lock is advisory and only the costing engine takes it: every other
// program (the import program, the wizard, diaginfo, dbupdate) and the
// engine's own single-call use (Init, Run) and carrier comparison go on
// beside it as before. Nothing is written into the database: the lock
// lives in the kernel (a file, and the empty file of its path beside it) or
// in the server's session (the server form), and dies with the process or
// the session that holds it.
//
//   - A file: an open-file-description lock on one byte of the real file
//     (links resolved), on a descriptor of the lock's own, and one on a
//     file of the path's own in the database's folder
//     (".<name>.narvos-lock", empty, never removed): SQLite names the
//     file's log and index after the path, which a file renamed over it
//     takes over. See blocco_costo.cc for why this byte, and why the
//     file's descriptor is never closed.
//   - The server (PostgreSQL): pg_try_advisory_lock on a connection of the
//     lock's own, open from the load to the release. The refused side names
//     the holder from pg_stat_activity. When that connection is lost, so is
//     the lock: Tenuto() says so and the batch drops its collections.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/db/db.h"

namespace narvos::engine {

class BloccoCosto {
 public:
  virtual ~BloccoCosto() = default;
  // Whether the lock is still held. On a file always; on the server, while
  // the lock's own connection answers.
  virtual bool Tenuto() = 0;
  // The file the lock is on (a file's lock), by its device and inode as
  // the lock's own descriptor gives them; nullopt on the server.
  virtual std::optional<db::FileIdentity> File() const { return std::nullopt; }

  // The lock on the database file `percorso`, on the file its descriptor
  // opened (File()). Another holder (in this process or another): nullptr,
  // with the Italian cause in `rifiuto`. A file the lock cannot be taken
  // on at all: ErroreMotore.
  static std::unique_ptr<BloccoCosto> SuFile(const std::string& percorso, std::string& rifiuto);
  // Whether anyone (another process, another object of this one) holds the
  // lock on the database file `percorso` (its file's or its path's),
  // without taking it; or whether other programs still use the log at the
  // path for the file that stood there before (db::LogInUseForAnotherFile),
  // as a run does that holds the path while its lock file was removed or
  // put back and another file renamed over the database.
  static bool OccupatoFile(const std::string& percorso);
  // The cause a load would be refused with (kErrDatabaseInUso) when
  // OccupatoFile; empty when it is free. For a program that must not even
  // open a database another run holds (its path may lead to another file by
  // now).
  static std::string RifiutoPerFile(const std::string& percorso);

  // The lock on the server's database behind `conn`, a connection of the
  // lock's own that it keeps; `nome` names the database in the cause.
  // `programma` is what the holder's session shows to a refused one
  // (application_name). Another holder: nullptr, with the cause in
  // `rifiuto`, naming who holds it.
  static std::unique_ptr<BloccoCosto> SulServer(std::unique_ptr<db::Connection> conn,
                                                const std::string& nome,
                                                const std::string& programma,
                                                std::string& rifiuto);
};

}  // namespace narvos::engine
