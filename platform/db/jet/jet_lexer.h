// The tokens of a selection in Jet's SQL, with what each backend reads in
// its own SQL that a selection may use there: comments as the backend ends
// them (on the server a block comment nests and a "--" comment ends at a
// carriage return too), the server's dollar-quoted and E'' texts and its
// array brackets, a file's backtick names.
#pragma once

#include <string>
#include <vector>

#include "platform/db/jet/jet_source.h"
#include "platform/db/sql_dialect.h"

namespace narvos::db::jet {

using internal::Dialect;

enum class Tok {
  kEnd,
  kWord,          // a plain name or a keyword, as written
  kName,          // a name in brackets or backticks; `value` without them
  kDoubleQuoted,  // "…": Jet's text; `value` without the quotes
  kText,          // '…', and on the server E'…' and $tag$…$tag$; `value` is the text
  kNumber,        // as written
  kDate,          // #…#; `value` is what stands between the signs
  kEscape,        // {d '…'}, {t '…'}, {ts '…'}; `value` is the whole escape
  kParameter,     // ?
  kOp,            // an operator or a punctuation mark
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string value;
  size_t begin = 0;  // byte offsets in the whole text
  size_t end = 0;
};

// The tokens of `source` as `dialect` reads comments and quotes, ending in
// one kEnd token. Throws Refused for a text, name, date or comment left
// open in its stretch, and for a character no token begins with.
std::vector<Token> Lex(const Source& source, Dialect dialect);

}  // namespace narvos::db::jet
