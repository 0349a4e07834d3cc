// The version report of `debuginfo.txt`: which versions of the suite's own
// files and of the system components the suite relies on are installed.
//
// Sections, in order:
//   the suite's programs and libraries (product lines): our deliverables and
//     the import program in the program folder, the recorder in
//     `narvosrecpro`;
//   [Narvo's Hotel] and [Narvo's Recorder Pro]: every "*.so" of the
//     sub-folders `narhotel` and `narvosrecpro`, at most 501 a folder;
//   [Crystal Report] and [ADO]: the folders the key store names (none on a
//     Linux installation, so these stay empty);
//   [ODBC]: the unixODBC driver manager and each driver library of the ODBC
//     driver list (component lines), a bare library name found where the
//     driver manager finds it;
//   [SQLite]: the SQLite library;
//   [Runtime]: the C and C++ runtimes and the Qt libraries.
// A system file's version is that of the Debian package that installed it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/collection/rapporto.h"
#include "diag/versions/versione_file.h"
#include "platform/debian_packages.h"

namespace narvos::diag {

// The most files a folder's section lists.
inline constexpr size_t kMassimoFileCartella = 501;

struct AmbienteVersioni {
  std::filesystem::path cartella_programma;
  // The Debian package database that gives system files their versions.
  debian::PackageDatabase* pacchetti = nullptr;
  // Where system libraries are looked for, in order (see CartelleSistema).
  std::vector<std::filesystem::path> cartelle_sistema;
  // The libraries of the ODBC drivers (a path, or a bare name looked for in
  // `cartelle_driver_odbc`); see LibrerieDriverOdbc.
  std::function<std::vector<std::string>()> librerie_odbc;
  // Where a bare driver name is looked for, in order (see
  // CartelleDriverOdbc); empty: `cartelle_sistema`.
  std::vector<std::filesystem::path> cartelle_driver_odbc;
};

// The folders of the shared libraries this process has loaded, in load
// order, then /usr/lib and /lib: where the system's libraries lie.
std::vector<std::filesystem::path> CartelleSistema();
// The "Driver" library of each driver of unixODBC's driver list, each once,
// in the list's order.
std::vector<std::string> LibrerieDriverOdbc();
// The folders the dynamic linker searches for a bare library name, in its
// order: those of `ld_library_path` (colon-separated), those that the
// configuration file `ld_so_conf` lists (following its "include" lines),
// then /lib and /usr/lib; each once.
std::vector<std::filesystem::path> CartelleLinker(std::string_view ld_library_path,
                                                  const std::filesystem::path& ld_so_conf);
// Where unixODBC finds a driver given by a bare name: first the driver
// folder of the driver manager ("odbc" beside the libodbc it loaded, as
// Debian builds it), then where the dynamic linker looks (CartelleLinker
// of this process's LD_LIBRARY_PATH and /etc/ld.so.conf).
std::vector<std::filesystem::path> CartelleDriverOdbc();
// The environment of this installation: the program folder, the system's
// package database and libraries.
AmbienteVersioni AmbienteDiSistema(const std::filesystem::path& cartella_programma,
                                   debian::PackageDatabase& pacchetti);

// Writes the sections into the report and their list lines into the list.
void ScriviRapportoVersioni(const AmbienteVersioni& ambiente, Rapporto& rapporto,
                            const ScriviLista& lista);

}  // namespace narvos::diag
