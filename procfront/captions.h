// The front-end's own caption routine and text helper.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace narvos::procfront {

// Loads a string of the program's string table; nullopt when it is missing.
using StringLoader = std::function<std::optional<std::string>(int)>;

// Sets the captions of `form` and of its controls from the string numbers
// in their tags (the "tag" property, the number before the first ";").
// First reports, through `report`, every pair of controls that carry the same
// numbered tag ("Due controlli hanno lo stesso tag: …"). A missing string
// leaves the caption as designed. No text passes through the OEM renaming.
void ImpostaTestiForm(QWidget* form, const StringLoader& load,
                      const std::function<void(const std::string&)>& report);

// The text with every carriage return and then every line feed replaced by
// a blank.
std::string TogliACapo(std::string text);

}  // namespace narvos::procfront
