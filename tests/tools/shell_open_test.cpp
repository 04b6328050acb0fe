// Opening files: new files, encrypted files with the right and a wrong password, read-only
// opening, and the command line's own errors.
#include <stdlib.h>

#include <filesystem>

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

// A password may come from a file descriptor or an environment variable instead of the
// command line, where other users can read it.
TEST_F(ShellTest, APasswordComesFromADescriptorOrTheEnvironment) {
  MakeLedger(Path("cifrato.zdb"), "segreto");
  ShellRun fd = Run({"--password-fd", "0", Path("cifrato.zdb")}, "segreto\n.tables\n");
  EXPECT_EQ(fd.out, "acquisti\n");
  EXPECT_EQ(fd.status, 0) << fd.err;
  ::setenv("VELTRA_TEST_PASSWORD", "segreto", 1);
  ShellRun env = Run({"-password-env", "VELTRA_TEST_PASSWORD", Path("cifrato.zdb"), ".tables"});
  ::unsetenv("VELTRA_TEST_PASSWORD");
  EXPECT_EQ(env.out, "acquisti\n");
  EXPECT_EQ(env.status, 0) << env.err;
  ShellRun unset = Run({"-password-env", "VELTRA_TEST_NOT_SET", Path("cifrato.zdb"), ".tables"});
  EXPECT_EQ(unset.err, "Error: the environment variable VELTRA_TEST_NOT_SET is not set\n");
  EXPECT_EQ(unset.status, 1);
}

// New encrypted files: no DES, a warning for a short password, and one rule (code page
// 1252) for the bytes of a password with accented letters.
TEST_F(ShellTest, NewEncryptedFilesRefuseDesAndWarnOfShortPasswords) {
  for (const char* cipher : {"DES_Single", "des_triple"}) {
    ShellRun des = Run({"-p", "una password lunga", "-cipher", cipher, Path("d.zdb"), ".tables"});
    EXPECT_NE(des.err.find("DES ciphers are weak"), std::string::npos) << des.err;
    EXPECT_EQ(des.status, 1);
    EXPECT_FALSE(std::filesystem::exists(Path("d.zdb")));
  }
  ShellRun good =
      Run({"-p", "una password lunga", "-cipher", "Rijndael_256", Path("r.zdb"), ".tables"});
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(good.status, 0);
  ShellRun short_one = Run({"-p", "caff\u00E8", Path("c.zdb"), ".tables"});
  EXPECT_EQ(short_one.err,
            "Warning: a password shorter than 12 characters is quickly guessed from a copy of "
            "the file\n");
  EXPECT_EQ(short_one.status, 0);
  EXPECT_EQ(Run({"-p", "caff\u00E8", Path("c.zdb"), ".tables"}).status, 0);
  ShellRun wrong = Run({"-p", "caffe", Path("c.zdb"), ".tables"});
  EXPECT_EQ(wrong.status, 1);
  ShellRun outside = Run({"-p", "\u65E5\u672C\u65E5\u672C", Path("j.zdb"), ".tables"});
  EXPECT_EQ(outside.err, "Error: the password has characters that code page 1252 lacks\n");
  EXPECT_EQ(outside.status, 1);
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
  EXPECT_EQ(Run({"-version"}).out, "veltra 0.2.0\n");
  ShellRun help = Run({"-help"});
  EXPECT_NE(help.out.find("--nullvalue"), std::string::npos) << help.out;
  EXPECT_EQ(help.status, 0);
  // An unknown option is an error (status 2) with the nearest option as a hint, whether
  // written with one dash or two; nothing runs.
  for (const char* typo : {"-headers", "--headers", "-bali"}) {
    ShellRun bad = Run({typo, Path("x.zdb"), "CREATE TABLE t (a INTEGER)"});
    EXPECT_EQ(bad.status, 2) << typo;
    EXPECT_EQ(bad.out, "") << typo;
    EXPECT_NE(bad.err.find(std::string("unknown option: ") + typo), std::string::npos) << bad.err;
    const char* hint = std::string(typo).find("bali") != std::string::npos
                           ? "Did you mean -bail?"
                           : "Did you mean -header?";
    EXPECT_NE(bad.err.find(hint), std::string::npos) << bad.err;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("x.zdb")));
  ShellRun far = Run({"--no-such-option", Path("x.zdb")});
  EXPECT_EQ(far.status, 2);
  EXPECT_EQ(far.err.find("Did you mean"), std::string::npos) << far.err;
  ShellRun none = Run({});
  EXPECT_EQ(none.err, "Error: a database file is needed (veltra --help)\n");
  EXPECT_EQ(none.status, 1);
}

}  // namespace
}  // namespace veltra::shell_test
