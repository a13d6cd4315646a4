// Repairing and trimming of text that comes from outside the program:
// server output, file-system paths. The rope's UTF-8 helpers validate; these
// repair (one U+FFFD per maximal ill-formed subpart, as Unicode recommends)
// and trim Unicode white space at the edges of validated text.
#pragma once

#include "core/rope.h"

#include <string>
#include <string_view>

namespace velto::utf8 {

std::string lossy(std::string_view bytes);

// `text` must be valid UTF-8.
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace velto::utf8
