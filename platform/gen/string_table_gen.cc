// Build-time generator of a deliverable's string table: reads the table's
// source file and writes a .cc defining the table and a header declaring its
// accessor (see platform/string_table.h).
//
//   narvos_strtab_gen <target> <source.txt> <out.cc> <out.h>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/string_table.h"

namespace {

std::string AccessorName(const std::string& target) {
  std::string out;
  bool upper = true;
  for (char c : target) {
    if (c == '_' || c == '-' || c == '.') {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    upper = false;
    out.push_back(c);
  }
  return out + "StringTable";
}

// A C++ string literal; octal escapes (at most three digits) cannot swallow
// the characters that follow them.
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

bool WriteIfChanged(const std::string& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str() == content) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: narvos_strtab_gen <target> <source.txt> <out.cc> <out.h>\n";
    return 2;
  }
  const std::string target = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << argv[2] << ": cannot be read\n";
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<narvos::strings::ParsedEntry> entries;
  std::string error;
  if (!narvos::strings::ParseTableSource(ss.str(), &entries, &error)) {
    std::cerr << argv[2] << ": " << error << "\n";
    return 1;
  }
  const std::string fn = AccessorName(target);

  std::ostringstream h;
  h << "// Generated from " << argv[2] << "; do not edit.\n"
    << "#pragma once\n\n#include \"platform/string_table.h\"\n\n"
    << "namespace narvos::strings {\n"
    << "// The string table of " << target << ".\n"
    << "const Table& " << fn << "();\n"
    << "}  // namespace narvos::strings\n";

  std::ostringstream cc;
  cc << "// Generated from " << argv[2] << "; do not edit.\n"
     << "#include \"platform/string_table.h\"\n\n"
     << "namespace narvos::strings {\n"
     << "namespace {\n"
     << "using namespace std::string_view_literals;\n";
  if (entries.empty()) {
    cc << "constexpr const Entry* kEntries = nullptr;\n";
  } else {
    cc << "constexpr Entry kEntries[] = {\n";
    for (const auto& e : entries) {
      cc << "    {" << e.id << ", " << Literal(e.text) << "sv},\n";
    }
    cc << "};\n";
  }
  cc << "}  // namespace\n\n"
     << "const Table& " << fn << "() {\n"
     << "  static const Table table(\"" << target << "\", kEntries, " << entries.size() << ");\n"
     << "  return table;\n"
     << "}\n"
     << "}  // namespace narvos::strings\n";

  if (!WriteIfChanged(argv[3], cc.str()) || !WriteIfChanged(argv[4], h.str())) {
    std::cerr << "cannot write the generated files\n";
    return 1;
  }
  return 0;
}
