/*
 * Turns byte offsets in a selection's text into the stretch of a setting that holds them and into
 * the Italian place a refusal names. PlaceAt underlies LimitAt and Describe, and Refuse throws
 * with Describe's wording appended to the cause.
 */
#include "platform/db/jet/jet_source.h"

#include "platform/db/values.h"

namespace narvos::db::jet {

const Place* Source::PlaceAt(size_t offset) const {
  for (const Place& p : places_) {
    if (offset >= p.begin && offset < p.end) return &p;
  }
  return nullptr;
}

size_t Source::LimitAt(size_t offset) const {
  const Place* p = PlaceAt(offset);
  return p != nullptr ? p->end : text_.size();
}

std::string Source::Describe(size_t offset) const {
  if (offset > text_.size()) offset = text_.size();
  if (places_.empty()) {
    if (offset >= text_.size()) return "alla fine del testo";
    // Characters are counted, not bytes: in "àbc" the byte offset 3 falls on 'c', the two
    // characters before it give "al carattere 3".
    return "al carattere " + std::to_string(Utf8Length(text_.substr(0, offset)) + 1) + " del testo";
  }
  if (const Place* p = PlaceAt(offset)) {
    return "in " + p->name + ", al carattere " +
           std::to_string(Utf8Length(text_.substr(p->begin, offset - p->begin)) + 1);
  }
  // The program's own text: what was missing belongs to the setting before.
  const Place* before = nullptr;
  // The stretch ending latest at or before the offset wins; an offset before every stretch falls
  // to the start of the selection.
  for (const Place& p : places_) {
    if (p.end <= offset && (before == nullptr || p.end > before->end)) before = &p;
  }
  if (before != nullptr) return "alla fine di " + before->name;
  return "all'inizio della selezione";
}

void Source::Refuse(const std::string& cause, size_t offset) const {
  throw Refused(cause + " " + Describe(offset));
}

}  // namespace narvos::db::jet
