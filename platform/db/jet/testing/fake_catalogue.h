// A catalogue of a few tables and a view in the shape of the product
// database's, for the parser's and the writers' tests; and the statement
// read, resolved and written against it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/jet/jet_names.h"
#include "platform/db/jet/jet_parser.h"
#include "platform/db/jet/jet_write.h"

namespace narvos::db::jet::testing {

class FakeCatalogue : public Catalogue {
 public:
  // On the server the database holds names in small letters.
  explicit FakeCatalogue(bool server = false) : server_(server) {
    Add("Chiamate", true,
        {{"lPKId", Type::kInt},
         {"dData", Type::kDate},
         {"dOra", Type::kDate},
         {"dDurata", Type::kDate},
         {"sNumero", Type::kText},
         {"sSito", Type::kText},
         {"sTipo", Type::kText},
         {"sGiorno_c", Type::kText},
         {"lScatti", Type::kInt},
         {"cCosto1_c", Type::kCurrency},
         {"rDifferenzaPerc_c", Type::kReal},
         {"sCampo1", Type::kText},
         {"sCampo2", Type::kText},
         {"sDerivato", Type::kText}});
    Add("Siti", true, {{"lPKId", Type::kInt}, {"sCodice", Type::kText}, {"sNome", Type::kText}});
    Add("Derivati", true,
        {{"lPKId", Type::kInt},
         {"sNumero", Type::kText},
         {"sSito", Type::kText},
         {"sReparto", Type::kText},
         {"bSwing", Type::kBit}});
    Add("vChiamate", false, relations_[0].columns);
  }
  const Relation* Find(std::string_view name) override {
    for (const Relation& r : relations_) {
      if (EqualsNoCase(r.name, name)) return &r;
    }
    return nullptr;
  }

 private:
  // Whole columns are LONG, shown as the schema spells them.
  void Add(std::string name, bool table, std::vector<Column> columns) {
    for (Column& c : columns) {
      if (c.shown.empty()) c.shown = c.name;
      if (c.type == Type::kInt) c.bits = 31;
    }
    if (server_) {
      name = FoldCase(name);
      for (Column& c : columns) c.name = FoldCase(c.name);
    }
    relations_.push_back({std::move(name), table, std::move(columns)});
  }
  bool server_;
  std::vector<Relation> relations_;
};

// `text` read, resolved against a FakeCatalogue and written for `dialect`.
// Throws Refused.
inline Written WrittenFor(std::string_view text, internal::Dialect dialect,
                          std::span<const Place> places = {}) {
  const Source source(text, places);
  auto query = ParseStatement(source, dialect);
  FakeCatalogue catalogue(dialect == internal::Dialect::kPostgres);
  const Resolved resolved = Resolve(*query, catalogue, source, dialect);
  Written w = Write(*query, dialect);
  w.reading.compound = resolved.compound;
  return w;
}

}  // namespace narvos::db::jet::testing
