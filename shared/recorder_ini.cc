/*
 * Holds the tables that describe Narvosrec.ini and thin wrappers over the INI layer. kAllKeys
 * lists SiteKey in enum order, and kKeyInfo gives each key's written name and fixed value at the
 * same index. The two save orders are built from them in constant evaluation. RecorderIni forwards
 * reads and writes to ini::IniFile, checking texts for line breaks before anything reaches the
 * file. The free functions convert between stored texts and schedule numbers, day masks, intervals
 * and the Ora text.
 */
#include "shared/recorder_ini.h"

#include <cmath>
#include <limits>

#include "platform/paths.h"

namespace narvos::recini {
namespace fs = std::filesystem;

namespace {

// Must list every SiteKey in enum order: FindSiteKey and MakeSaveOrder walk it.
constexpr std::array<SiteKey, kSiteKeyCount> kAllKeys = {
    SiteKey::kSitoAbilitato, SiteKey::kSTimeRead,     SiteKey::kSTimeWrite,
    SiteKey::kMTimeRead,     SiteKey::kMTimeWrite,    SiteKey::kFlagCRLF,
    SiteKey::kDispositivo,   SiteKey::kModem,         SiteKey::kHandshake,
    SiteKey::kXon,           SiteKey::kXoff,          SiteKey::kBaud,
    SiteKey::kBitDati,       SiteKey::kParita,        SiteKey::kStop,
    SiteKey::kRicorrenza,    SiteKey::kOgni,          SiteKey::kOra,
    SiteKey::kAggData,       SiteKey::kAggOra,        SiteKey::kEliminaNull,
    SiteKey::kCorreggiCR,    SiteKey::kDati,          SiteKey::kDati2,
    SiteKey::kStorico,       SiteKey::kModello,       SiteKey::kStringaModem,
    SiteKey::kStringaReset,  SiteKey::kNumeroTel,     SiteKey::kImportazione,
    SiteKey::kFileTimeout,   SiteKey::kSpazioTimeout, SiteKey::kTimeoutFineImp,
    SiteKey::kCharToDel,
};

struct KeyInfo {
  std::string_view name;
  // A value written the same for every site; empty when the site supplies it.
  std::string_view fixed;  // empty: the site's own value
};

// Indexed by SiteKey.
constexpr std::array<KeyInfo, kSiteKeyCount> kKeyInfo = {{
    {"SitoAbilitato", ""}, {"STimeRead", "20"},   {"STimeWrite", "20"},
    {"MTimeRead", "60"},   {"MTimeWrite", "60"},  {"FlagCRLF", "0"},
    {"Dispositivo", ""},   {"MODEM", ""},         {"Handshake", ""},
    {"Xon", ""},           {"Xoff", ""},          {"Baud", ""},
    {"BitDati", ""},       {"Parita", ""},        {"Stop", ""},
    {"Ricorrenza", ""},    {"Ogni", ""},          {"Ora", ""},
    {"AggData", ""},       {"AggOra", ""},        {"EliminaNull", ""},
    {"CorreggiCR", ""},    {"Dati", ""},          {"Dati2", ""},
    {"Storico", ""},       {"Modello", ""},       {"StringaModem", ""},
    {"StringaReset", ""},  {"NumeroTel", ""},     {"Importazione", ""},
    {"FileTimeout", ""},   {"SpazioTimeout", ""}, {"TimeoutFineImp", "15"},
    {"CharToDel", "00"},
}};

// One step per key, plus the Siti entry and the General Log step: 34 + 2 = 36.
constexpr std::size_t kSaveSteps = kSiteKeyCount + 2;
using SaveOrder = std::array<SaveStep, kSaveSteps>;

// The save order: the Siti entry, the keys in table order with General Log
// after Storico, and the schedule keys in the order of the kind.
constexpr SaveOrder MakeSaveOrder(bool continuous) {
  // Built in constant evaluation, so writing a step past the 36 slots stops compilation. For a
  // continuous site the Ogni and Ora slots trade keys, giving Ricorrenza, Ora, Ogni.
  SaveOrder order{};
  std::size_t n = 0;
  order[n++] = {SectionKind::kSiti};
  for (SiteKey key : kAllKeys) {
    SiteKey written = key;
    if (continuous && key == SiteKey::kOgni) written = SiteKey::kOra;
    if (continuous && key == SiteKey::kOra) written = SiteKey::kOgni;
    order[n++] = {SectionKind::kSite, written};
    if (key == SiteKey::kStorico) order[n++] = {SectionKind::kGeneral};
  }
  return order;
}

constexpr SaveOrder kContinuousOrder = MakeSaveOrder(true);
constexpr SaveOrder kOtherOrder = MakeSaveOrder(false);

template <typename E, std::size_t N>
std::optional<E> ParseCode(const std::array<std::string_view, N>& codes, std::string_view value) {
  for (std::size_t i = 0; i < N; ++i) {
    // The index of the first code matching without regard to case becomes the enum value, so each
    // table's order must follow its enum.
    if (EqualsNoCase(codes[i], value)) return static_cast<E>(i);
  }
  return std::nullopt;
}

bool HoldsLineBreak(std::string_view text) {
  // The view is built with length 3 so the NUL is searched too; a plain literal would end before
  // it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool Refuse(std::error_code* ec) {
  // The error code is set only when the caller passed one, and false is returned so callers can
  // return the result directly.
  if (ec) *ec = std::make_error_code(std::errc::invalid_argument);
  return false;
}

// A number rounded half to even, or nullopt outside [lo, hi].
std::optional<int64_t> RoundedIn(double value, int64_t lo, int64_t hi) {
  // NaN and infinities are rejected before rounding. Bounds are checked after rounding, so 32767.5
  // rounds to 32768 and falls outside int16.
  if (!std::isfinite(value)) return std::nullopt;
  const double r = RoundHalfEven(value);
  if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) return std::nullopt;
  return static_cast<int64_t>(r);
}

std::optional<int32_t> Seconds(double seconds) {
  const auto r =
      RoundedIn(seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!r) return std::nullopt;
  return static_cast<int32_t>(*r);
}

}  // namespace

