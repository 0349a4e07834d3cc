// How the data layer reads SQL text as each backend reads it: its tokens,
// with texts, names and comments read whole as the backend ends them (the
// server nests block comments and ends a "--" comment at a carriage return
// too). The translation of the system's SQL (sql_dialect.cc), the reading of
// statements (sql_statements.cc) and the counting of statements
// (sql_tokens.cc) share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/sql_dialect.h"

namespace narvos::db::internal::tokens {

enum class Tok { kWord, kNumber, kString, kIdent, kEscape, kHash, kPunct, kSpace };

// A comment is a blank token that keeps its text; `open` marks a text,
// name or block comment left open to the end of the text.
struct Token {
  Tok type;
  std::string text;
  bool open = false;
};

// How a text is read where the backends read it differently. The plain
// reading is a file's (SQLite's): a block comment ends at the first "*/",
// a "--" comment at a line feed, and "[…]" is a name. The server's
// (PostgreSQL's) nests block comments, ends a "--" comment at a carriage
// return as well, and reads a '[' that opens an array (after ARRAY, or
// inside one), a subscript (right after ')' or ']') or an empty "[]" as a
// bracket, not as a name; with `backslash`, a backslash also escapes the
// next character in a plain text (standard_conforming_strings off).
struct Reading {
  bool server = false;
  bool backslash = false;
};

Reading ReadingOf(Dialect dialect);

bool IsWordStart(char c);
bool IsWordChar(char c);
bool IsComment(const Token& t);
// A token as a text rebuilt from tokens holds it: a comment read whole is one
// blank.
std::string_view Written(const Token& t);

// The readings of comments and quotes that the tokens and the statement
// count share. Each starts at the character that opens what it reads and
// moves `i` past it, to the end of the text where it is left open; those
// that return a bool say whether it was left open.
void SkipLineComment(std::string_view s, size_t& i, bool server);
bool SkipBlockComment(std::string_view s, size_t& i, bool server);
bool SkipQuoted(std::string_view s, size_t& i, char q, bool escapes);
// The length of the server's dollar quote tag at `i`, 0 where none opens.
size_t DollarTagAt(std::string_view s, size_t i, size_t* scanned = nullptr);
bool SkipDollarQuoted(std::string_view s, size_t& i, size_t tag);

// Splits `s` into tokens as `reading` reads it; with `significant` set,
// stops once that many tokens other than blanks and "(" have been read.
std::vector<Token> Tokenize(std::string_view s, size_t significant = SIZE_MAX, Reading reading = {});

std::string Upper(std::string_view s);
// 'it''s' -> it's
std::string StringContent(std::string_view quoted);
bool IsPlainIdentifier(std::string_view s);
// Words that a backend reads as part of its grammar, not as a name.
bool IsKeyword(std::string_view word);
bool IsPunct(const Token& t, std::string_view text);
bool IsWord(const Token& t, std::string_view upper);
// A comparison's operator.
bool Compares(const Token& t);

}  // namespace narvos::db::internal::tokens
