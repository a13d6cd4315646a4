// The text behind Copy, Cut and Paste. The system clipboard is the editor's
// business: these commands return the copied text with a whole-lines flag,
// and take it back on paste. A copy made with carets only holds the whole
// lines under them, and pasting that with carets only puts the lines above
// the caret lines.
#pragma once

#include "core/document.h"

#include <string>
#include <string_view>

namespace velto::ops {

// The metadata a clipboard entry carries when it holds whole lines.
inline constexpr std::string_view kWholeLinesMarker = "velto-whole-lines";

struct CopyResult {
  std::string text;
  bool whole_lines = false;
  bool operator==(const CopyResult&) const = default;
};

// The selected texts joined by line feeds; with carets only, each caret's
// line (once per line) followed by a line feed, as whole lines.
CopyResult copy(const Document& doc);
// What `copy` gives, after deleting it from the document (whole lines go
// with their line breaks).
CopyResult cut(Document& doc);
// Pastes `text` (line breaks made LF-only): one line per selection when the
// counts match, whole lines above the caret lines, else the text at every
// selection.
bool paste(Document& doc, std::string_view text, bool whole_lines);

}  // namespace velto::ops
