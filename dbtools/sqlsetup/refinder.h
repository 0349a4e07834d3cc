// CRefinder: the reader of sqlsetup's language file, one object per section,
// created where a text is needed. Every lookup opens and reads the file
// anew. The file has INI syntax (read through the profile-string layer with
// a buffer of 2048 characters); in every value the two characters backslash
// and "n" become a line feed.
//
// A missing language file ends the program at its first lookup: a message
// box without owner ("Could not load necessary <path> component, …",
// caption "Error"), then exit status 1.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dbtools/sqlsetup/environment.h"

namespace narvos::sqlsetup {

// Sections and keys the program reads outside the languages' own sections.
inline constexpr std::string_view kSezioneLingue = "Languages";
inline constexpr std::string_view kSezioneLinguaPredefinita = "DefaultLanguage";
inline constexpr std::string_view kSezioneLog = "LOG";

class CRefinder {
 public:
  CRefinder(const Environment& env, std::string sezione);
  virtual ~CRefinder() = default;
  CRefinder(const CRefinder&) = delete;
  CRefinder& operator=(const CRefinder&) = delete;

  // The key's value in the object's section with its line breaks made; when
  // that is empty and `bUsaPredefinito` is set, TestoPredefinito. Captions
  // and messages pass true; settings, list entries and SQL texts false.
  std::string CercaTesto(std::string_view key, bool bUsaPredefinito);
  // CercaTesto without the default.
  std::string LeggiTesto(std::string_view key) { return CercaTesto(key, false); }
  // "Default Not Found!", whatever the key.
  static std::string TestoPredefinito(std::string_view key);
  // Finds the language file (m_sFileLingua).
  void ImpostaFileRisorse();

  const std::string& sezione() const { return m_sSezione; }
  void ImpostaSezione(std::string sezione) { m_sSezione = std::move(sezione); }

 private:
  const Environment& env_;
  bool m_bFileObbligatorio = true;
  std::string m_sSezione;
  std::filesystem::path m_sFileLingua;
};

}  // namespace narvos::sqlsetup
