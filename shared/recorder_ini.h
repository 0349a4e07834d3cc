// The recorder settings file `Narvosrec.ini`: one file in each recorder folder
// (a `NarvosRec*` folder beneath the program folder), read by the suite's
// recorder, edited by `recordercfg`, read and written by `wizardcfg` for its
// local recorder, collected by `diaginfo`.
//
// What lives here is what the three programs share about the file: its name,
// the recorder folders, its sections and keys, the order in which a site is
// written, the code tables of the device, handshake and parity keys, reads
// that tell a missing key from an empty one with the buffer cuts the programs
// read with, and the text forms of the values. Each program keeps its own
// readers and writers of the dialog values on top of this.
//
// The file goes through the INI layer (platform/ini.h): CP1252 on disk, every
// line not written kept as it was, sections and keys found without regard to
// case, a missing file reads as empty and the first write creates it.
//
// Sections:
//   [General]  `Com` (the recorder's serial port, COMn) and `Log` (the
//              recorder's log file).
//   [Siti]     one key per site: key = the site's code, value = its name.
//   [<code>]   one section per site, named by its code, with the 34 keys of
//              SiteKey.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ini.h"
#include "platform/db/values.h"

namespace narvos::recini {

// ------------------------------------------------------------ file and folders

inline constexpr std::string_view kFileName = "Narvosrec.ini";
// Recorder folders are the program folder's sub-folders whose names begin
// with this text, in any case.
inline constexpr std::string_view kFolderPrefix = "NarvosRec";

// The recorder folders beneath `program_folder`, sorted by name without
// regard to case. Plain files of such a name are left out: they hold no
// settings file. An unreadable or missing program folder gives none.
std::vector<std::filesystem::path> RecorderFolders(const std::filesystem::path& program_folder);

// `folder`/Narvosrec.ini. The INI layer resolves the name without regard to
// case when the file is read or written, so "NARVOSREC.INI" on disk is found.
std::filesystem::path FileIn(const std::filesystem::path& folder);

// ------------------------------------------------------------ sections and keys

inline constexpr std::string_view kGeneral = "General";
inline constexpr std::string_view kSiti = "Siti";
inline constexpr std::string_view kCom = "Com";  // in General
inline constexpr std::string_view kLog = "Log";  // in General

enum class SectionKind : uint8_t {
  kGeneral,  // the recorder's own keys
  kSiti,     // the list of sites
  kSite,     // any other name: a site's own section, named by its code
};
// The kind of a section name, compared without regard to case.
SectionKind KindOfSection(std::string_view section);

// The keys of a site's section, in the order of their table (what a save
// writes, but for the schedule keys, whose order depends on the kind).
enum class SiteKey : uint8_t {
  kSitoAbilitato,
  kSTimeRead,
  kSTimeWrite,
  kMTimeRead,
  kMTimeWrite,
  kFlagCRLF,
  kDispositivo,
  kModem,
  kHandshake,
  kXon,
  kXoff,
  kBaud,
  kBitDati,
  kParita,
  kStop,
  kRicorrenza,
  kOgni,
  kOra,
  kAggData,
  kAggOra,
  kEliminaNull,
  kCorreggiCR,
  kDati,
  kDati2,
  kStorico,
  kModello,
  kStringaModem,
  kStringaReset,
  kNumeroTel,
  kImportazione,
  kFileTimeout,
  kSpazioTimeout,
  kTimeoutFineImp,
  kCharToDel,
};
inline constexpr std::size_t kSiteKeyCount = 34;

// Every key in table order.
std::span<const SiteKey, kSiteKeyCount> AllSiteKeys();
// The key's name as written ("SitoAbilitato", "MODEM", ...).
std::string_view KeyName(SiteKey key);
// The key of a name, compared without regard to case; nullopt for a name that
// is not a site key.
std::optional<SiteKey> FindSiteKey(std::string_view name);
// The value of a key that is always written the same ("20", "20", "60", "60",
// "0", "15", "00" for STimeRead .. FlagCRLF, TimeoutFineImp, CharToDel); these
// keys are written for the recorder and read by nobody here. nullopt for the
// keys whose value is the site's.
std::optional<std::string_view> FixedValue(SiteKey key);

// One write of a site's save.
struct SaveStep {
  SectionKind section;                    // kSiti: the site's entry, whose key is the site's code
                                          // kSite: `key` in the site's section
                                          // kGeneral: `Log` (`key` is kLog)
  SiteKey key = SiteKey::kSitoAbilitato;  // meaningful for kSite only

