#include "core/embedded.h"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/process.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::core::embedded {
namespace {

using ::testing::HasSubstr;
using testing::IsOk;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The table the program ships (whatever the folders hold today).
TEST(EmbeddedTest, ProgramTableIsSortedUniqueAndFindable) {
  auto files = all();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(std::string(files[i].name));
    EXPECT_TRUE(startsWith(files[i].name, "dist/") || startsWith(files[i].name, "openapi/") ||
                startsWith(files[i].name, "prompts/"));
    EXPECT_FALSE(files[i].name.ends_with("/.gitkeep"));
    if (i > 0) {
      EXPECT_LT(files[i - 1].name, files[i].name);
    }
    auto found = find(files[i].name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->data(), files[i].data.data());
    EXPECT_EQ(found->size(), files[i].data.size());
  }
  for (std::string_view absent : {"", "prompts", "prompts/", "prompts/.gitkeep", "dist/\xff", "~"}) {
    SCOPED_TRACE(std::string(absent));
    EXPECT_FALSE(find(absent).has_value());
  }
}

// The generator and the table code, built apart from the program: a fixture
// folder goes through scripts/embed.py, the result is compiled with the
// table's lookup and a small program that prints what it holds.
class EmbedGeneratorTest : public testing::TempDirTest {
 protected:
  struct Built {
    bool generated = false;
    std::string generatorError;
    std::map<std::string, std::string> files;  // name → bytes, as the table holds them
    std::vector<std::string> order;            // names in table order
    std::string absent;                        // what find() said for an absent name
  };

  static Result<ProcessResult> run(std::vector<std::string> argv) {
    ProcessOptions opts;
    opts.argv = std::move(argv);
    opts.timeout = std::chrono::seconds(120);
    return runProcess(Context::background(), opts);
  }

  // Writes `manifest` (as cmake/embed.cmake would), generates, compiles and
  // runs the dump. Compiler and linker failures fail the test.
  Built build(const std::string& manifest) {
    Built b;
    tmp_.write("files.txt", manifest);
    tmp_.write("dump.cpp", R"(
#include <cstdio>
#include "core/embedded.h"
namespace e = tevako::core::embedded;
int main() {
  for (const auto& f : e::all()) {
    auto found = e::find(f.name);
    if (!found || found->data() != f.data.data()) return 3;
    if (f.data.data()[f.data.size()] != '\0') return 4;
    std::printf("%zu %zu\n", f.name.size(), f.data.size());
    std::fwrite(f.name.data(), 1, f.name.size(), stdout);
    std::fwrite(f.data.data(), 1, f.data.size(), stdout);
  }
  std::printf("absent %d\n", e::find("prompts/absent.md").has_value() ? 1 : 0);
})");
    auto gen = run({"python3", TEVAKO_SOURCE_DIR "/scripts/embed.py", (tmp_ / "files.txt").string(),
                    (tmp_ / "table.cpp").string()});
    EXPECT_THAT(gen, IsOk());
    if (!gen.ok()) return b;
    b.generated = gen->succeeded();
    b.generatorError = gen->err;
    if (!b.generated) return b;

    auto cc = run({TEVAKO_CXX_COMPILER, "-std=c++20", "-I" TEVAKO_SOURCE_DIR "/src",
                   (tmp_ / "table.cpp").string(), TEVAKO_SOURCE_DIR "/src/core/embedded.cpp",
                   (tmp_ / "dump.cpp").string(), "-o", (tmp_ / "dump").string()});
    EXPECT_THAT(cc, IsOk());
    if (!cc.ok()) return b;
    EXPECT_TRUE(cc->succeeded()) << cc->err;
    auto dump = run({(tmp_ / "dump").string()});
    EXPECT_THAT(dump, IsOk());
    if (!dump.ok()) return b;
    EXPECT_TRUE(dump->succeeded()) << "exit " << dump->exitCode;

    std::string_view out = dump->out;
    while (!startsWith(out, "absent ")) {
      size_t nameLen = 0, dataLen = 0;
      int used = 0;
      std::string header(out.substr(0, out.find('\n') + 1));
      if (std::sscanf(header.c_str(), "%zu %zu\n%n", &nameLen, &dataLen, &used) != 2 || used == 0) {
        ADD_FAILURE() << "unreadable dump: " << out;
        return b;
      }
      out.remove_prefix(static_cast<size_t>(used));
      std::string name(out.substr(0, nameLen));
      b.files[name] = std::string(out.substr(nameLen, dataLen));
      b.order.push_back(name);
      out.remove_prefix(nameLen + dataLen);
    }
    b.absent = std::string(out);
    return b;
  }

  std::string entry(const std::string& name, const std::string& rel, std::string_view data) {
    tmp_.write(rel, data);
    return name + "\t" + (tmp_ / rel).string() + "\n";
  }
};

TEST_F(EmbedGeneratorTest, TableHoldsExactBytesUnderTheirNamesInByteOrder) {
  const std::string binary("x\0y\xff\n", 5);
  std::string manifest = entry("prompts/b.md", "in/prompts/b.md", "second") +
                         entry("prompts/a.md", "in/prompts/a.md", "") +
                         entry("prompts/Z.md", "in/prompts/Z.md", "upper") +
                         entry("prompts/目录/空 格?.bin", "in/prompts/目录/空 格?.bin", binary) +
                         entry("dist/index.html", "in/dist/index.html", "<p>\"hi\"\\</p>");
  Built b = build(manifest);
  ASSERT_TRUE(b.generated) << b.generatorError;
  EXPECT_THAT(b.order, ::testing::ElementsAre("dist/index.html", "prompts/Z.md", "prompts/a.md",
                                              "prompts/b.md", "prompts/目录/空 格?.bin"));
  EXPECT_EQ(b.files["prompts/a.md"], "");
  EXPECT_EQ(b.files["prompts/b.md"], "second");
  EXPECT_EQ(b.files["prompts/目录/空 格?.bin"], binary);
  EXPECT_EQ(b.files["dist/index.html"], "<p>\"hi\"\\</p>");
  EXPECT_EQ(b.absent, "absent 0\n");
}

TEST_F(EmbedGeneratorTest, NoFilesStillLinks) {
  Built b = build("");
  ASSERT_TRUE(b.generated) << b.generatorError;
  EXPECT_TRUE(b.order.empty());
  EXPECT_EQ(b.absent, "absent 0\n");
}

TEST_F(EmbedGeneratorTest, RefusesWhatItCannotEmbedFaithfully) {
  struct Row {
    const char* name;
    std::string manifest;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"same name twice",
       entry("prompts/a.md", "one/a.md", "1") + entry("prompts/a.md", "two/a.md", "2"),
       "two files named prompts/a.md"},
      {"missing file", "prompts/gone.md\t" + (tmp_ / "gone.md").string() + "\n", "no such file"},
      {"quote in path", entry("prompts/q.md", "in/q\".md", "q"), "unsupported character in path"},
      {"tab in name", "prompts/a\tb.md\t" + (tmp_ / "x").string() + "\n",
       "unsupported character in file name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Built b = build(row.manifest);
    EXPECT_FALSE(b.generated);
    EXPECT_THAT(b.generatorError, HasSubstr(row.error));
  }
}

}  // namespace
}  // namespace tevako::core::embedded
