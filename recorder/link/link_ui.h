// What the link's plain classes share with the windows that drive them: the
// pointer shapes, the string-table lookup and the program's title.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace narvos::recorder {

// The program's title, the caption of message boxes that name none.
inline constexpr std::string_view kTitoloProgramma = "Narvo's Recorder Config";

enum class Pointer { kDefault, kArrow, kHourglass };

// The text of a string of the program's string table ("" when missing).
using Testi = std::function<std::string(int)>;

}  // namespace narvos::recorder
