/*
 * Turns the rows of an extensions query into the semicolon-separated user list, and reads the
 * account defaults from the settings file. EsportaUtenti looks up the five column indexes by name,
 * writes the header, and then, for each row with a non-empty number, fills an Estensione and
 * passes RigaUtente's line to the writer. RigaUtente derives the user name and the first and last
 * name from the same trimmed name, and fills the other fields with the defaults or with fixed
 * values. Riga adds the separators and quotes, and the header and every row must keep the 27
 * positions of kColonne.
 */
#include "diag/export/esporta_utenti.h"

#include <array>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/db/values.h"

namespace narvos::diag {

namespace {

// Header texts in file order. RigaUtente must give exactly one field per entry, in this same
// order, or fields end up under the wrong headings.
constexpr std::array<std::string_view, 27> kColonne = {
    "Username",
    "Password",
    "First Name",
    "Last Name",
    "Email",
    "PIN",
    "Extension Billing Enabled",
    "Extension Number",
    "MAC Address",
    "PBX Username",
    "Cost Center",
    "Department",
    "Office Location",
    "Masked Digits in Billing",
    "Voicemail Billing Enabled",
    "Voicemail Number",
    "Voicemail Delete After Email",
    "Voicemail Address",
    "Fax Billing Enabled",
    "Fax Number",
    "Fax Send Enabled",
    "Fax Receive Enabled",
    "Fax2Email Enabled",
    "Fax2Email Address",
    "Fax2Email Attach Fax",
    "User Address",
    "Home phone",
};

// Builds a line of fields joined by ";".
class Riga {
 public:
  Riga& Testo(std::string_view s) {
    Separa();
    line_ += '"';
    line_ += s;
    line_ += '"';
    return *this;
  }
  Riga& Numero(int64_t n) {
    Separa();
    line_ += std::to_string(n);
    return *this;
  }
  // Call this once per line, because it moves the text out of the Riga.
  std::string Fine() { return std::move(line_) + "\r\n"; }

