// The JSON value of every language-server message. Objects keep the order in
// which their keys were inserted: that order is part of the wire format.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace velto {

using Json = nlohmann::ordered_json;

namespace json {

// Compact text; strings that are not UTF-8 are repaired rather than thrown on.
inline std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace json
}  // namespace velto
