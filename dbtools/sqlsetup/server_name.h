// Where the PostgreSQL server that holds the product database listens, from
// the server name typed in the main dialog, and the connection texts that
// reach it through psqlODBC.
//
// Typed names (leading backslashes dropped first):
//   "SRV"                 host SRV, port 5432
//   "SRV,5433"            host SRV, port 5433
//   "SRV\INST", "SRV/INST" host SRV; the instance means nothing here
//   "/run/pg[,5433]"      the folder of the server's Unix socket [and port]
//   ""                    the local server (LocalServer)
#pragma once

#include <string>
#include <string_view>

namespace narvos::sqlsetup {

inline constexpr std::string_view kPorta = "5432";
inline constexpr std::string_view kCartellaSocket = "/var/run/postgresql";
// The driver of the server form, as the driver list names it.
inline constexpr std::string_view kDriverPostgres = "PostgreSQL Unicode";
// The database a connection test opens, in `master`'s place.
inline constexpr std::string_view kDatabaseSistema = "postgres";
// What the logged connection text holds in the password's place.
inline constexpr std::string_view kPasswordMascherata = "xxxxxxxxxx";
// Seconds a connection may take to open, and each statement to run.
inline constexpr int kTimeoutSecondi = 120;

struct IndirizzoServer {
  std::string host;     // a host name or address, or the socket's folder
  std::string porta;    // decimal, as typed
  std::string istanza;  // a SQL Server instance typed after the name; ignored

  bool operator==(const IndirizzoServer&) const = default;
};

// The local server: PGHOST and PGPORT when set and not empty (the variables
// libpq itself reads), else the socket folder /var/run/postgresql and 5432.
IndirizzoServer ServerLocale();

// The server a typed name means (see the top of this file).
IndirizzoServer InterpretaNomeServer(std::string_view typed);

// "Driver=PostgreSQL Unicode;Servername=…;Port=…;Database=…;UID=…;PWD=…",
// every value brace-quoted when it holds ';' or braces, so that no typed
// value can add attributes.
std::string TestoConnessione(const IndirizzoServer& server, std::string_view database,
                             std::string_view login, std::string_view password);
// The same text with "xxxxxxxxxx" in the password's place: what is logged.
std::string TestoConnessioneMascherato(const IndirizzoServer& server, std::string_view database,
                                       std::string_view login);

}  // namespace narvos::sqlsetup
