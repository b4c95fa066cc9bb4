#include "common/files/host_spelling.h"

#include <algorithm>

#include "common/base/cp437.h"
#include "common/base/text.h"
#include "common/files/file_layer.h"

namespace corvane {
namespace {

HostNameEncoding DetectEncoding() {
  // The C locale says nothing about the file system, whose names are UTF-8
  // on any current Linux; nor does a locale the system does not have.
  switch (EnvironmentCodeset()) {
    case HostCodeset::kUnknown:
    case HostCodeset::kUtf8:
    case HostCodeset::kAscii: return HostNameEncoding::kUtf8;
    case HostCodeset::kOther: break;
  }
  return HostNameEncoding::kBytes;
}

}  // namespace

HostNameEncoding DetectedHostNameEncoding() {
  static const HostNameEncoding detected = DetectEncoding();
  return detected;
}

HostNameEncoding CurrentHostNameEncoding() { return Files().encoding; }

void SetHostNameEncoding(HostNameEncoding encoding) { Files().encoding = encoding; }

std::string HostSpelling(std::string_view pcPart) {
  // ASCII is spelled the same in every encoding.
  const bool ascii = std::all_of(pcPart.begin(), pcPart.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || CurrentHostNameEncoding() == HostNameEncoding::kBytes) return std::string(pcPart);
  std::string host;
  host.reserve(pcPart.size());
  // ASCII as it is; the upper half as its character.
  for (char c : pcPart) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      host += c;
    } else {
      AppendUtf8(host, Cp437ToUnicode(byte));
    }
  }
  return host;
}

std::optional<std::string> PcSpelling(std::string_view hostPart) {
  std::string pc;
  if (!PcSpellingInto(hostPart, pc)) return std::nullopt;
  return pc;
}

bool PcSpellingInto(std::string_view hostPart, std::string& pc) {
  pc.clear();
  if (CurrentHostNameEncoding() == HostNameEncoding::kBytes) {
    pc.assign(hostPart);
    return true;
  }
  for (std::string_view rest = hostPart; !rest.empty();) {
    const Utf8Character c = DecodeUtf8(rest);
    if (c.status != Utf8Character::kCharacter) return false;
    rest.remove_prefix(c.length);
    if (c.character < 0x80) {
      pc += static_cast<char>(c.character);
      continue;
    }
    // Only the upper half: a host ☺ is not how the PC byte 0x01 is spelled.
    const int byte = UnicodeToCp437(c.character);
    if (byte < 0x80) return false;
    pc += static_cast<char>(byte);
  }
  return true;
}

std::string GivenHostPath(const FullName& name) {
  // The common case: a name in the current directory.
  if (!name.absolute && name.parts.size() == 1) return HostSpelling(name.parts.front());
  std::string path = name.absolute ? "/" : "";
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    if (i > 0) path += '/';
    path += HostSpelling(name.parts[i]);
  }
  return path;
}

}  // namespace corvane