// ------------------------------------------------------------ file and folders

std::vector<fs::path> RecorderFolders(const fs::path& program_folder) {
  std::vector<fs::path> out;
  for (const paths::DirEntry& e :
       paths::ListMatching(program_folder, std::string(kFolderPrefix) + "*")) {
    // Keeps only directories among the names that begin with the prefix.
    if (e.is_directory) out.push_back(program_folder / e.name);
  }
  return out;
}

fs::path FileIn(const fs::path& folder) { return folder / std::string(kFileName); }

// ------------------------------------------------------------ sections and keys

SectionKind KindOfSection(std::string_view section) {
  // General is tested before Siti. Every other name, the empty one included, is a site's section.
  if (EqualsNoCase(section, kGeneral)) return SectionKind::kGeneral;
  if (EqualsNoCase(section, kSiti)) return SectionKind::kSiti;
  return SectionKind::kSite;
}

std::span<const SiteKey, kSiteKeyCount> AllSiteKeys() { return kAllKeys; }

std::string_view KeyName(SiteKey key) { return kKeyInfo[static_cast<std::size_t>(key)].name; }

std::optional<SiteKey> FindSiteKey(std::string_view name) {
  for (SiteKey key : kAllKeys) {
    // The first of the 34 names that matches without regard to case wins: "modem" finds kModem.
    if (EqualsNoCase(KeyName(key), name)) return key;
  }
  return std::nullopt;
}

std::optional<std::string_view> FixedValue(SiteKey key) {
  const std::string_view fixed = kKeyInfo[static_cast<std::size_t>(key)].fixed;
  if (fixed.empty()) return std::nullopt;
  return fixed;
}

std::string_view SaveStep::KeyIn(std::string_view site_code) const {
  // kGeneral always gives Log whatever `key` holds; only kSite uses `key`.
  switch (section) {
    case SectionKind::kSiti:
      return site_code;
    case SectionKind::kGeneral:
      return kLog;
    case SectionKind::kSite:
      break;
  }
  return KeyName(key);
}

std::span<const SaveStep> SiteSaveOrder(bool continuous) {
  return continuous ? std::span<const SaveStep>(kContinuousOrder)
                    : std::span<const SaveStep>(kOtherOrder);
}

// ------------------------------------------------------------ code tables

std::string_view Code(Device device) { return kDeviceCodes[static_cast<std::size_t>(device)]; }
std::string_view Code(Handshake handshake) {
  return kHandshakeCodes[static_cast<std::size_t>(handshake)];
}
std::string_view Code(Parity parity) { return kParityCodes[static_cast<std::size_t>(parity)]; }

std::optional<Device> ParseDevice(std::string_view value) {
  return ParseCode<Device>(kDeviceCodes, value);
}
std::optional<Handshake> ParseHandshake(std::string_view value) {
  return ParseCode<Handshake>(kHandshakeCodes, value);
}
std::optional<Parity> ParseParity(std::string_view value) {
  return ParseCode<Parity>(kParityCodes, value);
}

// ------------------------------------------------------------ reading and writing

RecorderIni::RecorderIni(fs::path file) : ini_(std::move(file)) {}

RecorderIni RecorderIni::InFolder(const fs::path& folder) { return RecorderIni(FileIn(folder)); }

