/*
 * Turns the save record into text and back, and keeps it on disk. Serializza writes a header line,
 * an id line, one tab-separated "voce" line per step and a closing "somma" line holding an FNV-1a
 * sum of everything before it. Deserializza checks that sum before reading any line, and rejects
 * the whole text on any field it cannot read. ScriviRegistro replaces the file through a
 * temporary, and LeggiRegistro tells an absent record from a damaged one. One process-wide
 * callback, set by ImpostaPuntoDiControllo, is called at named points so a test can stop there.
 */
#include "wizard/save/save_record.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>

#include "platform/paths.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

// Deserializza rejects any text whose first line differs from this one.
constexpr std::string_view kIntestazione = "wizardcfg-salvataggio 1";

// A single callback for the whole process, kept in a function-local static; it stays empty until
// ImpostaPuntoDiControllo sets it.
std::function<void(std::string_view)>& Punto() {
  static std::function<void(std::string_view)> punto;
  return punto;
}

// Reads errno, so it must be called right after the failing call and before anything else can
// change it.
std::error_code Errno() { return {errno, std::generic_category()}; }

// FNV-1a, 64 bits: enough to tell a record that changed since it was written.
uint64_t Somma(std::string_view testo) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : testo) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Gives the low `cifre` hex digits of v, zero-padded, and drops any higher digits: v = 255 with
// cifre = 4 gives "00ff".
std::string Esadecimale(uint64_t v, int cifre) {
  static constexpr char kCifre[] = "0123456789abcdef";
  std::string s(static_cast<size_t>(cifre), '0');
  for (int i = cifre - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kCifre[v & 15];
  return s;
}

// A field of a line: tabs, line ends and backslashes escaped.
std::string Campo(std::string_view v) {
  std::string out;
  for (const char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The inverse of Campo. It gives nullopt for a backslash at the end, or for an escape Campo never
// writes, such as a backslash followed by 'x'.
std::optional<std::string> Decodifica(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Always gives at least one part. "a\t\tb" gives "a", "" and "b", and a trailing separator gives a
// trailing empty part.
std::vector<std::string_view> Dividi(std::string_view riga, char sep) {
  std::vector<std::string_view> parti;
  for (;;) {
    const size_t fine = riga.find(sep);
    parti.push_back(riga.substr(0, fine));
    if (fine == std::string_view::npos) return parti;
    riga.remove_prefix(fine + 1);
  }
}

// True only when all of `s` is a number in `base`, so an empty string, trailing characters or an
// out-of-range value are refused.
template <typename T>
bool Numero(std::string_view s, T& v, int base = 10) {
  const auto [fine, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  return ec == std::errc() && fine == s.data() + s.size() && !s.empty();
}

// "-" stands for no identity; otherwise the text is device:inode in decimal.
std::string TestoIdentita(const std::optional<paths::FileIdentity>& id) {
  if (!id) return "-";
  return std::to_string(id->device) + ":" + std::to_string(id->inode);
}

bool LeggiIdentita(std::string_view s, std::optional<paths::FileIdentity>& id) {
  if (s == "-") {
    id.reset();
    return true;
  }
  const size_t due_punti = s.find(':');
  if (due_punti == std::string_view::npos) return false;
  paths::FileIdentity letta;
  if (!Numero(s.substr(0, due_punti), letta.device) ||
      !Numero(s.substr(due_punti + 1), letta.inode)) {
    return false;
  }
  id = letta;
  return true;
}

// Each table follows the order of its enum, because the index is the enumerator's value both when
// writing and when reading. A new enumerator needs its name at the same position.
constexpr std::string_view kTipi[] = {"cartella", "da-parte",    "sposta",
                                      "scrivi",   "scrivi-dopo", "commit"};
constexpr std::string_view kStati[] = {"annunciata", "fatta", "fallita"};
constexpr std::string_view kCategorie[] = {"configurazione", "riserva"};

template <typename E, size_t N>
bool Enumerato(std::string_view s, const std::string_view (&nomi)[N], E& e) {
  for (size_t i = 0; i < N; ++i) {
    if (nomi[i] == s) {
      e = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

// The 13 fields are "voce", tipo, stato, categoria, a, b, prima, fatta, database, da_parte, modo
// in octal, contenuto and causa. Only "0" and "1" are accepted for the two flags.
std::optional<Voce> LeggiVoce(const std::vector<std::string_view>& c) {
  if (c.size() != 13) return std::nullopt;
  Voce v;
  std::optional<std::string> a = Decodifica(c[4]), b = Decodifica(c[5]),
                             contenuto = Decodifica(c[11]), causa = Decodifica(c[12]);
  if (!Enumerato(c[1], kTipi, v.tipo) || !Enumerato(c[2], kStati, v.stato) ||
      !Enumerato(c[3], kCategorie, v.categoria) || !a || !b || !contenuto || !causa ||
      !LeggiIdentita(c[6], v.prima) || !LeggiIdentita(c[7], v.fatta) ||
      (c[8] != "0" && c[8] != "1") || (c[9] != "0" && c[9] != "1") || !Numero(c[10], v.modo, 8)) {
    return std::nullopt;
  }
  v.a = *a;
  v.b = *b;
  v.database = c[8] == "1";
  v.da_parte = c[9] == "1";
  v.contenuto = std::move(*contenuto);
  v.causa = std::move(*causa);
  return v;
}

}  // namespace

fs::path FileRegistro(const fs::path& work_dir) {
  return paths::ResolvePathNoCase(work_dir) / std::string(kFileRegistro);
}

std::string Serializza(const Registro& r) {
  std::string testo = std::string(kIntestazione) + "\nid\t" + Campo(r.id) + "\n";
  for (const Voce& v : r.voci) {
    testo += "voce\t";
    testo += kTipi[static_cast<int>(v.tipo)];
    testo += "\t";
    testo += kStati[static_cast<int>(v.stato)];
    testo += "\t";
    testo += kCategorie[static_cast<int>(v.categoria)];
    char modo[16];
    // The mode is written in octal so LeggiVoce can read it back with base 8; 0600 becomes "600".
    std::snprintf(modo, sizeof modo, "%o", static_cast<unsigned>(v.modo));
    for (const std::string& campo :
         {Campo(v.a.string()), Campo(v.b.string()), TestoIdentita(v.prima), TestoIdentita(v.fatta),
          std::string(v.database ? "1" : "0"), std::string(v.da_parte ? "1" : "0"),
          std::string(modo), Campo(v.contenuto), Campo(v.causa)}) {
      testo += "\t" + campo;
    }
    testo += "\n";
  }
  // The sum covers the header through the last step line, including its line end.
  return testo + "somma\t" + Esadecimale(Somma(testo), 16) + "\n";
}

std::optional<Registro> Deserializza(std::string_view testo) {
  // The last "somma\t" is taken, and the tail from there must equal the sum line exactly. Any
  // other match, or a truncated tail, fails.
  const size_t ultima = testo.rfind("somma\t");
  if (ultima == std::string_view::npos || !testo.ends_with('\n')) return std::nullopt;
  const std::string_view corpo = testo.substr(0, ultima);
  if (testo.substr(ultima) != "somma\t" + Esadecimale(Somma(corpo), 16) + "\n") {
    return std::nullopt;
  }
  std::vector<std::string_view> righe = Dividi(corpo, '\n');
  // corpo ends with a line end, so its last part is empty. A record may have no steps but needs
  // the header and id lines.
  if (righe.size() < 3 || righe[0] != kIntestazione || !righe.back().empty()) return std::nullopt;
  righe.pop_back();
  Registro r;
  const std::vector<std::string_view> id = Dividi(righe[1], '\t');
  if (id.size() != 2 || id[0] != "id") return std::nullopt;
  std::optional<std::string> testo_id = Decodifica(id[1]);
  if (!testo_id || testo_id->empty()) return std::nullopt;
  r.id = std::move(*testo_id);
  for (size_t i = 2; i < righe.size(); ++i) {
    const std::vector<std::string_view> campi = Dividi(righe[i], '\t');
    if (campi.empty() || campi[0] != "voce") return std::nullopt;
    std::optional<Voce> v = LeggiVoce(campi);
    if (!v) return std::nullopt;
    r.voci.push_back(std::move(*v));
  }
  return r;
}

std::string NuovaIdentita() {
  std::random_device rd;
  std::string id;
  // Four draws of 8 hex digits each give the 32 digits.
  for (int i = 0; i < 4; ++i) id += Esadecimale(rd(), 8);
  return id;
}

std::error_code ScriviRegistro(const fs::path& file, const Registro& registro) {
  const fs::path nuovo = file.string() + std::string(kSuffissoNuovo);
  // A temporary left by a write that was interrupted is the record's own.
  if (std::error_code ec = paths::RemoveEntry(nuovo)) return ec;
  PuntoDiControllo("registro");
  std::error_code ec =
      paths::AtomicWriteFile(nuovo, Serializza(registro), 0600, paths::Existing::kCreateNew);
  if (ec) return ec;
  PuntoDiControllo("registro scritto");
  // The rename replaces the record in one step, so a reader sees either the old record whole or
  // the new one whole. The checkpoints before it let a test stop between writing and renaming.
  if (rename(nuovo.c_str(), file.c_str()) != 0) {
    ec = Errno();
    paths::RemoveEntry(nuovo);
    return ec;
  }
  // Flushes the folder so that the rename itself survives a crash.
  paths::SyncFolder(file.parent_path());
  return {};
}

RegistroLetto LeggiRegistro(const fs::path& file) {
  RegistroLetto letto;
  std::error_code ec;
  // A link counts as present even when it is dangling; reading it then gives kDanneggiato. If the
  // lookup itself fails, exists() is false and the record counts as absent.
  if (!fs::exists(fs::symlink_status(file, ec))) return letto;
  std::string testo;
  if (!paths::ReadFile(file, &testo, &ec)) {
    letto.stato = RegistroLetto::Stato::kDanneggiato;
    letto.errore = ec;
    return letto;
  }
  std::optional<Registro> r = Deserializza(testo);
  if (!r) {
    letto.stato = RegistroLetto::Stato::kDanneggiato;
    return letto;
  }
  letto.stato = RegistroLetto::Stato::kPresente;
  letto.registro = std::move(*r);
  return letto;
}

std::error_code RimuoviRegistro(const fs::path& file) {
  PuntoDiControllo("registro rimosso");
  std::error_code ec = paths::RemoveEntry(file);
  // The temporary is removed even when removing the record failed. The record's own error takes
  // precedence over the temporary's.
  const std::error_code nuovo = paths::RemoveEntry(file.string() + std::string(kSuffissoNuovo));
  paths::SyncFolder(file.parent_path());
  return ec ? ec : nuovo;
}

void ImpostaPuntoDiControllo(std::function<void(std::string_view)> punto) {
  Punto() = std::move(punto);
}

void PuntoDiControllo(std::string_view operazione) {
  // Does nothing when no callback has been set.
  if (Punto()) Punto()(operazione);
}

}  // namespace narvos::wizard
