// The version stands in the build (CMakeLists.txt's project(), which --version prints), the
// Debian package's changelog and the manual page's header; a release that changes one must
// change them all.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/fixture.h"
#include "support/run.h"

namespace {

std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return "(none)";
  return match[1];
}

TEST(Version, TheBuildThePackageAndTheManualPageAgree) {
  const std::string source = TLMENU_SOURCE_DIR;
  const std::string project =
      Match(ReadFile(source + "/CMakeLists.txt"), R"(project\(tlmenu VERSION ([0-9.]+))");
  EXPECT_EQ(project, TLMENU_VERSION);
  EXPECT_EQ(RunBinary({"--version"}, {}).out, "tlmenu " + project + "\n");
  // The changelog's first entry is the package's version; a native package has no revision.
  EXPECT_EQ(Match(ReadFile(source + "/debian/changelog"), R"(^tlmenu \(([^)]*)\))"), project);
  EXPECT_EQ(
      Match(ReadFile(source + "/man/tlmenu.1"), R"re(\.TH TLMENU 1 "[^"]*" "tlmenu ([^"]*)")re"),
      project);
}

}  // namespace