  // The key name written: the site code for kSiti, the key's name otherwise.
  std::string_view KeyIn(std::string_view site_code) const;
};
// The order in which `recordercfg` writes a site: the `Siti` entry, then the
// 34 keys of the site's section in table order, but for the schedule, written
// Ricorrenza, Ora, Ogni for a continuous site and Ricorrenza, Ogni, Ora for the
// other kinds; General `Log` goes between Storico and Modello. 36 steps.
std::span<const SaveStep> SiteSaveOrder(bool continuous);

// ------------------------------------------------------------ code tables

// The codes of the device, handshake and parity keys. The enumerator's value is
// the row of its table, the entry's position in the programs' lists; the texts
// those lists show belong to each program.
enum class Device : uint8_t { kCom, kBuff, kHdn11, kHdn20, kHdn30, kHdn40 };
enum class Handshake : uint8_t { kNone, kXon, kHdw };
enum class Parity : uint8_t { kNone, kEven, kOdd };

inline constexpr std::array<std::string_view, 6> kDeviceCodes = {"COM",   "BUFF",  "HDN11",
                                                                 "HDN20", "HDN30", "HDN40"};
inline constexpr std::array<std::string_view, 3> kHandshakeCodes = {"NONE", "XON", "HDW"};
inline constexpr std::array<std::string_view, 3> kParityCodes = {"N", "E", "O"};

std::string_view Code(Device device);
std::string_view Code(Handshake handshake);
std::string_view Code(Parity parity);
// The row whose code equals `value` without regard to case ("hdn40" is
// HDN40); nullopt for an unknown code, which the programs treat as a missing
// key. No blanks are trimmed: the INI layer already trims stored values.
std::optional<Device> ParseDevice(std::string_view value);
std::optional<Handshake> ParseHandshake(std::string_view value);
std::optional<Parity> ParseParity(std::string_view value);

// ------------------------------------------------------------ reading and writing

// Buffer sizes the programs read with, in characters. A value comes back with
// at most size - 1 characters; ini::kNoLimit reads it whole.
inline constexpr std::size_t kSiteBuffer = 100;  // a site's keys and General Log
inline constexpr std::size_t kListBuffer = 500;  // the site list

// One settings file. Every call reads or writes the file afresh (nothing is
// cached), through one profile-string call of the INI layer.
class RecorderIni {
 public:
  explicit RecorderIni(std::filesystem::path file);
  // The settings file of a recorder folder.
  static RecorderIni InFolder(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return ini_.path(); }

  // The value of `key` in `section`, cut to `buffer` - 1 characters; nullopt
  // when the file, the section or the key is missing (a key line without '='
  // counts as missing). A key stored with nothing after '=' is present and
  // gives the empty text. This is the programs' sentinel read without a
  // sentinel text that a stored value could ever equal.
  std::optional<std::string> Read(std::string_view section, std::string_view key,
                                  std::size_t buffer) const;
  // A key of a site's section, and General Log, read as the site dialog reads
  // them.
  std::optional<std::string> ReadSite(std::string_view site_code, SiteKey key,
                                      std::size_t buffer = kSiteBuffer) const;
  std::optional<std::string> ReadLog(std::size_t buffer = kSiteBuffer) const;

  // The key names of `section` read into a buffer of `buffer` characters, in
  // file order: only the names that fit whole with their separating NUL are
  // given (a name cut by the buffer and every name after it are not). A
  // missing file or section, or one without keys, gives none.
  std::vector<std::string> Keys(std::string_view section, std::size_t buffer) const;
  // The codes of the sites: the keys of `Siti`, as the site list reads them.
  std::vector<std::string> SiteCodes(std::size_t buffer = kListBuffer) const;

  // Sets, deletes a key, deletes a section (every section of that name with its
  // lines). True on success; `ec` receives the cause of a failure, and then
  // the file is as it was. A section, key or value holding CR, LF or NUL is
  // refused (std::errc::invalid_argument) and nothing is written: it would add
  // lines to the file.
  bool Write(std::string_view section, std::string_view key, std::string_view value,
             std::error_code* ec = nullptr) const;
  bool WriteSite(std::string_view site_code, SiteKey key, std::string_view value,
                 std::error_code* ec = nullptr) const;
  bool DeleteKey(std::string_view section, std::string_view key,
                 std::error_code* ec = nullptr) const;
  bool DeleteSection(std::string_view section, std::error_code* ec = nullptr) const;
  // Several changes in one replacement of the file (ini::WriteProfileStrings):
  // a save or a removal is seen whole or not at all. A change holding CR, LF
  // or NUL refuses the whole batch (std::errc::invalid_argument) and nothing
  // is written; so does a file its owner may not write
  // (std::errc::permission_denied). `concerns` receives what a failure
  // concerns: the file, or its folder when the replacement could not be
  // created beside it. With `only_into` (Identity() when the file was read)
  // the batch goes into that file only: one gone or replaced since is
  // refused, and a missing file is not created (ini::WriteOptions::only_into).
  bool Apply(std::span<const ini::Change> changes, std::error_code* ec = nullptr,
             std::filesystem::path* concerns = nullptr,
             std::optional<paths::FileIdentity> only_into = std::nullopt) const;
  // The file the name leads to now, by its identity; nullopt, and `ec` set,
  // when none.
  std::optional<paths::FileIdentity> Identity(std::error_code* ec = nullptr) const {
    return ini_.Identity(ec);
  }

