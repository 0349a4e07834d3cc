/*
 * Writes the version report in a fixed section order, each line going both to the report and to
 * the list through a short-lived Scrittore. Product lines go through ScriviVersione, and component
 * lines take their version from the package database. The free functions build the environment:
 * the folders of loaded libraries, the ODBC driver list, and the folders a bare driver name is
 * searched in, following the dynamic linker's configuration.
 */
#include "diag/versions/rapporto_versioni.h"

#include <glob.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>

#include "platform/db/db.h"
#include "platform/paths.h"
#include "platform/db/values.h"
#include "shared/registry_lib.h"

namespace narvos::diag {

namespace fs = std::filesystem;

namespace {

// The suite's own files in the program folder.
constexpr std::string_view kFileSuite[] = {
    "callproc", "libcallengine.so", "wizardcfg", "recordercfg",
    "dbupdate", "sqlsetup",         "diaginfo",  "Vminer"};
// The professional recorder and its folder.
constexpr std::string_view kCartellaRecPro = "narvosrecpro";
constexpr std::string_view kRegistratorePro = "VRec2000";

struct SezioneEdizione {
  std::string_view titolo;
  std::string_view cartella;
};
// Each edition gets a title line between blank lines, then one product line per "*.so" file of its
// folder under the program folder.
constexpr SezioneEdizione kEdizioni[] = {
    {"[Narvo's Hotel]", "narhotel"},
    {"[Narvo's Recorder Pro]", kCartellaRecPro},
};

struct VoceComponente {
  std::string_view file;
  std::string_view etichetta_lista;  // empty: the file name and a blank
};
constexpr VoceComponente kOdbc[] = {{"libodbc.so.2", "ODBC "}, {"libodbcinst.so.2", ""}};
constexpr VoceComponente kSqlite[] = {{"libsqlite3.so.0", ""}};
constexpr VoceComponente kRuntime[] = {{"libc.so.6", ""},      {"libstdc++.so.6", ""},
                                       {"libgcc_s.so.1", ""},  {"libQt6Core.so.6", ""},
                                       {"libQt6Gui.so.6", ""}, {"libQt6Widgets.so.6", ""}};

// Holds references to the environment, the report and the list sink, so it must not outlive them;
// it lives only for one ScriviRapportoVersioni call.
class Scrittore {
 public:
  Scrittore(const AmbienteVersioni& a, Rapporto& r, const ScriviLista& lista)
      : a_(a), r_(r), lista_(lista) {}

  void Prodotto(const fs::path& path, std::string_view nome) {
    ScriviVersione(path, nome, r_, lista_);
  }

  // A product line for each file of `cartella` matching `modello`, at most
  // kMassimoFileCartella, in the folder's listing order.
  void Cartella(const fs::path& cartella, std::string_view modello) {
    size_t n = 0;
    for (const auto& e : paths::ListMatching(cartella, modello)) {
      // Sub-folders are skipped before counting, so only files use up the limit: with 501, files 1
      // to 501 are written and the 502nd breaks the loop.
      if (e.is_directory) continue;
      if (n++ == kMassimoFileCartella) break;
      Prodotto(cartella / e.name, e.name);
    }
  }

  // The folder a key-store value names (with `sotto` appended), when set.
  void CartellaRegistro(std::string_view chiave, std::string_view valore, std::string_view sotto,
                        std::string_view modello) {
    const std::string testo = LeggiRegistro(RadiceRegistro::kLocalMachine, chiave, valore).Text();
    // An unset or empty value leaves the section with only its title.
    if (testo.empty()) return;
    // The suffix is appended to the text, not joined as a path, so it must bring its own leading
    // slash.
    Cartella(fs::path(testo + std::string(sotto)), modello);
  }

  // The file a system library's name or path stands for: a path as it is,
  // a bare name in the first of `cartelle` that holds it.
  static std::optional<fs::path> Trova(std::string_view nome,
                                       const std::vector<fs::path>& cartelle) {
    std::error_code ec;
    if (nome.find('/') != std::string_view::npos) {
      const fs::path p(nome);
      if (fs::exists(p, ec)) return p;
      return std::nullopt;
    }
    for (const auto& cartella : cartelle) {
      const fs::path p = cartella / nome;
      if (fs::exists(p, ec)) return p;
    }
    return std::nullopt;
  }

