/*
 * Turns a typed server name into a host, a port and an ignored instance. An empty name takes the
 * local server from PGHOST and PGPORT, or else the system socket folder and 5432. The result then
 * builds psqlODBC connection texts through db::JoinConnectionText, once with the real password and
 * once masked for the log.
 */
#include "dbtools/sqlsetup/server_name.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace narvos::sqlsetup {

namespace {

std::string Variable(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give "", so both fall back to the defaults.
  return v ? std::string(v) : std::string();
}

}  // namespace

IndirizzoServer ServerLocale() {
  IndirizzoServer s;
  s.host = Variable("PGHOST");
  if (s.host.empty()) s.host = kCartellaSocket;
  s.porta = Variable("PGPORT");
  if (s.porta.empty()) s.porta = kPorta;
  return s;
}

IndirizzoServer InterpretaNomeServer(std::string_view typed) {
  std::string_view name = typed;
  while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  if (name.empty()) return ServerLocale();

  IndirizzoServer s;
  s.porta = kPorta;
  if (name.front() == '/') {
    // A socket folder; a port follows its last comma.
    std::size_t comma = name.rfind(',');
    if (comma != std::string_view::npos) {
      // A comma with nothing after it keeps 5432, as "SRV," shows.
      if (comma + 1 < name.size()) s.porta = name.substr(comma + 1);
      name = name.substr(0, comma);
    }
    s.host = name;
    return s;
  }
  // The port is cut off before the instance is found, so "SRV\\INST,5433" gives port 5433 and
  // instance "INST".
  std::size_t comma = name.find(',', 1);
  if (comma != std::string_view::npos) {
    if (comma + 1 < name.size()) s.porta = name.substr(comma + 1);
    name = name.substr(0, comma);
  }
  // A slash or a backslash both split off the instance, and the first one wins: "SRV\\A\\B" gives
  // the instance "A\\B".
  std::size_t separator = name.find_first_of("\\/", 1);
  if (separator != std::string_view::npos) {
    s.istanza = name.substr(separator + 1);
    name = name.substr(0, separator);
  }
  s.host = name;
  return s;
}

std::string TestoConnessione(const IndirizzoServer& server, std::string_view database,
                             std::string_view login, std::string_view password) {
  const std::vector<std::pair<std::string, std::string>> attributes = {
      {"Driver", std::string(kDriverPostgres)},
      {"Servername", server.host},
      {"Port", server.porta},
      {"Database", std::string(database)},
      {"UID", std::string(login)},
      {"PWD", std::string(password)},
  };
  return db::JoinConnectionText(attributes);
}

std::string TestoConnessioneMascherato(const IndirizzoServer& server, std::string_view database,
                                       std::string_view login) {
  return TestoConnessione(server, database, login, kPasswordMascherata);
}

}  // namespace narvos::sqlsetup