 private:
  ini::IniFile ini_;
};

// ------------------------------------------------------------ value forms

// A computed number as the programs write it: a blank before a non-negative
// number, the minus sign before a negative one (17 -> " 17", -3 -> "-3").
std::string NumberText(int64_t number);

// The lenient reading of a stored number: leading blanks skipped, the leading
// number taken, 0 when the text does not begin with one (" 17" -> 17,
// "12abc" -> 12, "abc" -> 0).
double LeadingNumber(std::string_view text);
// The same rounded half to even to a 16-bit or 32-bit integer; nullopt when
// the rounded number is outside that range.
std::optional<int16_t> LeadingInt16(std::string_view text);
std::optional<int32_t> LeadingInt32(std::string_view text);

// Schedule kinds; the value is the entry of the programs' recurrence lists.
enum class Schedule : uint8_t { kContinuous, kHourly, kDaily, kWeekly };

// The kind that a `Ricorrenza` number stands for: 0 continuous, -1 hourly, -2
// daily, 1 and above a weekly day mask; nullopt below -2.
std::optional<Schedule> ScheduleOf(int32_t ricorrenza);

// Weekday mask of a weekly site: Sunday 1, Monday 2, Tuesday 4, Wednesday 8,
// Thursday 16, Friday 32, Saturday 64. The days are indexed as the programs'
// day lists: 0 Monday .. 5 Saturday, 6 Sunday.
inline constexpr int kDaysInWeek = 7;
using WeekDays = std::array<bool, kDaysInWeek>;
int32_t DayBit(int day);
int32_t MaskOfDays(const WeekDays& days);
// The days of a mask; bits above 64 are ignored.
WeekDays DaysOfMask(int32_t mask);

// `Ricorrenza` as written: "0", "-1", "-2", or the weekly mask as NumberText
// (Monday, Wednesday and Friday: " 42").
std::string RicorrenzaText(Schedule kind, int32_t weekly_mask = 0);

// `Ogni` in seconds: "1" for a continuous site, else hours × 3600 + minutes ×
// 60 (hourly), days × 86400 (daily), weeks × 86400 × 7 (weekly), days and
// weeks being the lenient reading of the interval box and the product rounded
// half to even to 32 bits. nullopt when the seconds fall outside 32 bits.
std::optional<int32_t> OgniHourly(int32_t hours, int32_t minutes);
std::optional<int32_t> OgniDays(double days);
std::optional<int32_t> OgniWeeks(double weeks);
// `Ogni` as written: "1" for a continuous site, NumberText of the seconds for
// the other kinds (01:30 hourly: " 5400").
std::string OgniText(Schedule kind, int32_t seconds = 1);

// The interval that `Ogni` seconds show: hours (seconds / 3600, remainder
// dropped) and minutes (what is left / 60, rounded half away from zero as the
// two-digit display does), and the whole days and whole weeks.
struct HoursMinutes {
  int32_t hours = 0;
  int32_t minutes = 0;
};
HoursMinutes IntervalHours(int32_t seconds);
int32_t IntervalDays(int32_t seconds);
int32_t IntervalWeeks(int32_t seconds);

// `Ora` as written: "12.00 " and the date for a continuous site, else the
// start time ("07:05"), a blank and the date; the date as dd/mm/yyyy; then "p"
// when the loaded marker is kept.
inline constexpr std::string_view kContinuousTime = "12.00 ";
inline constexpr char kOraMarker = 'p';
std::string OraText(Schedule kind, std::string_view start_time, Date date, bool marker);

// A stored `Ora` taken apart: the text without a trailing lower-case "p", and
// whether it had one.
struct OraValue {
  std::string text;
  bool marker = false;
};
OraValue SplitOra(std::string_view stored);
// The start time of an `Ora` text (the marker already dropped), taken as a
// date and time: "07:05 13/12/2026" gives 07:05. nullopt when it holds none.
std::optional<HoursMinutes> StartTimeOfOra(std::string_view text);

}  // namespace narvos::recini
