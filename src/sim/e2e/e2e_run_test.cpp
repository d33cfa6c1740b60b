#include "e2e_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "files.h"
#include "test_support.h"

namespace kelvane::sim {
namespace {

namespace fs = std::filesystem;

// Writes a small shell program at `path` (folders made), executable or not.
void put_program(const std::string& path, const std::string& body, bool executable = true) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(tapforge::write_file_atomic(path, "#!/bin/sh\n" + body));
  chmod(path.c_str(), executable ? 0755 : 0644);
}

// A case's program is found beside kelvane where the programs are installed
// together, and in its own folder of the build tree; a file that cannot run
// is no program.
TEST(E2eRunTest, ChoosesTheProgramBesideKelvane) {
  tapforge::testing::TempDir dir;
  put_program(dir.file("bin/kelvane"), "exit 0\n");
  put_program(dir.file("bin/kelvane-wzyd"), "exit 0\n");
  put_program(dir.file("build/launcher/kelvane"), "exit 0\n");
  put_program(dir.file("build/wzyd/kelvane-wzyd"), "exit 0\n");
  put_program(dir.file("build/tiyanfu/kelvane-tiyanfu"), "exit 0\n", /*executable=*/false);
  struct Case {
    const char* kelvane;
    const char* program;
    const char* found;  // relative to dir; "" none
  };
  const Case cases[] = {
      {"bin/kelvane", "", "bin/kelvane"},
      {"bin/kelvane", "kelvane-wzyd", "bin/kelvane-wzyd"},
      {"bin/kelvane", "kelvane-tiyanfu", ""},
      {"build/launcher/kelvane", "kelvane-wzyd", "build/wzyd/kelvane-wzyd"},
      {"build/launcher/kelvane", "kelvane-tiyanfu", ""},
      {"build/launcher/kelvane", "sh", ""},  // only the programs a case may name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kelvane) + " " + c.program);
    const std::string found = case_program_path(dir.file(c.kelvane), c.program);
    EXPECT_EQ(found, *c.found ? dir.file(c.found) : "");
  }
}

// The run starts the case's program with the words kelvane would get, and a
// program that is not there fails the case before anything starts.
TEST(E2eRunTest, RunsTheCasesProgramInsteadOfKelvane) {
  tapforge::testing::TempDir dir;
  put_program(dir.file("bin/kelvane"), "echo kelvane ran\n");
  put_program(dir.file("bin/kelvane-wzyd"), "echo \"$(basename \"$0\") got $*\"\nexit 3\n");
  const std::string scenario = "scenario: {apps: {g: {start: A}}, screens: {A: {show: []}}}\n";
  std::string err;
  auto c = parse_case_text(scenario + "program: kelvane-wzyd\nexpect: {exit_code: 3, output: [\"kelvane-wzyd got \"]}\n",
                           "wzyd.yaml", dir.path(), &err);
  ASSERT_TRUE(c) << err;
  E2eRunOptions options;
  options.kelvane = dir.file("bin/kelvane");
  options.keep = true;
  E2eRunFacts facts;
  std::vector<std::string> unmet;
  EXPECT_TRUE(run_case(*c, options, &unmet, &facts)) << ::testing::PrintToString(unmet);
  std::string out;
  ASSERT_TRUE(tapforge::read_whole_file(tapforge::path_join(facts.workdir, "kelvane.out"), &out));
  EXPECT_NE(out.find("case.config.yaml"), std::string::npos) << out;  // its first word: the configuration
  EXPECT_EQ(out.find("kelvane ran"), std::string::npos) << out;
  fs::remove_all(facts.workdir);

  auto missing = parse_case_text(scenario + "program: kelvane-tiyanfu\n", "tiyanfu.yaml", dir.path(), &err);
  ASSERT_TRUE(missing) << err;
  unmet.clear();
  EXPECT_FALSE(run_case(*missing, options, &unmet));
  ASSERT_EQ(unmet.size(), 1u);
  EXPECT_EQ(unmet[0], "program kelvane-tiyanfu is not beside " + options.kelvane);
}

}  // namespace
}  // namespace kelvane::sim
