/*
 * Reads the chosen columns of a calls table into rows of Valori, builds the whole condition of a
 * selection (its dates joined with its Where), and works out the calls that condition should give.
 * Call LeggiChiamate first: Atteso walks the rows it returns, takes each row's first column as the
 * call's key, and asks CondizioneIntera for the condition.
 */
#include "procfront/testing/jet_selezione.h"

#include <stdexcept>

#include "platform/db/values.h"

namespace narvos::procfront::jet {

namespace {

// A Null comes back as Null whatever the column's type; a type with no case here falls through to
// the throw.
Valore DaDatabase(const db::Value& v, db::ColumnType tipo) {
  if (v.IsNull()) return Valore::Null();
  switch (tipo) {
    case db::ColumnType::kShort:
    case db::ColumnType::kByte:
      return Valore::Integer(v.AsInt());
    case db::ColumnType::kCounter:
    case db::ColumnType::kLong:
      return Valore::Long(v.AsInt());
    case db::ColumnType::kBit:
      return Valore::Booleano(v.AsInt() != 0);
    case db::ColumnType::kCurrency:
      return Valore::Moneta(v.AsCurrency().raw());
    case db::ColumnType::kSingle:
      return Valore::Single(v.AsDouble());
    case db::ColumnType::kDouble:
      return Valore::Double(v.AsDouble());
    case db::ColumnType::kDateTime:
      return DataCanonica(v.AsDate().value);
    case db::ColumnType::kText:
    case db::ColumnType::kMemo:
      return Valore::Testo(v.AsText());
    case db::ColumnType::kUnknown:
      break;
  }
  throw std::runtime_error("colonna di un tipo che la prova non legge");
}

}  // namespace

// Matches ignoring case and returns the first hit, or -1 when no column has that name.
int Tabella::Indice(std::string_view nome) const {
  for (size_t i = 0; i < colonne.size(); ++i) {
    if (EqualsNoCase(colonne[i].nome, nome)) return static_cast<int>(i);
  }
  return -1;
}

Tabella LeggiChiamate(db::Connection& conn, const std::string& tabella,
                      const std::vector<ColonnaChiamate>& colonne) {
  Tabella t;
  t.colonne = colonne;
  const std::vector<db::ColumnInfo> catalogo = conn.Columns(tabella);
  std::vector<db::ColumnType> tipi;
  std::string sql = "SELECT ";
  for (size_t i = 0; i < colonne.size(); ++i) {
    db::ColumnType tipo = db::ColumnType::kUnknown;
    for (const db::ColumnInfo& c : catalogo) {
      // The loop does not stop at a match, so if several catalogue names match, the last one's
      // type is kept.
      if (EqualsNoCase(c.name, colonne[i].nome)) tipo = c.type;
    }
    if (tipo == db::ColumnType::kUnknown)
      throw std::runtime_error("colonna sconosciuta: " + colonne[i].nome);
    tipi.push_back(tipo);
    sql += (i > 0 ? ", " : "") + colonne[i].nome;
  }
  // Rows come ordered by the first column, the key that Atteso reads as riga[0].intero.
  sql += " FROM " + tabella + " ORDER BY " + colonne[0].nome;
  for (auto c = conn.Query(sql); !c->Eof(); c->MoveNext()) {
    std::vector<Valore> riga;
    riga.reserve(colonne.size());
    for (size_t i = 0; i < colonne.size(); ++i)
      riga.push_back(DaDatabase(c->Get(static_cast<int>(i)), tipi[i]));
    t.righe.push_back(std::move(riga));
  }
  return t;
}

// Needs s.dal set whenever a From is given and s.al whenever an Until is given, since both are
// dereferenced without a check; gives nothing when there are neither dates nor a Where.
std::optional<Nodo> CondizioneIntera(const Selezione& s, const Tabella& t) {
  const FiltroChiamate& f = s.filtro;
  std::optional<Nodo> date;
  const auto giorno = [](double g) { return Costante(Valore::Data(g), ""); };
  const Nodo dData = Colonna(t.Indice("dData"), "dData");
  if (!f.from.empty() && !f.until.empty()) {
    // Equal From and Until give a single "=" instead of a Between.
    if (f.from != f.until) {
      Nodo n;
      n.genere = Nodo::Genere::kBetween;
      n.figli = {dData, giorno(*s.dal), giorno(*s.al)};
      date = n;
    } else {
      date = Binario(Nodo::Genere::kConfronto, "=", dData, giorno(*s.dal));
    }
  } else if (!f.from.empty()) {
    date =
        Binario(Nodo::Genere::kConfronto, f.from == "<today>" ? "=" : ">=", dData, giorno(*s.dal));
  } else if (!f.until.empty()) {
    date = Binario(Nodo::Genere::kConfronto, "<=", dData, giorno(*s.al));
  }
  if (!s.dove) return date;
  if (!date) return s.dove;
  // "<date> AND <where>": AND binds tighter than the OR of an unbracketed
  // Where, so it takes the Where's first disjunct alone.
  const auto unisci = [&](const auto& self, const Nodo& w) -> Nodo {
    // Recursing into the left child handles a chain: "a OR b OR c", read as "(a OR b) OR c",
    // becomes "((date AND a) OR b) OR c".
    if (w.genere == Nodo::Genere::kOr && !w.parentesi) {
      return Binario(Nodo::Genere::kOr, w.op, self(self, w.figli[0]), w.figli[1]);
    }
    return Binario(Nodo::Genere::kAnd, "", *date, w);
  };
  return unisci(unisci, *s.dove);
}

Attese Atteso(const Selezione& s, const Tabella& t, double adesso) {
  Attese a;
  const std::optional<Nodo> condizione = CondizioneIntera(s, t);
  // Refused before anything runs, whatever the calls.
  if (condizione) {
    // A non-empty reason means a refusal, so no row is looked at.
    if (std::string perche = Rifiuto(*condizione); !perche.empty()) {
      a.esito = Attese::Esito::kErrore;
      a.causa = perche;
      return a;
    }
  }
  for (const std::vector<Valore>& riga : t.righe) {
    try {
      if (!condizione || Vero(Valuta(*condizione, riga, adesso))) a.chiavi.insert(riga[0].intero);
    } catch (const ErroreJet& e) {
      // Only the first error's cause and key are kept, and an error outranks any earlier Incerto.
      if (a.esito != Attese::Esito::kErrore)
        a.causa = e.causa + " (lPKId " + std::to_string(riga[0].intero) + ")";
      a.esito = Attese::Esito::kErrore;
    } catch (const Incerto& e) {
      a.incerti.insert(e.perche);
      // What is not known may hide an error a database meets or skips by
      // the order it works the operands out in.
      const std::string ordine = "errore in un operando che un database può non valutare";
      // The costly check of every node runs at most once, since it stops once the reason is
      // recorded.
      if (a.incerti.count(ordine) == 0 && ErroreInUnNodo(*condizione, riga, adesso))
        a.incerti.insert(ordine);
      // An Incerto sets the outcome and cause only while nothing worse has been seen.
      if (a.esito == Attese::Esito::kChiamate) {
        a.esito = Attese::Esito::kIncerto;
        a.causa = e.perche + " (lPKId " + std::to_string(riga[0].intero) + ")";
      }
    }
  }
  // Keys are returned only when every row gave a definite answer.
  if (a.esito != Attese::Esito::kChiamate) a.chiavi.clear();
  return a;
}

}  // namespace narvos::procfront::jet
