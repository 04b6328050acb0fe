// Opening files: new files, encrypted files with the right and a wrong password, read-only
// opening, and the command line's own errors.
#include "ledger_file.h"
#include "shell_fixture.h"

namespace veltra::shell_test {
namespace {

TEST_F(ShellTest, AMissingFileIsMadeUnlessReadOnly) {
  ShellRun r = Run({Path("nuovo.zdb"), ".tables", ".check"});
  EXPECT_EQ(r.out, "0 tables checked: ok\n");
  EXPECT_EQ(r.status, 0) << r.err;

  r = Run({"-readonly", Path("manca.zdb"), ".tables"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Database file '" + Path("manca.zdb") + "' does not exist\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ShellTest, EncryptedFilesOpenOnlyWithTheirPassword) {
  MakeLedger(Path("cifrato.zdb"), "segreto");
  ShellRun good = Run({"-p", "segreto", Path("cifrato.zdb"), ".tables"});
  EXPECT_EQ(good.out, "acquisti\n");
  EXPECT_EQ(good.status, 0) << good.err;

  // A wrong password, and none at all without a terminal to ask on.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "sbagliata", Path("cifrato.zdb"), ".tables"},
        std::vector<std::string>{Path("cifrato.zdb"), ".tables"}}) {
    ShellRun bad = Run(args);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: Cannot open database - incorrect password - Native error: 30445\n");
    EXPECT_EQ(bad.status, 1);
  }
}

TEST_F(ShellTest, ReadOnlyFilesRefuseChanges) {
  MakeLedger(Path("l.zdb"));
  Write("a.csv", "fornitore\nUno\n");
  ShellRun r = Run({"-readonly", Path("l.zdb"), ".import " + Path("a.csv") + " acquisti"});
  EXPECT_EQ(r.err, "Error: Cannot modify a read-only dataset\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Run({"-readonly", Path("l.zdb"), ".check"}).status, 0);
}

TEST_F(ShellTest, CommandLineMistakesAreReported) {
  EXPECT_EQ(Run({"-version"}).out, "veltra 0.1.0\n");
  ShellRun help = Run({"-help"});
  EXPECT_NE(help.out.find("--nullvalue"), std::string::npos) << help.out;
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(Run({"--no-such-option", Path("x.zdb")}).status, 0);
  ShellRun none = Run({});
  EXPECT_EQ(none.err, "Error: a database file is needed (veltra --help)\n");
  EXPECT_EQ(none.status, 1);
}

}  // namespace
}  // namespace veltra::shell_test
