// Text edits from a server (formatting replies, a completion entry's extra
// edits) as batches of document changes in char offsets.
#pragma once

#include "core/edit.h"
#include "core/lsp/protocol.h"
#include "core/rope.h"

#include <cstddef>
#include <vector>

namespace velto::completion {

// Every edit converted against `text`, sorted stably by (start, end). Reversed
// or overlapping edits are left as they are: applying such a batch refuses it.
std::vector<Change> to_changes(const Rope& text, const std::vector<TextEdit>& edits);

// The changes that lie wholly at or before the cursor (start <= end <= cursor).
std::vector<Change> extra_edits(const Rope& text, const std::vector<TextEdit>& edits, std::size_t cursor);

}  // namespace velto::completion
