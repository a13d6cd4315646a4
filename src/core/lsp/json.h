// The JSON value of every language-server message. Objects keep the order in
// which their keys were inserted: that order is part of the wire format.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace velto {

using Json = nlohmann::ordered_json;

namespace json {

// Compact text appended to `out`; strings that are not UTF-8 are repaired
// rather than thrown on.
inline void compact_into(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> printer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                             Json::error_handler_t::replace);
  printer.dump(value, false, false, 0);
}

inline std::string compact(const Json& value) {
  std::string out;
  compact_into(out, value);
  return out;
}

}  // namespace json
}  // namespace velto