std::optional<std::string> RecorderIni::Read(std::string_view section, std::string_view key,
                                             std::size_t buffer) const {
  // A missing file, section or key gives nullopt. A buffer of 0 keeps presence with no text;
  // otherwise at most buffer - 1 characters come back, 99 for kSiteBuffer.
  std::optional<std::string> value = ini_.Find(section, key);
  if (!value) return std::nullopt;
  if (buffer == 0) return std::string();
  return Utf8Left(*value, buffer - 1);
}

std::optional<std::string> RecorderIni::ReadSite(std::string_view site_code, SiteKey key,
                                                 std::size_t buffer) const {
  return Read(site_code, KeyName(key), buffer);
}

std::optional<std::string> RecorderIni::ReadLog(std::size_t buffer) const {
  return Read(kGeneral, kLog, buffer);
}

std::vector<std::string> RecorderIni::Keys(std::string_view section, std::size_t buffer) const {
  // With no limit the INI layer lists the names whole. Otherwise the profile-string read gives a
  // NUL-separated list and its count.
  if (buffer == ini::kNoLimit) return ini_.Keys(section);
  std::string list;
  const std::size_t n = ini::GetProfileString(section, std::nullopt, "", &list, buffer, path());
  // The first n characters hold each whole name followed by its NUL; what
  // follows the last NUL is a name the buffer cut.
  const std::string kept = Utf8Left(list, n);
  std::vector<std::string> out;
  std::size_t from = 0;
  // Each NUL closes one name, taken from after the previous NUL. For "AB", NUL, "CD", NUL, "E"
  // this gives AB and CD, and the trailing E is dropped.
  for (std::size_t nul = kept.find('\0'); nul != std::string::npos;
       from = nul + 1, nul = kept.find('\0', from)) {
    out.push_back(kept.substr(from, nul - from));
  }
  return out;
}

std::vector<std::string> RecorderIni::SiteCodes(std::size_t buffer) const {
  return Keys(kSiti, buffer);
}

bool RecorderIni::Write(std::string_view section, std::string_view key, std::string_view value,
                        std::error_code* ec) const {
  // All three texts are checked before writing, so a refusal leaves the file untouched.
  if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value)) return Refuse(ec);
  return ini_.Write(section, key, value, ec);
}

bool RecorderIni::WriteSite(std::string_view site_code, SiteKey key, std::string_view value,
                            std::error_code* ec) const {
  return Write(site_code, KeyName(key), value, ec);
}

bool RecorderIni::DeleteKey(std::string_view section, std::string_view key,
                            std::error_code* ec) const {
  if (HoldsLineBreak(section) || HoldsLineBreak(key)) return Refuse(ec);
  return ini_.DeleteKey(section, key, ec);
}

bool RecorderIni::DeleteSection(std::string_view section, std::error_code* ec) const {
  if (HoldsLineBreak(section)) return Refuse(ec);
  return ini_.DeleteSection(section, ec);
}

bool RecorderIni::Apply(std::span<const ini::Change> changes, std::error_code* ec,
                        fs::path* concerns, std::optional<paths::FileIdentity> only_into) const {
  // Set before the checks, so a refused batch still names the file; the INI layer may later point
  // it at the folder.
  if (concerns) *concerns = path();
  for (const ini::Change& c : changes) {
    // One change with a line break refuses the whole batch; an absent key or value is not checked.
    if (HoldsLineBreak(c.section) || (c.key && HoldsLineBreak(*c.key)) ||
        (c.value && HoldsLineBreak(*c.value))) {
      return Refuse(ec);
    }
  }
  return ini_.Apply(changes, ec, concerns, only_into);
}

// ------------------------------------------------------------ value forms

std::string NumberText(int64_t number) {
  std::string text = std::to_string(number);
  // Zero counts as non-negative: 0 gives " 0", and -3 gives "-3".
  if (number >= 0) text.insert(text.begin(), ' ');
  return text;
}

double LeadingNumber(std::string_view text) { return Val(text); }

std::optional<int16_t> LeadingInt16(std::string_view text) {
  // " 17.5" rounds half to even to 18; "40000" is outside int16 and gives nullopt.
  const auto r = RoundedIn(Val(text), std::numeric_limits<int16_t>::min(),
                           std::numeric_limits<int16_t>::max());
  if (!r) return std::nullopt;
  return static_cast<int16_t>(*r);
}

std::optional<int32_t> LeadingInt32(std::string_view text) { return Seconds(Val(text)); }

std::optional<Schedule> ScheduleOf(int32_t ricorrenza) {
  if (ricorrenza == 0) return Schedule::kContinuous;
  if (ricorrenza == -1) return Schedule::kHourly;
  if (ricorrenza == -2) return Schedule::kDaily;
  if (ricorrenza >= 1) return Schedule::kWeekly;
  return std::nullopt;
}

