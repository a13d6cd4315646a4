// Carets and selected ranges: one `Selection`, and the `Selections` of a
// document kept in normal form (sorted, merged, never empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velto {

struct Selection {
  // The display column vertical motion aims for.
  std::optional<size_t> goal;
  size_t anchor = 0;  // the fixed end
  size_t head = 0;    // the moving end, where the caret is drawn
  uint64_t id = 0;    // creation number: the lowest is the primary

  size_t start() const { return anchor < head ? anchor : head; }
  size_t end() const { return anchor < head ? head : anchor; }
  bool is_cursor() const { return anchor == head; }
  bool is_backward() const { return head < anchor; }
  bool operator==(const Selection&) const = default;

  static Selection cursor(size_t at, uint64_t id = 0) { return {std::nullopt, at, at, id}; }
  // A selection over [start, end), head at the start when `backward`.
  static Selection range(size_t start, size_t end, bool backward, uint64_t id = 0) {
    return backward ? Selection{std::nullopt, end, start, id} : Selection{std::nullopt, start, end, id};
  }
};

// Normal form: never empty, ordered by (start, end), no overlaps, and two
// touch only when both are non-empty. `next_id` exceeds every id held.
struct Selections {
  std::vector<Selection> items{Selection{}};
  uint64_t next_id = 1;

  bool operator==(const Selections&) const = default;

  // `s` alone, with id 0.
  static Selections single(Selection s);
  // Gives `s` the next id, appends it and normalises.
  void add(Selection s);
  // The lowest id (first on a tie) and the highest id (last on a tie).
  const Selection& primary() const;
  const Selection& newest() const;
  // Sorts and merges `items` into normal form; `next_id` is left alone.
  void normalize();
};

}  // namespace velto
