// UTF-8 checks and lossy decoding for bytes that come from outside the
// program: server output, file-system paths. Hand-written because the
// libraries at hand either validate without repairing or convert through
// UTF-16, and both jobs here are a single pass over the bytes.
#pragma once

#include <string>
#include <string_view>

namespace velto::utf8 {

bool valid(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (as Unicode recommends).
std::string lossy(std::string_view bytes);

// Unicode White_Space, for trimming text that has already been validated.
bool is_space(char32_t c);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace velto::utf8
