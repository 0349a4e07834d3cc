// Jet's rules for texts, shared by the writers of both forms and by the
// functions registered on a SQLite file: comparison without regard to
// letter case, accented letters included (À = à), and LIKE's patterns.
//
// Letters fold as Jet folds them: the ASCII letters and those of Latin-1
// and Latin Extended-A (À-Þ, Ÿ, Ā-ž), each to its small letter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvos::db::jet {

// `s` with every letter that has a small letter turned into it.
std::string FoldText(std::string_view s);
// `s` with every small letter turned into its capital (UCase), or the
// capitals into small letters (LCase).
std::string UpperText(std::string_view s);
std::string LowerText(std::string_view s);
// Whether `s` holds a letter outside ASCII that folds (a comparison that the
// database's own, ASCII-only rule would tell apart).
bool HasFoldingBeyondAscii(std::string_view s);
// The spellings of `s` that differ only in the letter case of its letters
// outside ASCII (the database's rule takes care of ASCII ones), at most
// `limit` of them; empty when there would be more.
std::vector<std::string> CaseVariants(std::string_view s, size_t limit);
// The letters outside ASCII as two aligned lists (capitals, small letters),
// for the server's translate(): its lower() and upper() know ASCII only.
const std::string& CapitalsBeyondAscii();
const std::string& SmallsBeyondAscii();

// LIKE's patterns: '*' and '%' any run of characters, '?' and '_' one
// character, '#' one digit, "[…]" one of a set ("a-z" a range), "[!…]" one
// not in it; letter case is ignored as in a comparison.
// Why `pattern` is not one (a '[' left open, an empty set), or nullopt.
std::optional<std::string> LikePatternError(std::string_view pattern);
bool LikeMatches(std::string_view pattern, std::string_view text);
// The pattern as a regular expression of the server (its whole text,
// anchored), to match the folded text.
std::string LikeToRegex(std::string_view pattern);

}  // namespace narvos::db::jet
