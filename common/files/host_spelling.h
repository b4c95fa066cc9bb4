// How a PC name is spelled on the host: name bytes above 0x7F are PC code
// page 437; on a UTF-8 host their host spelling is the UTF-8 of the same
// character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/files/names.h"

namespace corvane {

enum class HostNameEncoding {
  kUtf8,   // bytes above 0x7F as the UTF-8 of their PC character
  kBytes,  // bytes unchanged
};

// UTF-8, unless the locale of the environment names another codeset than
// UTF-8 or plain ASCII. Decided once: the setting a file layer starts with.
HostNameEncoding DetectedHostNameEncoding();
// The current file layer's setting (file_layer.h), and for tests a change
// of it.
HostNameEncoding CurrentHostNameEncoding();
void SetHostNameEncoding(HostNameEncoding encoding);

// A PC name part as the host spells it, and back; the way back gives nothing
// for a host name that has no PC spelling (invalid UTF-8, a character outside
// code page 437).
std::string HostSpelling(std::string_view pcPart);
std::optional<std::string> PcSpelling(std::string_view hostPart);
// The same into `pc`, whose room is used again: false for no PC spelling.
bool PcSpellingInto(std::string_view hostPart, std::string& pc);

// The host path of the name spelled exactly as given ("dir/File.txt", or
// "/dir/File.txt" for an absolute name): what the common case opens in one
// call.
std::string GivenHostPath(const FullName& name);

}  // namespace corvane
