// `Wizard.log`: the wizard's log in the program folder, UTF-8. Every message
// is appended as its text followed by CR LF and a further CR LF, so that an
// empty line follows it; the file is created when missing and opened and
// closed again for each message. Logging never fails its caller: a log that
// cannot be written is silently skipped.
#pragma once

#include <filesystem>
#include <string_view>

namespace narvos::wizard {

inline constexpr std::string_view kFileLogWizard = "Wizard.log";

// Appends `message` to the log of `program_folder` (the file found there
// without regard to case, else created as `Wizard.log`).
void ScriviLog(const std::filesystem::path& program_folder, std::string_view message);
// The same in the program folder (paths::ProgramFolder).
void ScriviLog(std::string_view message);
// Whether the log of `program_folder` holds `message` as a message of its
// own (followed by its CR LF), so that a message to be written once is not
// written again. A log that cannot be read holds nothing.
bool LogContiene(const std::filesystem::path& program_folder, std::string_view message);

}  // namespace narvos::wizard