 private:
  // The first field gets no leading ";" and every later field does, so n fields give n-1
  // separators.
  void Separa() {
    if (!first_) line_ += ';';
    first_ = false;
  }
  std::string line_;
  bool first_ = true;
};

// Texts are cut and measured in characters, never in bytes.
size_t Caratteri(std::string_view s) { return Utf8Length(s); }

}  // namespace

PredefinitiUtenti LeggiPredefinitiUtenti(const std::filesystem::path& program_folder) {
  return LeggiPredefinitiUtenti(
      ini::IniSnapshot::Load(paths::ResolveNoCase(program_folder, "Narvos2000.ini")));
}

PredefinitiUtenti LeggiPredefinitiUtenti(const ini::IniSnapshot& file) {
  PredefinitiUtenti p;
  if (auto v = file.Find("Diaginfo", "PasswordUtenti")) p.password = *v;
  if (auto v = file.Find("Diaginfo", "PinUtenti")) p.pin = *v;
  return p;
}

std::string NomeUtente(const Estensione& e) {
  std::string_view source = Trim(e.nome);
  // A trimmed name of 0 or 1 characters is replaced by the number as stored. For example, "  B  "
  // trims to "B", so number 203 is used.
  if (Caratteri(source) < 2) source = e.numero;
  std::string out;
  size_t count = 0;
  // i counts bytes while count counts characters. The loop stops after 20 characters whatever
  // their byte length, so a 25-letter name keeps its first 20.
  for (size_t i = 0; i < source.size() && count < 20; ++count) {
    const unsigned char c = static_cast<unsigned char>(source[i]);
    // One "_" for a whole character, however many bytes it takes.
    size_t len = 1;
    // The lead byte gives the sequence length: 0xF0 and above is 4 bytes, 0xE0 is 3, 0xC0 is 2,
    // and anything else is 1. In "niccolò" the two bytes of the last letter give a single "_".
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    // Only lowercase ASCII letters and digits are kept. Capitals, blanks and punctuation become
    // "_", so "Reception" gives "_eception" and "sala-1" gives "sala_1".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out += keep ? static_cast<char>(c) : '_';
    i += len;
  }
  return out;
}

std::pair<std::string, std::string> NomeECognome(const Estensione& e) {
  const std::string_view nome = Trim(e.nome);
  std::string_view first, last;
  // This is the same fewer-than-two-characters test as in NomeUtente, so both functions fall back
  // to the number for the same names.
  if (Caratteri(nome) < 2) {
    first = e.numero;
    last = "-";
  } else if (const size_t blank = nome.find(' '); blank != std::string_view::npos) {
    first = nome.substr(0, blank);
    // The last name starts at the blank itself, and the Trim below removes that blank and any
    // others, so "luca   de angelis" gives "luca" and "de angelis".
    last = nome.substr(blank);
  } else {
    first = nome;
    last = "-";
  }
  first = Trim(first);
  last = Trim(last);
  // Trimming can still leave an empty part, for example a number made only of blanks, and that
  // part becomes "-".
  return {first.empty() ? "-" : std::string(first), last.empty() ? "-" : std::string(last)};
}

std::string IntestazioneUtenti() {
  Riga r;
  for (std::string_view c : kColonne) r.Testo(c);
  return r.Fine();
}

std::string RigaUtente(const Estensione& e, const PredefinitiUtenti& predefiniti) {
  const auto [first, last] = NomeECognome(e);
  Riga r;
  // Fields follow kColonne. The extension's own data fill the user name, the names, the trimmed
  // extension number, the cost center, the department and the masked-digits field (privacy). All
  // other columns get fixed values, such as 1 for extension billing and "None" for the voicemail
  // address.
  r.Testo(NomeUtente(e))
      .Testo(predefiniti.password)
      .Testo(first)
      .Testo(last)
      .Testo("")
      .Testo(predefiniti.pin)
      .Numero(1)
      .Testo(Trim(e.numero))
      .Testo("")
      .Testo("")
      .Testo(Trim(e.centro_di_costo))
      .Testo(Trim(e.reparto))
      .Testo("")
      .Numero(e.privacy)
      .Numero(0)
      .Testo("")
      .Numero(0)
      .Testo("None")
      .Numero(0)
      .Testo("")
      .Numero(0)
      .Numero(0)
      .Numero(0)
      .Testo("")
      .Numero(0)
      .Testo("")
      .Testo("");
  return r.Fine();
}

void EsportaUtenti(db::Connection& connection, std::string_view query,
                   const PredefinitiUtenti& predefiniti, const ScriviTesto& out) {
  // The cursor is opened before anything is written, so a query that cannot be opened leaves the
  // output untouched.
  auto cursor = connection.Query(query);
  // Columns are found by name, so the query may return them in any order and may return extra
  // ones. All five are resolved before the header is written, which is why a missing one leaves
  // the output empty.
  auto column = [&](std::string_view name) {
    const int i = cursor->ColumnIndex(name);
    if (i < 0) throw ColonnaMancante(std::string(name));
    return i;
  };
  const int nome = column("sNome");
  const int numero = column("sNumero");
  const int reparto = column("sReparto");
  const int centro = column("sCentroDiCosto");
  const int privacy = column("iPrivacy");
  auto text = [&](int i) {
    const db::Value v = cursor->Get(i);
    return v.IsNull() ? std::string() : v.AsText();
  };
  out(IntestazioneUtenti());
  for (; !cursor->Eof(); cursor->MoveNext()) {
    Estensione e;
    e.numero = text(numero);
    // Rows whose number is empty or Null are skipped. A number made only of blanks is not empty
    // here and still produces a line.
    if (e.numero.empty()) continue;
    e.nome = text(nome);
    e.reparto = text(reparto);
    e.centro_di_costo = text(centro);
    const db::Value p = cursor->Get(privacy);
    e.privacy = p.IsNull() ? 0 : p.AsInt();
    // Each line goes to the writer as soon as it is built, so a read error after some rows leaves
    // the header and those rows already written.
    out(RigaUtente(e, predefiniti));
  }
}

}  // namespace narvos::diag
