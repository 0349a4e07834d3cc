// The system data source `NarvosPro` through which the other programs reach
// the server form of the product database, and the main settings entries
// that name it.
//
// The data source lives in unixODBC's system odbc.ini (in ODBCSYSINI, else
// /etc): listed under [ODBC Data Sources] with its driver, and a section
// holding exactly Driver, Database, Servername, Port and Username. Any
// earlier definition is removed first. The password never goes there. The
// file is replaced whole, once, and read back through the driver manager
// (db::DataSourceWriter): a failure leaves it as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dbtools/sqlsetup/environment.h"
#include "dbtools/sqlsetup/server_name.h"

namespace narvos::sqlsetup {

// The data source sqlsetup writes and the database it names. The program
// uses the defaults; tests name a database of their own.
struct OrigineDati {
  std::string nome = "NarvosPro";
  std::string driver = std::string(kDriverPostgres);
  // The server folds unquoted names to lower case; the data source keeps its
  // name in its letter case.
  std::string database = "narvospro";
};

// Creates or replaces the data source for `server`, with `last_user` as its
// user name. True when the file was written and read back as written. Its
// log lines are bare lines, one per step, the last "Scrivo <odbc.ini>"; a
// failed step logs "Set fallito" with the cause (odbc.ini by its full path,
// or its folder, and the system's reason when the file could not be written)
// and gives false, the cause also in `causa` for the caller's box; so does a
// server name or user holding a control character (which would add lines to
// odbc.ini), before anything is written. `lingua` gives the caption of the
// box shown for an unexpected error.
bool CreaDsn(const Environment& env, const IndirizzoServer& server, std::string_view lingua,
             std::string_view last_user, const OrigineDati& origine = {},
             std::string* causa = nullptr);

// Writes `DBForImp`, `DSNNarvos` (the data source's name), `LoginID` and
// `PwdID` in section `Configurazione` of `file`, in that order (the file is
// made readable by its owner only). A key that cannot be written, or whose
// value holds a control character (a line break would add lines to the
// file), is logged with LogKo and left as it was; false then.
bool ScriviImpostazioni(const Environment& env, const std::filesystem::path& file,
                        std::string_view login, std::string_view password,
                        const OrigineDati& origine = {});

}  // namespace narvos::sqlsetup
