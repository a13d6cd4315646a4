/*
 * Builds one Command per row of COMMANDS at compile time, in row order, and serves them to all()
 * and to by_name, which scans them linearly and returns the first exact name match.
 */
#include "app/config/commands.h"

#include <utility>

namespace velto {
namespace {

template <std::size_t... I>
constexpr std::array<Command, sizeof...(I)> all_commands(std::index_sequence<I...>) {
  return {Command(static_cast<std::uint8_t>(I))...};
}

constexpr std::array<Command, COMMAND_COUNT> ALL = all_commands(std::make_index_sequence<COMMAND_COUNT>{});

}  // namespace

std::span<const Command> Command::all() { return ALL; }

std::optional<Command> Command::by_name(std::string_view name) {
  for (Command c : ALL)
    if (c.name() == name) return c;
  return std::nullopt;
}

}  // namespace velto
