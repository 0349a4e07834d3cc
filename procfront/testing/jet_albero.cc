#include "procfront/testing/jet_albero.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "procfront/testing/jet_selezione.h"

namespace narvos::procfront::jet {

namespace {

using Genere = Nodo::Genere;

// Jet's precedence, tighter binding higher: arithmetic (* and /, then \,
// then Mod, then + and -), &, comparisons, NOT, AND, OR.
int Propria(const Nodo& n) {
  switch (n.genere) {
    case Genere::kColonna:
    case Genere::kFunzione:
      return 100;
    case Genere::kCostante:
      return !n.scritto.empty() && n.scritto[0] == '-' ? 85 : 100;
    case Genere::kOpposto:
      return 90;
    case Genere::kAritmetica:
      if (n.op == "*" || n.op == "/") return 80;
      if (n.op == "\\") return 75;
      if (n.op == "Mod") return 70;
      return 60;
    case Genere::kConcatena:
      return 50;
    case Genere::kConfronto:
    case Genere::kLike:
    case Genere::kIn:
    case Genere::kBetween:
    case Genere::kIsNull:
      return 40;
    case Genere::kNot:
      return 30;
    case Genere::kAnd:
      return 20;
    case Genere::kOr:
      return 10;
    case Genere::kSottoquery:
      return n.sottoquery->genere == Sottoquery::Genere::kMinimoPerGruppo ? 40 : 100;
  }
  return 0;
}

std::string Query(const Sottoquery& q, bool negato) {
  using G = Sottoquery::Genere;
  using F = Sottoquery::Filtro;
  switch (q.genere) {
    case G::kValore: {
      std::string filtro;
      switch (q.filtro) {
        case F::kChiave:
          filtro = "s.lPKId = " + std::to_string(q.k);
          break;
        case F::kFinoA:
          filtro = "s.lPKId <= " + std::to_string(q.k);
          break;
        case F::kAccanto:
          filtro = "s.lPKId = Chiamate.lPKId " + std::string(q.k < 0 ? "- " : "+ ") +
                   std::to_string(q.k < 0 ? -q.k : q.k);
          break;
        case F::kTraAccanto:
          filtro = "s.lPKId BETWEEN Chiamate.lPKId AND Chiamate.lPKId + 1";
          break;
        case F::kStessoTesto:
          filtro = "s." + q.nome_testo + " = Chiamate." + q.nome_testo;
          break;
      }
      return "(SELECT s." + q.nome + " FROM Chiamate AS s WHERE " + filtro + ")";
    }
    case G::kMinimoPerGruppo:
      return std::string("lPKId ") + (negato ? "NOT IN" : "IN") +
             " (SELECT MIN(g.lPKId) FROM Chiamate AS g GROUP BY g." + q.nome + ")";
    case G::kDistinti:
      return "(SELECT COUNT(*) FROM (SELECT DISTINCT d." + q.nome + " FROM Chiamate AS d) AS q)";
    case G::kUnione:
      return "(SELECT COUNT(*) FROM (SELECT u." + q.nome +
             " FROM Chiamate AS u WHERE u.lPKId <= " + std::to_string(q.k) + " UNION SELECT u." +
             q.nome + " FROM Chiamate AS u WHERE u.lPKId > " + std::to_string(q.k2) + ") AS q)";
    case G::kContaDistinti:
      return "(SELECT COUNT(DISTINCT c." + q.nome + ") FROM Chiamate AS c)";
  }
  throw std::logic_error("sottoquery sconosciuta");
}

// The groups of `valori` as Jet groups them: texts as they compare (Incerto
// where the comparison is not sure), Null one group; each group by the
// index of its first value.
std::vector<size_t> Gruppi(const std::vector<Valore>& valori) {
  std::vector<size_t> primi;
  std::vector<size_t> gruppo(valori.size());
  for (size_t i = 0; i < valori.size(); ++i) {
    size_t g = primi.size();
    for (size_t k = 0; k < primi.size() && g == primi.size(); ++k) {
      const Valore& a = valori[primi[k]];
      const Valore& b = valori[i];
      if (a.IsNull() || b.IsNull()) {
        if (a.IsNull() && b.IsNull()) g = k;
      } else if (Confronta("=", a, b).intero != 0) {
        g = k;
      }
    }
    if (g == primi.size()) primi.push_back(i);
    gruppo[i] = g;
  }
  return gruppo;
}

// What a query over the calls gives that does not hang on the outer call,
// worked out at its first use.
void Costanti(const Sottoquery& q) {
  if (q.fatta) return;
  q.fatta = true;
  const size_t col = static_cast<size_t>(q.colonna);
  try {
    std::vector<Valore> valori;
    std::vector<int64_t> chiavi;
    for (const auto& r : q.tabella->righe) {
      const int64_t chiave = r[0].intero;
      if (q.genere == Sottoquery::Genere::kUnione && chiave <= q.k2 && chiave > q.k) continue;
      if (q.genere == Sottoquery::Genere::kContaDistinti && r[col].IsNull()) continue;
      valori.push_back(r[col]);
      chiavi.push_back(chiave);
    }
    const std::vector<size_t> gruppo = Gruppi(valori);
    std::map<size_t, int64_t> minimi;
    for (size_t i = 0; i < valori.size(); ++i) {
      auto [m, nuovo] = minimi.emplace(gruppo[i], chiavi[i]);
      if (!nuovo) m->second = std::min(m->second, chiavi[i]);
    }
    for (const auto& [g, k] : minimi) q.chiavi.insert(k);
    q.conta = static_cast<int64_t>(minimi.size());
  } catch (const Incerto& e) {
    q.incerto = e.perche;
  }
}

Valore ValoreDi(const Nodo& n, std::span<const Valore> riga) {
  const Sottoquery& q = *n.sottoquery;
  using G = Sottoquery::Genere;
  using F = Sottoquery::Filtro;
  if (q.genere != G::kValore) {
    Costanti(q);
    if (!q.incerto.empty()) throw Incerto{q.incerto};
    if (q.genere != G::kMinimoPerGruppo) return Valore::Long(q.conta);
    return Valore::Booleano(q.chiavi.count(riga[0].intero) != 0 ? !n.negato : n.negato);
  }
  const int64_t fuori = riga[0].intero;
  const Valore* trovato = nullptr;
  int quante = 0;
  for (const auto& r : q.tabella->righe) {
    const int64_t k = r[0].intero;
    bool si = false;
    switch (q.filtro) {
      case F::kChiave:
        si = k == q.k;
        break;
      case F::kFinoA:
        si = k <= q.k;
        break;
      case F::kAccanto:
        si = k == fuori + q.k;
        break;
      case F::kTraAccanto:
        si = k >= fuori && k <= fuori + 1;
        break;
      case F::kStessoTesto: {
        const Valore e =
            Confronta("=", r[static_cast<size_t>(q.testo)], riga[static_cast<size_t>(q.testo)]);
        si = !e.IsNull() && e.intero != 0;
        break;
      }
    }
    if (!si) continue;
    if (++quante > 1) throw ErroreJet{"la sottoquery dà più di una riga"};
    trovato = &r[static_cast<size_t>(q.colonna)];
  }
  return trovato == nullptr ? Valore::Null() : *trovato;
}

int Precedenza(const Nodo& n) { return n.parentesi ? 100 : Propria(n); }

std::string Figlio(const Nodo& n, bool tra_parentesi) {
  const std::string s = Scrivi(n);
  return tra_parentesi && !n.parentesi ? "(" + s + ")" : s;
}

std::string Corpo(const Nodo& n) {
  const auto& f = n.figli;
  const int p = Propria(n);
  switch (n.genere) {
    case Genere::kColonna:
    case Genere::kCostante:
      return n.scritto;
    case Genere::kOpposto:
      return "-" + Figlio(f[0], Precedenza(f[0]) < 90 || f[0].genere == Genere::kOpposto);
    case Genere::kAritmetica: {
      // The operands of \ and Mod stand in parentheses whenever they are
      // operations themselves: their place among * / + - is Jet's alone.
      const bool intera = n.op == "\\" || n.op == "Mod";
      return Figlio(f[0], Precedenza(f[0]) < p || (intera && Precedenza(f[0]) < 100)) + " " + n.op +
             " " + Figlio(f[1], Precedenza(f[1]) <= p || (intera && Precedenza(f[1]) < 100));
    }
    case Genere::kConcatena:
    case Genere::kAnd:
    case Genere::kOr: {
      const std::string op = n.genere == Genere::kConcatena ? "&"
                             : n.op.empty() ? (n.genere == Genere::kAnd ? "AND" : "OR")
                                            : n.op;
      return Figlio(f[0], Precedenza(f[0]) < p) + " " + op + " " +
             Figlio(f[1], Precedenza(f[1]) <= p);
    }
    case Genere::kConfronto:
      return Figlio(f[0], Precedenza(f[0]) < 40 ||
                              (Precedenza(f[0]) == 40 && f[0].genere != Genere::kConfronto)) +
             " " + n.op + " " + Figlio(f[1], Precedenza(f[1]) <= 40);
    case Genere::kNot:
      return (n.op.empty() ? "NOT" : n.op) + " " + Figlio(f[0], Precedenza(f[0]) < 30);
    case Genere::kLike:
      return Figlio(f[0], Precedenza(f[0]) <= 40) + (n.negato ? " NOT LIKE " : " LIKE ") +
             Figlio(f[1], Precedenza(f[1]) <= 40);
    case Genere::kIn: {
      std::string s = Figlio(f[0], Precedenza(f[0]) <= 40) + (n.negato ? " NOT IN (" : " IN (");
      for (size_t i = 1; i < f.size(); ++i) s += (i > 1 ? ", " : "") + Scrivi(f[i]);
      return s + ")";
    }
    case Genere::kBetween:
      return Figlio(f[0], Precedenza(f[0]) <= 40) + (n.negato ? " NOT BETWEEN " : " BETWEEN ") +
             Figlio(f[1], Precedenza(f[1]) <= 40) + " AND " + Figlio(f[2], Precedenza(f[2]) <= 40);
    case Genere::kIsNull:
      return Figlio(f[0], Precedenza(f[0]) <= 40) + (n.negato ? " IS NOT NULL" : " IS NULL");
    case Genere::kFunzione: {
      std::string s = n.op + "(";
      for (size_t i = 0; i < f.size(); ++i) s += (i > 0 ? ", " : "") + Scrivi(f[i]);
      return s + ")";
    }
    case Genere::kSottoquery:
      return Query(*n.sottoquery, n.negato);
  }
  throw std::logic_error("nodo sconosciuto");
}

// A value, the error Jet stops at, or what is not known of it.
struct Esito {
  std::optional<Valore> valore;
  std::optional<ErroreJet> errore;
  std::optional<Incerto> incerto;
};

Esito Prova(const Nodo& n, std::span<const Valore> riga, double adesso) {
  try {
    return {Valuta(n, riga, adesso), std::nullopt, std::nullopt};
  } catch (const ErroreJet& e) {
    return {std::nullopt, e, std::nullopt};
  } catch (const Incerto& e) {
    return {std::nullopt, std::nullopt, e};
  }
}

bool Decide(const Esito& e, bool valore) {
  return e.valore && !e.valore->IsNull() && e.valore->tipo == Tipo::kBoolean &&
         (e.valore->intero != 0) == valore;
}

// AND and OR: an operand that stops Jet with an error does so unless the
// other decides alone, in which case Jet may never look at it; so too where
// AND's other operand is Null: the row is not selected whatever the error's
// side would give, and an index may keep the database from the row.
Valore Logico(const Nodo& n, std::span<const Valore> riga, double adesso) {
  const bool e = n.genere == Genere::kAnd;
  const Esito a = Prova(n.figli[0], riga, adesso);
  const Esito b = Prova(n.figli[1], riga, adesso);
  auto nullo = [](const Esito& x) { return x.valore && x.valore->IsNull(); };
  // What is not known of an operand the other decides alone may be an
  // error a database never meets.
  if (a.incerto || b.incerto) {
    if (Decide(a, !e) || Decide(b, !e)) {
      throw Incerto{"errore o valore non noto in un operando che Jet può non valutare"};
    }
    throw a.incerto ? *a.incerto : *b.incerto;
  }
  if (a.errore || b.errore) {
    if (Decide(a, !e) || Decide(b, !e) || (e && (nullo(a) || nullo(b))))
      throw Incerto{"errore in un operando che Jet può non valutare"};
    throw a.errore ? *a.errore : *b.errore;
  }
  return e ? E(*a.valore, *b.valore) : O(*a.valore, *b.valore);
}

// NOT x. Over AND or OR it is the other of them over the operands' NOT
// (De Morgan, Null logic included), and an error beside a Null is then not
// judged as AND's is: NOT (e OR Null) is Null or False whatever e gives, and
// a database may not work e out (both forms skip the row).
Valore Negato(const Nodo& x, std::span<const Valore> riga, double adesso) {
  // NOT NOT y is y, Null included, and fails where y fails.
  if (x.genere == Genere::kNot) return Valuta(x.figli[0], riga, adesso);
  if (x.genere != Genere::kAnd && x.genere != Genere::kOr) return Non(Valuta(x, riga, adesso));
  Nodo altro = Binario(x.genere == Genere::kAnd ? Genere::kOr : Genere::kAnd, "",
                       Unario(Genere::kNot, x.figli[0]), Unario(Genere::kNot, x.figli[1]));
  return Logico(altro, riga, adesso);
}

// Operand `i` of an operator with two: an error in it beside a Null
// operand is not judged, as a database that sees the Null may give Null
// without working out the other side.
Valore AccantoANull(const Nodo& n, size_t i, std::span<const Valore> riga, double adesso) {
  const Esito mio = Prova(n.figli[i], riga, adesso);
  if (mio.incerto) throw *mio.incerto;
  if (mio.errore) {
    const Esito altro = Prova(n.figli[1 - i], riga, adesso);
    if (altro.valore && altro.valore->IsNull()) {
      throw Incerto{"errore accanto a un Null, che un database può non calcolare"};
    }
    throw *mio.errore;
  }
  return *mio.valore;
}

// IIf in a query works out only the branch it gives (unlike VBA's IIf, a
// function whose arguments are all worked out): the other may fail.
Valore IIf(const Nodo& n, std::span<const Valore> riga, double adesso) {
  const bool vero = Vero(Valuta(n.figli[0], riga, adesso));
  return Valuta(n.figli[vero ? 1 : 2], riga, adesso);
}

}  // namespace

Nodo Colonna(int indice, std::string scritto) {
  Nodo n;
  n.genere = Genere::kColonna;
  n.colonna = indice;
  n.scritto = std::move(scritto);
  return n;
}

Nodo Costante(Valore v, std::string scritto) {
  Nodo n;
  n.genere = Genere::kCostante;
  n.valore = std::move(v);
  n.scritto = std::move(scritto);
  return n;
}

Nodo Unario(Nodo::Genere g, Nodo x) {
  Nodo n;
  n.genere = g;
  n.figli.push_back(std::move(x));
  return n;
}

Nodo Binario(Nodo::Genere g, std::string op, Nodo x, Nodo y) {
  Nodo n;
  n.genere = g;
  n.op = std::move(op);
  n.figli.push_back(std::move(x));
  n.figli.push_back(std::move(y));
  return n;
}

Nodo Chiamata(std::string nome, std::vector<Nodo> argomenti) {
  Nodo n;
  n.genere = Genere::kFunzione;
  n.op = std::move(nome);
  n.figli = std::move(argomenti);
  return n;
}

std::string Scrivi(const Nodo& n) {
  const std::string s = Corpo(n);
  return n.parentesi ? "(" + s + ")" : s;
}

Valore Valuta(const Nodo& n, std::span<const Valore> riga, double adesso) {
  const auto v = [&](size_t i) { return Valuta(n.figli[i], riga, adesso); };
  switch (n.genere) {
    case Genere::kColonna:
      return riga[static_cast<size_t>(n.colonna)];
    case Genere::kCostante:
      return n.valore;
    case Genere::kOpposto:
      return Opposto(v(0));
    case Genere::kAritmetica:
      return Aritmetica(n.op, AccantoANull(n, 0, riga, adesso), AccantoANull(n, 1, riga, adesso));
    case Genere::kConcatena:
      return Concatena(v(0), v(1));
    case Genere::kConfronto:
      return Confronta(n.op, AccantoANull(n, 0, riga, adesso), AccantoANull(n, 1, riga, adesso));
    case Genere::kNot:
      return Negato(n.figli[0], riga, adesso);
    case Genere::kAnd:
    case Genere::kOr:
      return Logico(n, riga, adesso);
    case Genere::kLike: {
      const Valore r = Like(v(0), v(1));
      return n.negato ? Non(r) : r;
    }
    case Genere::kIn: {
      const Valore x = v(0);
      Valore r = Valore::Booleano(false);
      for (size_t i = 1; i < n.figli.size(); ++i) r = O(r, Confronta("=", x, v(i)));
      return n.negato ? Non(r) : r;
    }
    case Genere::kBetween: {
      const Valore x = v(0), a = v(1), b = v(2);
      const Valore ordinati = Confronta("<=", a, b);
      if (ordinati.IsNull() || ordinati.intero == 0)
        throw Incerto{"BETWEEN con i limiti rovesciati o Null"};
      const Valore r = E(Confronta(">=", x, a), Confronta("<=", x, b));
      return n.negato ? Non(r) : r;
    }
    case Genere::kIsNull:
      return Valore::Booleano(v(0).IsNull() != n.negato);
    case Genere::kFunzione: {
      if (n.op.size() == 3 && (n.op[0] | 32) == 'i' && (n.op[1] | 32) == 'i' &&
          (n.op[2] | 32) == 'f') {
        return IIf(n, riga, adesso);
      }
      std::vector<Valore> argomenti;
      argomenti.reserve(n.figli.size());
      for (size_t i = 0; i < n.figli.size(); ++i) argomenti.push_back(v(i));
      return Funzione(n.op, argomenti, adesso);
    }
    case Genere::kSottoquery:
      return ValoreDi(n, riga);
  }
  throw std::logic_error("nodo sconosciuto");
}

bool ErroreInUnNodo(const Nodo& n, std::span<const Valore> riga, double adesso) {
  for (const Nodo& f : n.figli) {
    if (ErroreInUnNodo(f, riga, adesso)) return true;
  }
  const bool puo_fallire = n.genere == Genere::kSottoquery || n.genere == Genere::kFunzione;
  return puo_fallire && Prova(n, riga, adesso).errore.has_value();
}

std::string Rifiuto(const Nodo& n) {
  if (!n.rifiuto.empty()) return n.rifiuto;
  for (const Nodo& f : n.figli) {
    if (std::string r = Rifiuto(f); !r.empty()) return r;
  }
  return "";
}

void Tratti(const Nodo& n, std::set<std::string>& tratti) {
  size_t inizio = 0;
  while (inizio < n.tratto.size()) {
    const size_t fine = std::min(n.tratto.find('|', inizio), n.tratto.size());
    if (fine > inizio) tratti.insert(n.tratto.substr(inizio, fine - inizio));
    inizio = fine + 1;
  }
  for (const Nodo& f : n.figli) Tratti(f, tratti);
}

}  // namespace narvos::procfront::jet
