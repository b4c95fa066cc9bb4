// How the script upgrade writes a value back into SCRIPTS.DAT.
#pragma once

#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace corvane::acctconv {

// The item under which ReadField reads `value` back, for a value that
// ReadField gave. Most values are written as they are. A value that an
// unquoted field would change goes in double quotes: one that holds a comma,
// a CR or an LF, starts with a blank or a tab, or ends in a blank. Only a
// quoted field gives such a value, so it holds no double quote. A value that
// starts with a double quote, which would open a quoted field, is written
// after a tab; the reader drops the tab again. Such a value came from an
// unquoted field and needs no quotes. A result longer than 32,767 bytes
// stops with "Illegal function call".
std::string ScriptItem(std::string_view value, const Site& site = Site::current());

// Adds one item to a script line, after a comma.
void AppendItem(std::string& line, std::string_view item, const Site& site = Site::current());

// The five values that follow a script's name, each read with ReadField
// from `channel` and added to the line as the item ScriptItem gives.
void AppendScriptValues(std::string& line, int channel, const Site& site = Site::current());

}  // namespace corvane::acctconv
