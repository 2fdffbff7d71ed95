// How a component path is taken apart and how names fold; which paths each file system
// refuses in every operation is pinned by the file system contract.
#include "host/component_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure_of.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

using namespace std::string_literals;

using testing::FailureOf;

TEST(ComponentPath, TakesAPathApart) {
  const struct {
    std::string text;
    char default_drive;
    char drive;
    std::vector<std::string> segments;
    bool trailing_separator;
  } cases[] = {
      {R"(c:\Data\.\x.ini)", 'C', 'C', {"Data", "x.ini"}, false},
      {"D:/a/b/", 'C', 'D', {"a", "b"}, true},
      {R"(\x.ini)", 'e', 'E', {"x.ini"}, false},
      {"x.ini", 'Q', 'Q', {"x.ini"}, false},
      {"C:", 'D', 'C', {}, false},
      {R"(C:\)", 'D', 'C', {}, true},
      {R"(z:a\..\b)", 'C', 'Z', {"b"}, false},
      {R"(a\..\)", 'C', 'C', {}, true},
      {R"(Dir\\\/Name.)", 'C', 'C', {"Dir", "Name."}, false},
      {R"(C:\...\ x )", 'C', 'C', {"...", " x "}, false},
      {"C:\\\x80\xff", 'C', 'C', {"\x80\xff"}, false},
  };
  for (const auto& c : cases) {
    const ComponentPath path = ParseComponentPath(c.text, c.default_drive);
    EXPECT_EQ(path.drive, c.drive) << c.text;
    EXPECT_EQ(path.segments, c.segments) << c.text;
    EXPECT_EQ(path.trailing_separator, c.trailing_separator) << c.text;
  }
}

TEST(ComponentPath, RefusesWhatNoFileNameMayHold) {
  const struct {
    std::string text;
    Long failure;
  } cases[] = {
      {R"(C:\a<b)", kBadFileNameOrNumber},
      {R"(C:\a>b)", kBadFileNameOrNumber},
      {R"(C:\a:b)", kBadFileNameOrNumber},
      {R"(C:\a"b)", kBadFileNameOrNumber},
      {R"(C:\a*b)", kBadFileNameOrNumber},
      {"C:\\a\tb", kBadFileNameOrNumber},
      {"C:\\a\x1f", kBadFileNameOrNumber},
      {R"(:\x)", kBadFileNameOrNumber},
      {R"(\\:x)", kBadFileNameOrNumber},
      {R"(C:\a\..\..)", kPathFileAccessError},
      {R"(C:\a\b\..\..\..\a)", kPathFileAccessError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf([&] { ParseComponentPath(c.text, 'C'); }), c.failure) << c.text;
  }
}

TEST(ComponentPath, FoldsOnlyAsciiLetters) {
  const struct {
    std::string text;
    std::string folded;
  } cases[] = {
      {"", ""},
      {"MiXeD.Ini", "mixed.ini"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xc3\x84\xc3\x96\x80\xff", "\xc3\x84\xc3\x96\x80\xff"},
      {"A\0B"s, "a\0b"s},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
}

}  // namespace
}  // namespace tpgsim