  // A component line: "<etichetta> - FileVersion= <version>" and a blank
  // line; the list gets the list label and "FileVersion= <version>". A bare
  // name is looked for in `cartelle`, else in the system folders.
  void Componente(std::string_view file, std::string_view etichetta_lista,
                  const std::vector<fs::path>* cartelle = nullptr) {
    // Only the file name is shown, so a driver given as a full path is reported under its last
    // component.
    const std::string nome = fs::path(file).filename().string();
    std::string versione;
    const std::vector<fs::path>& dove =
        cartelle && !cartelle->empty() ? *cartelle : a_.cartelle_sistema;
    // If the file is not found, or there is no package database, the version stays empty but both
    // lines are still written.
    if (const auto trovato = Trova(file, dove); trovato && a_.pacchetti) {
      versione = a_.pacchetti->VersionOf(*trovato);
    }
    r_.Riga(nome + " - FileVersion= " + versione);
    r_.Riga();
    lista_((etichetta_lista.empty() ? nome + " " : std::string(etichetta_lista)) +
           "FileVersion= " + versione);
  }
  void Componenti(std::span<const VoceComponente> elenco) {
    for (const auto& c : elenco) Componente(c.file, c.etichetta_lista);
  }

  Rapporto& r() { return r_; }

 private:
  const AmbienteVersioni& a_;
  Rapporto& r_;
  const ScriviLista& lista_;
};

}  // namespace

// The lambda captures nothing so it can pass as dl_iterate_phdr's callback. The vector reaches it
// through the data pointer, and returning 0 keeps the walk going over every loaded object.
std::vector<fs::path> CartelleSistema() {
  std::vector<fs::path> caricate;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
          static_cast<std::vector<fs::path>*>(data)->push_back(
              fs::path(info->dlpi_name).parent_path());
        }
        return 0;
      },
      &caricate);
  caricate.emplace_back("/usr/lib");
  caricate.emplace_back("/lib");
  std::vector<fs::path> cartelle;
  // Keeps the first occurrence of each folder, so the load order decides the search order.
  for (const auto& p : caricate) {
    if (std::find(cartelle.begin(), cartelle.end(), p) == cartelle.end()) cartelle.push_back(p);
  }
  return cartelle;
}

std::vector<std::string> LibrerieDriverOdbc() {
  std::vector<std::string> librerie;
  std::vector<db::DriverInfo> driver;
  // When the driver list cannot be read, the report lists no driver libraries, only the fixed ODBC
  // lines.
  try {
    driver = db::ListDrivers();
  } catch (const db::DbError&) {
    return librerie;
  }
  for (const auto& d : driver) {
    for (const auto& [chiave, valore] : d.attributes) {
      // The key is matched without case; a driver whose "Driver" value is empty adds nothing.
      if (!EqualsNoCase(chiave, "Driver") || valore.empty()) continue;
      if (std::find(librerie.begin(), librerie.end(), valore) == librerie.end()) {
        librerie.push_back(valore);
      }
    }
  }
  return librerie;
}

std::vector<fs::path> CartelleLinker(std::string_view ld_library_path, const fs::path& ld_so_conf) {
  std::vector<fs::path> cartelle;
  auto aggiungi = [&cartelle](std::string_view testo) {
    testo = Trim(testo);
    if (testo.empty() || testo.front() != '/') return;
    const fs::path p = fs::path(testo).lexically_normal();
    if (std::find(cartelle.begin(), cartelle.end(), p) == cartelle.end()) cartelle.push_back(p);
  };
  // Uses <= so a trailing empty piece is visited too. Empty pieces, like those of "a::b" or of an
  // empty variable, and relative ones are dropped by aggiungi.
  for (size_t at = 0; at <= ld_library_path.size();) {
    size_t fine = ld_library_path.find(':', at);
    if (fine == std::string_view::npos) fine = ld_library_path.size();
    aggiungi(ld_library_path.substr(at, fine - at));
    at = fine + 1;
  }
  // The configuration: one folder a line ("folder=type" of older files
  // too), comments after "#", "include" lines with a file pattern, relative
  // to the including file's folder.
  std::vector<fs::path> letti;
  std::function<void(const fs::path&)> leggi = [&](const fs::path& file) {
    // The list of files already read stops include cycles and re-reads, and the cap bounds the
    // recursion at 65 files.
    if (std::find(letti.begin(), letti.end(), file) != letti.end() || letti.size() > 64) return;
    letti.push_back(file);
    std::string testo;
    if (!paths::ReadFile(file, &testo)) return;
    size_t at = 0;
    while (at < testo.size()) {
      size_t fine = testo.find('\n', at);
      if (fine == std::string::npos) fine = testo.size();
      std::string_view riga = std::string_view(testo).substr(at, fine - at);
      at = fine + 1;
      // Strips the comment; with no "#", find gives npos and the whole line stays.
      riga = riga.substr(0, riga.find('#'));
      riga = Trim(riga);
      if (riga.starts_with("include") && riga.size() > 7 && (riga[7] == ' ' || riga[7] == '\t')) {
        const std::string modello(Trim(riga.substr(8)));
        const fs::path pieno =
            fs::path(modello).is_absolute() ? fs::path(modello) : file.parent_path() / modello;
        glob_t trovati{};
        if (glob(pieno.c_str(), 0, nullptr, &trovati) == 0) {
          for (size_t i = 0; i < trovati.gl_pathc; ++i) leggi(trovati.gl_pathv[i]);
        }
        globfree(&trovati);
        continue;
      }
      if (riga.starts_with("hwcap")) continue;
      // "/opt/lib=libc5" adds /opt/lib; aggiungi normalizes it and drops it if it is relative or
      // already present.
      aggiungi(riga.substr(0, riga.find('=')));
    }
  };
  leggi(ld_so_conf);
  aggiungi("/lib");
  aggiungi("/usr/lib");
  return cartelle;
}

