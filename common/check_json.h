// The check's findings as one JSON document (--check --json), for scripts.
//
// The document, every key always present, in this order:
//   {
//     "program":  "acctconv" or "corvtext",
//     "state":    "ready" | "stops" | "damage" | "partly" | "complete" |
//                 "nothing" | "unreadable",
//     "status":   the check's exit status (0, 1, 3, 255),
//     "verdict":  the report's first line,
//     "answers":  [ the answer lines the check ran with, in order ],
//     "findings": [ { "stage", "severity" ("note" | "warning" | "damage" |
//                     "stop"), "file", "message", "why", "fix" }, ... ]
//   }
// An absent value is "". Texts are the programs' PC bytes (code page 437)
// written as UTF-8: a byte above 0x7F as the character the PC shows for it
// (0x82 é), the others as themselves (control bytes escaped by JSON). The
// keys and the words of state and severity are kept as they are here:
// scripts depend on them, and the manual pages list them.
#pragma once

#include <string>
#include <string_view>

#include "common/findings.h"

namespace corvane {

// The document, ending in a line end.
std::string FindingsJson(std::string_view program, const CheckFindings& findings);

// PC bytes as UTF-8, as the document writes every text.
std::string PcToUtf8(std::string_view bytes);

}  // namespace corvane
