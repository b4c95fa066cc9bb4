// Fuzzes the field rules of AskField. The input is first taken whole as an
// answer line: TakeField either refuses it or gives a field that is a piece
// of the line, holds no comma (unquoted) or no double quote (quoted), keeps
// no blank at either end of an unquoted field, and reads back as itself.
// Then the input is typed at AskField questions, one after another, on the
// redirected console: each answer is within 255 bytes and is the field of
// the line the editor returned, and the run ends at the end of the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/console/console.h"
#include "common/base/errors.h"
#include "common/testing/console_fakes.h"
#include "fuzz/fuzz_file.h"

namespace {

using corvane::testing::Check;

void CheckTakeField(const std::string& line) {
  const std::optional<std::string> field = corvane::TakeField(line);
  if (!field) {
    // Refused lines hold a comma or a closing quote with something after it.
    Check(line.find(',') != std::string::npos || line.find('"') != std::string::npos);
    return;
  }
  Check(field->size() <= line.size());
  Check(line.find(*field) != std::string::npos);
  const std::size_t start = line.find_first_not_of(" \t\n");
  const bool quoted = start != std::string::npos && line[start] == '"';
  if (quoted) {
    Check(field->find('"') == std::string::npos);
    return;
  }
  Check(field->find(',') == std::string::npos);
  if (field->empty()) return;
  Check(field->front() != ' ' && field->front() != '\t' && field->front() != '\n');
  Check(field->back() != ' ');
  Check(corvane::TakeField(*field) == field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckTakeField(bytes);

  std::vector<corvane::Key> keys;
  for (unsigned char byte : bytes) {
    // Ctrl-C would end the run at once; everything else is typed as it is.
    if (byte != corvane::kKeyBreak) keys.push_back(corvane::Key::Byte(byte));
  }
  corvane::testing::DisplayLog log;
  std::vector<std::string> fields;
  const corvane::RunOutcome outcome = corvane::RunProgramWith(
      "FUZZ",
      [&] {
        for (;;) fields.push_back(corvane::AskField("Answer"));
      },
      std::make_unique<corvane::testing::RecordingDisplay>(log),
      std::make_unique<corvane::testing::ScriptKeyboard>(keys), {});
  // The input always runs out: the last question stops the run.
  Check(outcome.status == 255);
  Check(log.answers.size() >= fields.size());
  std::size_t answer = 0;
  for (const std::string& field : fields) {
    Check(field.size() <= 255);
    // Refused lines come first, then the line whose field this is.
    while (answer < log.answers.size() && !corvane::TakeField(log.answers[answer])) ++answer;
    Check(answer < log.answers.size());
    Check(corvane::TakeField(log.answers[answer]) == field);
    ++answer;
  }
  return 0;
}
