// Runs every text utility and number reading on arbitrary texts. A Failure is an
// allowed answer; any other exception, a crash or a broken invariant is a bug.
//
// Input: two bytes of token number (little endian, signed), then up to three texts
// separated by NUL bytes: a line or name, a second text, the separator characters.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "util/numbers.h"
#include "util/utility2.h"

namespace {

using namespace tpgsim;
using fuzz::Check;

// Reports the length of every name that starts with "C:" and fails for the rest.
class PrefixFiles : public FileSystem {
 public:
  std::int64_t FileLength(const std::string& path) override {
    if (path.rfind("C:", 0) == 0) return static_cast<std::int64_t>(path.size());
    throw Failure::FileNotFound();
  }
  bool FolderExists(const std::string&) override { return false; }
  bool FileExists(const std::string&) override { return false; }
  void CreateFolder(const std::string&) override { throw Failure::PathFileAccess(); }
  std::unique_ptr<LineReader> OpenRead(const std::string&) override {
    throw Failure::FileNotFound();
  }
  std::string ReadFile(const std::string&) override { throw Failure::FileNotFound(); }
  std::unique_ptr<FileWriter> OpenWrite(const std::string&) override {
    throw Failure::PathFileAccess();
  }
  void WriteFile(const std::string&, std::string_view) override { throw Failure::PathFileAccess(); }
  void DeleteFile(const std::string&) override { throw Failure::PathFileAccess(); }
};

template <typename F>
void Allowing(F&& f) {
  try {
    f();
  } catch (const Failure&) {
  }
}

bool IsTimeText(const std::string& text) {
  const auto point = text.find('.');
  return point != std::string::npos && point > (text[0] == '-' ? 1u : 0u) &&
         text.size() - point - 1 >= 1 && text.size() - point - 1 <= 2 &&
         text.find_first_not_of("-0123456789.") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto index = static_cast<Long>(static_cast<std::int16_t>(data[0] | (data[1] << 8)));
  const std::vector<std::string> texts = fuzz::NulFields(data, size, 2, 3);
  const std::string& line = texts[0];
  const std::string& other = texts[1];
  std::vector<std::string> separators = {texts[2], ""};
  for (const char c : texts[2]) separators.emplace_back(1, c);

  fuzz::CountingTrace trace;
  PrefixFiles files;
  for (const std::string* text : {&line, &other}) {
    checkNCName(trace, *text);
    extractNCName(trace, *text);
    LocalFileExists(files, *text);
    Allowing([&] { CutAtApostrophe(*text); });

    Allowing([&] { RoundToLong(LeadingValue(*text)); });
    Allowing([&] { RoundToInteger(LeadingValue(*text)); });
    Allowing([&] { StrictLong(*text); });
    Allowing([&] { VariantToInteger(Variant{*text}); });
    Allowing([&] {
      const double value = StrictValue(*text);
      Check(std::isfinite(value));
      const std::string written = VariantToText(Variant{value});
      // Fifteen significant digits survive a trip through a double.
      Check(VariantToText(Variant{StrictValue(written)}) == written);
    });
  }

  const std::string token = StringParser(trace, line, index, separators);
  Check(token.empty() || (token.front() != ' ' && token.back() != ' '));
  Check(token.size() <= line.size());

  const std::string difference = gSub(trace, line, other);
  Check(difference.empty() || IsTimeText(difference));
  if (!difference.empty()) Allowing([&] { StrictValue(difference); });
  return 0;
}
