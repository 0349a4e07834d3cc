// A recursive-descent reader of one SELECT in Jet's SQL (with what each
// backend adds to it that a selection may use there) into a tree: one
// function per grammar rule. Whatever the grammar does not cover is
// refused with the rule and the place; nesting deeper than kMaxDepth is
// refused before the reader's own stack could suffer from it.
#pragma once

#include <memory>

#include "platform/db/jet/jet_lexer.h"
#include "platform/db/jet/jet_source.h"
#include "platform/db/jet/jet_tree.h"

namespace narvos::db::jet {

// The deepest nesting of expressions and queries read (as deep as the
// translation of the system's SQL reads parentheses).
inline constexpr int kMaxDepth = internal::kMaxNesting;
// The tallest tree of an expression (a chain of operators is as tall as it
// is long): within what both backends parse once written.
inline constexpr int kMaxHeight = 400;

// Reads the one statement of `source`: a query (SELECT, or WITH … SELECT),
// optionally ended by ';'. Throws Refused.
std::unique_ptr<Query> ParseStatement(const Source& source, Dialect dialect);

}  // namespace narvos::db::jet
