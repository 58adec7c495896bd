// Fuzz target of the definitions-file syntax reader (ParseCFG, ValidateString).
//
// Input: one control byte, then the file.
//   control bits 0-5: 0 = every callback succeeds; n = the n-th callback (from 1) fails
//   control bit 6:    callbacks succeed with 2 instead of 1 (any result above 0 is success)
//   control bit 7:    callbacks fail with -1 instead of 0
// Every run checks the invariants of the callback protocol as the calls happen, then compares
// the result code, the line and the callbacks with the independent reading of fuzz/model.h.
// The bytes are also given to ValidateString as one text.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cfg.h"
#include "model.h"
#include "support.h"

namespace {

using tarvolex::CFGErrorCode;
using tarvolex::CFGPayload;
using namespace tarvolex::fuzz;

struct Recorder {
  CFGPayload *payload = nullptr;
  bool hasNul = false;   ///< texts may end early at a NUL of the file
  size_t failAt = 0;     ///< index + 1 of the callback that fails; 0 for none
  int okResult = 1;
  int failResult = 0;
  bool open = false;     ///< between beginSection and endSection
  bool failed = false;   ///< a callback has failed: no further call may come
  std::vector<Event> events;

  int answer(EventKind kind, const char *first, const char *second) {
    FUZZ_CHECK(!failed, "callback after a failed callback");
    FUZZ_CHECK(payload->line >= 1, "line %d during a callback", payload->line);
    if (!events.empty()) {
      FUZZ_CHECK(payload->line >= events.back().line, "line went back from %d to %d",
                 events.back().line, payload->line);
    }
    events.push_back(Event{kind, first != nullptr ? first : "", second != nullptr ? second : "",
                           payload->line});
    if (events.size() == failAt) {
      failed = true;
      return failResult;
    }
    return okResult;
  }
};

void checkText(const Recorder &r, const char *text, const char *what) {
  FUZZ_CHECK(text != nullptr, "null %s", what);
  // A space has no escape: it can never be part of a name, key or value.
  FUZZ_CHECK(std::strchr(text, ' ') == nullptr, "space in %s '%s'", what, text);
  if (std::strcmp(what, "value") != 0 && !r.hasNul) {
    FUZZ_CHECK(text[0] != '\0', "empty %s", what);
  }
}

int onBegin(void *data, const char *name) {
  auto *r = static_cast<Recorder *>(data);
  FUZZ_CHECK(!r->open, "beginSection while a section is open");
  checkText(*r, name, "name");
  r->open = true;
  return r->answer(EventKind::Begin, name, nullptr);
}

int onEnd(void *data) {
  auto *r = static_cast<Recorder *>(data);
  FUZZ_CHECK(r->open, "endSection without an open section");
  r->open = false;
  return r->answer(EventKind::End, nullptr, nullptr);
}

int onKeyValue(void *data, const char *key, const char *value) {
  auto *r = static_cast<Recorder *>(data);
  checkText(*r, key, "key");
  checkText(*r, value, "value");
  // The key ends at the line's first '=', and a ';' after the value's first character starts a
  // comment, whatever the backslashes.
  FUZZ_CHECK(std::strchr(key, '=') == nullptr, "'=' in key '%s'", key);
  FUZZ_CHECK(value[0] == '\0' || std::strchr(value + 1, ';') == nullptr, "';' in value '%s'",
             value);
  return r->answer(EventKind::KeyValue, key, value);
}

const char *kindName(EventKind kind) {
  return kind == EventKind::Begin ? "begin" : kind == EventKind::End ? "end" : "keyValue";
}

void checkValidateString(const uint8_t *data, size_t size) {
  std::vector<char> buffer(data, data + size);
  buffer.push_back('\x7f'); // ValidateString may write its NUL at `end`
  char *out = nullptr;
  const CFGErrorCode code = tarvolex::ValidateString(buffer.data(), buffer.data() + size, &out);
  std::string expected;
  const uint32_t expectedCode =
      modelValidate(std::string_view(reinterpret_cast<const char *>(data), size), &expected);
  FUZZ_CHECK(code == expectedCode, "ValidateString gave %u, expected %u", code, expectedCode);
  if (code == 0) {
    FUZZ_CHECK(out >= buffer.data() && out < buffer.data() + buffer.size(),
               "ValidateString result outside the text");
    FUZZ_CHECK(expected == out, "ValidateString gave '%s', expected '%s'", out, expected.c_str());
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captureMessages();
  // Payloads the parser must refuse before opening anything.
  int context = 0;
  CFGPayload incomplete{&context, 5, onBegin, onEnd, nullptr};
  FUZZ_CHECK(tarvolex::ParseCFG("/dev/null", &incomplete) == tarvolex::CFG_INVALID_PARAMETERS,
             "a payload without keyValue was accepted");
  FUZZ_CHECK(incomplete.line == 0, "line %d after refusing the payload", incomplete.line);
  FUZZ_CHECK(tarvolex::ParseCFG("/dev/null", nullptr) == tarvolex::CFG_INVALID_PARAMETERS,
             "a null payload was accepted");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static InputFile file;
  const uint8_t control = size > 0 ? data[0] : 0;
  const uint8_t *text = size > 0 ? data + 1 : data;
  const size_t length = size > 0 ? size - 1 : 0;
  file.assign(text, length);
  const std::string_view content(reinterpret_cast<const char *>(text), length);

  Recorder recorder;
  recorder.hasNul = content.find('\0') != std::string_view::npos;
  recorder.failAt = control & 0x3F;
  recorder.okResult = (control & 0x40) != 0 ? 2 : 1;
  recorder.failResult = (control & 0x80) != 0 ? -1 : 0;
  CFGPayload payload{&recorder, -1, onBegin, onEnd, onKeyValue};
  recorder.payload = &payload;

  const CFGErrorCode code = tarvolex::ParseCFG(file.path(), &payload);

  FUZZ_CHECK(code <= tarvolex::CFG_MEMORY_ERROR, "result %u", code);
  FUZZ_CHECK(std::strcmp(tarvolex::GetCFGErrorMsg(code), "Unknown error") != 0, "no text for %u",
             code);
  // The file exists and is read whole: no parameter, open, read or memory failure.
  FUZZ_CHECK(code != tarvolex::CFG_INVALID_PARAMETERS && code != tarvolex::CFG_OPEN_ERROR &&
                 code != tarvolex::CFG_READ_ERROR && code != tarvolex::CFG_MEMORY_ERROR,
             "result %u (%s)", code, tarvolex::GetCFGErrorMsg(code));
  FUZZ_CHECK(payload.line >= 1, "line %d after opening the file", payload.line);
  if (recorder.failed) {
    FUZZ_CHECK(code == tarvolex::CFG_SECTION_CALLBACK_FAILED ||
                   code == tarvolex::CFG_KEY_VALUE_CALLBACK_FAILED,
               "result %u after a failed callback", code);
    const EventKind last = recorder.events.back().kind;
    FUZZ_CHECK((code == tarvolex::CFG_KEY_VALUE_CALLBACK_FAILED) == (last == EventKind::KeyValue),
               "result %u after a failed %s", code, kindName(last));
  } else {
    FUZZ_CHECK(code != tarvolex::CFG_SECTION_CALLBACK_FAILED &&
                   code != tarvolex::CFG_KEY_VALUE_CALLBACK_FAILED,
               "result %u without a failed callback", code);
  }
  if (code == tarvolex::CFG_OK) {
    FUZZ_CHECK(!recorder.open, "a section was left open");
  }

  const SyntaxResult expected = modelParse(content, [&](size_t i) {
    return i + 1 == recorder.failAt ? recorder.failResult : recorder.okResult;
  });
  FUZZ_CHECK(code == expected.code, "result %u (%s), expected %u (%s)", code,
             tarvolex::GetCFGErrorMsg(code), expected.code,
             tarvolex::GetCFGErrorMsg(expected.code));
  FUZZ_CHECK(payload.line == expected.line, "line %d, expected %d", payload.line, expected.line);
  FUZZ_CHECK(recorder.events.size() == expected.events.size(), "%zu callbacks, expected %zu",
             recorder.events.size(), expected.events.size());
  for (size_t i = 0; i < expected.events.size(); ++i) {
    const Event &got = recorder.events[i];
    const Event &want = expected.events[i];
    FUZZ_CHECK(got == want, "callback %zu: %s '%s' '%s' at line %d, expected %s '%s' '%s' at %d",
               i, kindName(got.kind), got.first.c_str(), got.second.c_str(), got.line,
               kindName(want.kind), want.first.c_str(), want.second.c_str(), want.line);
  }

  checkValidateString(text, length);
  return 0;
}