// Monday (0) gives 2, Saturday (5) gives 64, and Sunday (6) gives 1.
int32_t DayBit(int day) { return day == 6 ? 1 : 2 << day; }

int32_t MaskOfDays(const WeekDays& days) {
  int32_t mask = 0;
  for (int day = 0; day < kDaysInWeek; ++day) {
    // The bits are distinct, so adding equals or-ing: Monday, Wednesday and Friday give 2 + 8 + 32
    // = 42.
    if (days[static_cast<std::size_t>(day)]) mask += DayBit(day);
  }
  return mask;
}

WeekDays DaysOfMask(int32_t mask) {
  WeekDays days{};
  for (int day = 0; day < kDaysInWeek; ++day) {
    // Only the seven day bits are tested; all other bits are dropped.
    days[static_cast<std::size_t>(day)] = (mask & DayBit(day)) != 0;
  }
  return days;
}

std::string RicorrenzaText(Schedule kind, int32_t weekly_mask) {
  switch (kind) {
    case Schedule::kContinuous:
      return "0";
    case Schedule::kHourly:
      return "-1";
    case Schedule::kDaily:
      return "-2";
    case Schedule::kWeekly:
      break;
  }
  // A weekly mask of 0 is written " 0", the number ScheduleOf takes for a continuous site.
  return NumberText(weekly_mask);
}

std::optional<int32_t> OgniHourly(int32_t hours, int32_t minutes) {
  // Summed in double so a large hour count reaches the range check instead of overflowing int32: 1
  // h 30 min gives 5400.
  return Seconds(static_cast<double>(hours) * 3600 + static_cast<double>(minutes) * 60);
}

// 1.5 days gives 129600 seconds. The product is rounded half to even before the 32-bit check.
std::optional<int32_t> OgniDays(double days) { return Seconds(days * kSecondsPerDay); }

std::optional<int32_t> OgniWeeks(double weeks) { return Seconds(weeks * kSecondsPerDay * 7); }

std::string OgniText(Schedule kind, int32_t seconds) {
  if (kind == Schedule::kContinuous) return "1";
  return NumberText(seconds);
}

HoursMinutes IntervalHours(int32_t seconds) {
  HoursMinutes hm;
  // Integer division truncates toward zero. 5430 s gives 1 hour and 30.5 minutes, rounded to 31;
  // -5430 s gives -1 and -31.
  hm.hours = seconds / 3600;
  const double minutes = (seconds - 3600.0 * hm.hours) / 60.0;
  hm.minutes =
      static_cast<int32_t>(minutes < 0 ? -std::floor(-minutes + 0.5) : std::floor(minutes + 0.5));
  return hm;
}

// Whole days, truncated: 129600 s gives 1.
int32_t IntervalDays(int32_t seconds) { return seconds / 86400; }

// 1209600 s gives 2 weeks; 1209599 s gives 1.
int32_t IntervalWeeks(int32_t seconds) { return seconds / 86400 / 7; }

std::string OraText(Schedule kind, std::string_view start_time, Date date, bool marker) {
  std::string text =
      kind == Schedule::kContinuous ? std::string(kContinuousTime) : std::string(start_time) + " ";
  text += FormatDateIt(date);
  if (marker) text += kOraMarker;
  return text;
}

OraValue SplitOra(std::string_view stored) {
  OraValue ora;
  // Only one trailing lower-case 'p' is removed. "P" stays in the text, and the empty text has no
  // marker.
  ora.marker = !stored.empty() && stored.back() == kOraMarker;
  if (ora.marker) stored.remove_suffix(1);
  ora.text = std::string(stored);
  return ora;
}

std::optional<HoursMinutes> StartTimeOfOra(std::string_view text) {
  std::optional<Date> when = ParseDateTime(text);
  if (!when) {
    // "07:05 13/12/2026": a time followed by a date, which the date reader
    // does not take in that order. The time counts when the rest is a date.
    const std::string_view t = Trim(text);
    const std::size_t blank = t.find_first_of(" \t");
    const std::optional<Date> time = ParseDateTime(t.substr(0, blank));
    // The first piece must be a time with no day part, a value from 0 up to but not including 1.
    if (!time || time->value < 0 || time->value >= 1) return std::nullopt;
    if (blank != std::string_view::npos) {
      const std::optional<Date> date = ParseDateTime(t.substr(blank));
      // Any rest must be a date with no time part and a value of at least 1. With no blank, the
      // time alone counts.
      if (!date || DatePart(*date) != *date || date->value < 1) return std::nullopt;
    }
    when = time;
  }
  // Seconds are dropped; only the hour and minute come back.
  const CivilDateTime c = ToCivil(*when);
  return HoursMinutes{c.hour, c.minute};
}

}  // namespace narvos::recini
