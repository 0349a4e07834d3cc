/*
 * Looks up texts for one section in the INI language file. CercaTesto finds the file through the
 * environment while the path or the section is still empty. It ends the program if the file is
 * required but absent. Otherwise it reads the value fresh from the file on every call, turns each
 * escaped backslash-n pair into a line feed, and can fall back to a fixed default text.
 */
#include "dbtools/sqlsetup/refinder.h"

#include "platform/ini.h"
#include "platform/paths.h"

namespace narvos::sqlsetup {

namespace {

constexpr std::size_t kBufferSize = 2048;

std::string MakeLineBreaks(std::string text) {
  std::size_t p = 0;
  while ((p = text.find("\\n", p)) != std::string::npos) {
    text.replace(p, 2, "\n");
    // Skipping past the inserted line feed lets the search go on after it, so "a\\n\\nb" gives
    // "a", two line feeds, then "b".
    ++p;
  }
  return text;
}

std::string MissingFileText(const std::filesystem::path& file) {
  return "Could not load necessary " + file.string() +
         " component, necessary for the software. The application will be closed.";
}

}  // namespace

CRefinder::CRefinder(const Environment& env, std::string sezione)
    : env_(env), m_sSezione(std::move(sezione)) {}

std::string CRefinder::TestoPredefinito(std::string_view) { return "Default Not Found!"; }

void CRefinder::ImpostaFileRisorse() {
  m_sFileLingua = paths::ResolvePathNoCase(env_.language_file);
}

std::string CRefinder::CercaTesto(std::string_view key, bool bUsaPredefinito) {
  std::string result;
  if (m_sFileLingua.empty() || m_sSezione.empty()) ImpostaFileRisorse();
  if (!m_sFileLingua.empty() && m_bFileObbligatorio) {
    std::error_code ec;
    if (!std::filesystem::exists(m_sFileLingua, ec)) {
      env_.boxes->Show({MissingFileText(m_sFileLingua), "Error", BoxIcon::kExclamation,
                        BoxButtons::kOk, /*owned=*/false});
      env_.exit(1);
      // The throw stops the lookup even when env_.exit returns, as it does under the test fixture.
      throw ProgramEnded{1};
    }
  }
  if (!m_sFileLingua.empty() && !m_sSezione.empty()) {
    result = MakeLineBreaks(ini::IniFile(m_sFileLingua).Read(m_sSezione, key, "", kBufferSize));
  }
  // An empty stored value counts as missing, so a key written as "Vuota=" also gives the default.
  if (result.empty() && bUsaPredefinito) result = TestoPredefinito(key);
  return result;
}

}  // namespace narvos::sqlsetup