std::vector<fs::path> CartelleDriverOdbc() {
  std::vector<fs::path> cartelle;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // Returning 1 at the first libodbc.so* stops the walk, so only the driver manager actually
        // loaded adds its "odbc" folder.
        if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/') return 0;
        const fs::path libreria(info->dlpi_name);
        if (libreria.filename().string().starts_with("libodbc.so")) {
          static_cast<std::vector<fs::path>*>(data)->push_back(libreria.parent_path() / "odbc");
          return 1;
        }
        return 0;
      },
      &cartelle);
  const char* ld_library_path = std::getenv("LD_LIBRARY_PATH");
  // The linker folders are appended without checking them against the folder added above.
  for (fs::path& p : CartelleLinker(ld_library_path ? ld_library_path : "", "/etc/ld.so.conf")) {
    cartelle.push_back(std::move(p));
  }
  return cartelle;
}

AmbienteVersioni AmbienteDiSistema(const fs::path& cartella_programma,
                                   debian::PackageDatabase& pacchetti) {
  AmbienteVersioni a;
  a.cartella_programma = cartella_programma;
  a.pacchetti = &pacchetti;
  a.cartelle_sistema = CartelleSistema();
  // Stores the function itself, so the driver list is read only when the report is written.
  a.librerie_odbc = LibrerieDriverOdbc;
  // Unlike the driver list, the search folders are fixed now, from this process's state.
  a.cartelle_driver_odbc = CartelleDriverOdbc();
  return a;
}

void ScriviRapportoVersioni(const AmbienteVersioni& a, Rapporto& r, const ScriviLista& lista) {
  Scrittore s(a, r, lista);
  const fs::path& programma = a.cartella_programma;
  const fs::path recpro = paths::ResolveNoCase(programma, kCartellaRecPro);

  // Each suite file gets a product line under its table name, not under the name found on disk.
  for (std::string_view nome : kFileSuite) s.Prodotto(paths::ResolveNoCase(programma, nome), nome);
  s.Prodotto(paths::ResolveNoCase(recpro, kRegistratorePro), kRegistratorePro);

  for (const auto& edizione : kEdizioni) {
    r.Riga();
    r.Riga(edizione.titolo);
    r.Riga();
    s.Cartella(paths::ResolveNoCase(programma, edizione.cartella), "*.so");
  }

  r.Riga();
  r.Riga("[Crystal Report]");
  r.Riga();
  s.CartellaRegistro("SOFTWARE\\Crystal Decisions\\9.0\\Crystal Reports", "CommonFiles", "", "*");
  r.Riga();
  r.Riga("[ADO]");
  r.Riga();
  s.CartellaRegistro("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                     "/system/ado", "*.dll");

  r.Riga();
  r.Riga("[ODBC]");
  r.Riga();
  r.Riga();
  s.Componenti(kOdbc);
  // Driver libraries follow the fixed lines; a bare name is searched in cartelle_driver_odbc, or
  // in the system folders when that is empty.
  if (a.librerie_odbc) {
    for (const std::string& libreria : a.librerie_odbc()) {
      s.Componente(libreria, "", &a.cartelle_driver_odbc);
    }
  }

  r.Riga("[SQLite]");
  r.Riga();
  r.Riga();
  s.Componenti(kSqlite);

  r.Riga("[Runtime]");
  r.Riga();
  s.Componenti(kRuntime);
}

}  // namespace narvos::diag
