/*
 * Checks how the legacy configuration is loaded, first from the carried files as they are and then
 * from edited copies of them. The path under test runs from diduvoz.dat to the hw file it names,
 * from there to the press configuration, and includes a hash comparison against MANIFEST.txt.
 * Tests on ConfigFolder edit the raw bytes in files_ and then load, which builds a new tree; what
 * comes back is a configuration with warnings or a refusal whose full text is compared. The last
 * tests call the path, decoding and manifest helpers directly.
 */
#include "convert/legacy_config.hpp"

#include <filesystem>
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "common/codec.hpp"
#include "coverage/refused.hpp"
#include "pycompat/pycompat.hpp"
#include "support/test_support.hpp"
#include "convert/convert_internal.hpp"

namespace inkhaven::convert {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// The PLOTHOME value of the carried diduvoz.dat. Windows paths below this folder are mapped into
// the tree; in expected error texts it is spelled out with doubled backslashes, as quoting renders
// it.
const std::string kHome = "C:\\Raz Azovuz Avudar-CIP4(PPF)";
const std::string kNotProven = "; the output is not proven for this setting";

// A failure of the configuration folder as the legacy converter worded it:
// the system's text alone, or the whole operating-system error naming the
// display path. The numbers are those of the platform's file layer; Windows
// words its texts itself (and in the system's language).
#ifdef _WIN32
std::string NoSuchFileText() { return strerror(ERROR_FILE_NOT_FOUND); }
std::string MissingFolderError(std::string_view quoted) {
  return "[WinError 3] " + strerror(ERROR_PATH_NOT_FOUND) + ": " + std::string(quoted);
}
std::string NotAFolderError(std::string_view quoted) {
  return "[WinError 267] " + strerror(ERROR_DIRECTORY) + ": " + std::string(quoted);
}
#else
std::string NoSuchFileText() { return "No such file or directory"; }
std::string MissingFolderError(std::string_view quoted) {
  return "[Errno 2] No such file or directory: " + std::string(quoted);
}
std::string NotAFolderError(std::string_view quoted) { return "[Errno 20] Not a directory: " + std::string(quoted); }
#endif

// Puts the byte order mark in front, by which the tests tell wide files from narrow ones. Narrow
// undoes this: the mark does not appear in the decoded text.
std::string Wide(std::string_view text) { return "\xFF\xFE" + pycompat::EncodeUTF16LE(text).value(); }
std::string Narrow(std::string_view wide) { return pycompat::DecodeUTF16(wide).value(); }

// Lines of a carried text file, each with its line end.
size_t CountCrLfLines(const std::string& text, bool* all_crlf) {
  // A last piece without a line end still counts as a line but clears the flag: "a\r\nb" gives 2
  // lines and false. Empty text gives 0 lines and true.
  size_t lines = 0, start = 0;
  *all_crlf = true;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      *all_crlf = false;
      ++lines;
      break;
    }
    if (lf == 0 || text[lf - 1] != '\r') *all_crlf = false;
    ++lines;
    start = lf + 1;
  }
  return lines;
}

TEST(EmbeddedConfig, TreeHoldsEveryFileOfTheFolderByteForByte) {
  const std::filesystem::path dir = std::string(INKHAVEN_SOURCE_DIR) + "/config";
  const auto& tree = config::Embedded();
  size_t on_disk = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    const std::string rel = std::filesystem::relative(entry.path(), dir).generic_string();
    auto data = tree.Read(rel);
    ASSERT_TRUE(data.has_value()) << rel;
    EXPECT_EQ(*data, test::Slurp(entry.path())) << rel;
  }
  // Every file on disk was found in the tree above, so equal counts prove that the tree holds
  // nothing else.
  EXPECT_EQ(tree.Files().size(), on_disk);

  EXPECT_EQ(tree.List(".").value(), (Strings{"MANIFEST.txt", "Presses", "Specials.cfg", "cmnd.cfg", "cmnd.hw",
                                             "diduvoz.cfg", "diduvoz.dat", "ryobi52x.hw"}));
  EXPECT_EQ(tree.List("Presses/Ryobi").value(), (Strings{"RyobiPress520.cfg"}));
  EXPECT_TRUE(tree.IsRegularFile("Presses/Ryobi/RyobiPress520.cfg"));
  EXPECT_FALSE(tree.IsRegularFile("Presses"));
  EXPECT_TRUE(tree.IsDir("Presses"));
  EXPECT_FALSE(tree.IsRegularFile("presses/ryobi/ryobipress520.cfg")) << "the tree itself is exact";

  auto missing = tree.Read("nothing.cfg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(pycompat::ClassOf(missing.error()), "FileNotFoundError");
  EXPECT_FALSE(tree.Read("Presses").has_value());
  EXPECT_FALSE(tree.List("diduvoz.dat").has_value());
  EXPECT_FALSE(tree.List("Nowhere").has_value());
}

TEST(EmbeddedConfig, CarriedFilesHaveTheirEncodingsAndLines) {
  const auto& tree = config::Embedded();
  struct Case {
    std::string path;
    bool wide;
    size_t lines;
  } cases[] = {
      {"diduvoz.dat", true, 151}, {"ryobi52x.hw", true, 11},  {"Presses/Ryobi/RyobiPress520.cfg", true, 41},
      {"cmnd.cfg", true, 43},     {"Specials.cfg", false, 8}, {"diduvoz.cfg", false, 0},
  };
  for (const auto& c : cases) {
    const std::string bytes = tree.Read(c.path).value();
    ASSERT_EQ(bytes.substr(0, 2) == "\xFF\xFE", c.wide) << c.path;
    const std::string text = c.wide ? Narrow(bytes) : bytes;
    bool all_crlf = false;
    const size_t lines = CountCrLfLines(text, &all_crlf);
    EXPECT_TRUE(all_crlf) << c.path;
    // A count of 0 in the table means that the number of lines is not checked.
    if (c.lines) {
      EXPECT_EQ(lines, c.lines) << c.path;
    }
  }
  // cmnd.hw: the first ten options of ryobi52x.hw, then -zorevar naming
  // cmnd.cfg, with no line end after it.
  const std::string hw = Narrow(tree.Read("ryobi52x.hw").value());
  const std::string cmnd_hw = Narrow(tree.Read("cmnd.hw").value());
  EXPECT_EQ(cmnd_hw, hw.substr(0, hw.find("-zorevar")) + "-zorevar \"" + kHome + "\\cmnd.cfg\"");
  EXPECT_EQ(Narrow(tree.Read("Presses/Ryobi/RyobiPress520.cfg").value()).substr(0, 27),
            "IDG_OUTPUT_FORMAT\tRYOBI\r\nPR");
}

TEST(EmbeddedConfig, ManifestListsTheSevenFilesWithTrueSizesAndHashes) {
  const auto& tree = config::Embedded();
  auto entries = manifestEntries(tree, "built-in");
  ASSERT_TRUE(entries.has_value());
  std::map<std::string, std::string> roles;
  for (const auto& [path, entry] : *entries) roles[path] = entry.role;
  // The five files marked "read" are the ones that loading hashes; the two marked "reference" are
  // carried but not hashed by it.
  EXPECT_EQ(roles, (std::map<std::string, std::string>{{"diduvoz.dat", "read"},
                                                       {"ryobi52x.hw", "read"},
                                                       {"Presses/Ryobi/RyobiPress520.cfg", "read"},
                                                       {"Specials.cfg", "read"},
                                                       {"diduvoz.cfg", "read"},
                                                       {"cmnd.hw", "reference"},
                                                       {"cmnd.cfg", "reference"}}));
  for (const auto& [path, entry] : *entries) {
    EXPECT_EQ(entry.sha, common::Sha256Hex(tree.Read(path).value())) << path;
  }
  // Sizes are the fourth field, which manifestEntries does not keep.
  const std::string manifest = tree.Read("MANIFEST.txt").value();
  for (const auto& [path, entry] : *entries) {
    // The closing tab makes the hash match as a whole field and requires a further field after it.
    const std::string line = "FILE\t" + path + "\t" + entry.role + "\t" +
                             std::to_string(tree.Read(path).value().size()) + "\t" + entry.sha + "\t";
    EXPECT_NE(manifest.find(line), std::string::npos) << path;
  }
}

TEST(EmbeddedConfig, LoadsWithoutWarnings) {
  auto cfg = LoadEmbeddedConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->Source, "embedded");
  EXPECT_EQ(cfg->ConfigDir, "built-in");
  EXPECT_EQ(cfg->Plothome, kHome);
  EXPECT_EQ(cfg->Plotdatadir, kHome);
  EXPECT_EQ(cfg->Folder.FolderName, "D:\\PPF");
  EXPECT_EQ(cfg->Folder.MoveTo, "D:\\JOB");
  EXPECT_FALSE(cfg->Folder.DeleteOnCompletion);
  EXPECT_EQ(cfg->PressCfgPath, kHome + "\\Presses\\Ryobi\\RyobiPress520.cfg");
  EXPECT_EQ(cfg->HwData, config::Embedded().Read("ryobi52x.hw").value());
  EXPECT_EQ(cfg->PressCfgData, config::Embedded().Read("Presses/Ryobi/RyobiPress520.cfg").value());
  EXPECT_EQ(cfg->Warnings, Strings{});
  // The hashes cover the five configuration files used, in byte order; MANIFEST.txt and the two
  // cmnd files are not among them.
  Strings hashed;
  for (const auto& [path, sha] : cfg->FileHashes) hashed.push_back(path);
  EXPECT_EQ(hashed,
            (Strings{"Presses/Ryobi/RyobiPress520.cfg", "Specials.cfg", "diduvoz.cfg", "diduvoz.dat", "ryobi52x.hw"}));
  EXPECT_EQ(cfg->FileHashes.at("diduvoz.dat"), common::Sha256Hex(config::Embedded().Read("diduvoz.dat").value()));
  const extract::Specials want = {{{255, 255, 0},
                                   {255, 0, 255},
                                   {0, 255, 255},
                                   {0, 255, 0},
                                   {0, 0, 255},
                                   {255, 55, 0},
                                   {127, 127, 255},
                                   {127, 255, 127}}};
  EXPECT_EQ(cfg->Specials, want);
}

// A changed copy of the carried folder.
class ConfigFolder : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts from the unchanged files.
  // A test that needs a second clean start resets files_ itself.
  ConfigFolder() : files_(config::Embedded().Files()) {}

  // Replaces the value of `key` in diduvoz.dat (drops the line for nullopt).
  void SetDat(const std::string& key, std::optional<std::string> value) {
    std::string text = Narrow(files_["diduvoz.dat"]);
    // Searching for line break, key and tab together finds only a whole key at the start of a
    // line, so the file's first line cannot be changed this way. The + 2 steps over the line
    // break. In "A\t1\r\nB\t2\r\n" the search for B hits 3, the line runs from 5 up to 10, and for
    // nullopt those five characters go, line end included.
    const size_t at = text.find("\r\n" + key + "\t") + 2;
    // A failed search gives npos, and npos + 2 wraps round to 1, so that is the value to compare
    // with.
    ASSERT_NE(at, std::string::npos + 2) << key;
    const size_t end = text.find("\r\n", at) + 2;
    text.replace(at, end - at, value ? key + "\t" + *value + "\r\n" : "");
    files_["diduvoz.dat"] = Wide(text);
  }
  // The byte order mark decides the encoding, and the file is stored again in the same one, so
  // that only the wanted text changes. Just the first occurrence is replaced.
  void Replace(const std::string& path, const std::string& from, const std::string& to) {
    const bool wide = files_[path].starts_with("\xFF\xFE");
    std::string text = wide ? Narrow(files_[path]) : files_[path];
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    files_[path] = wide ? Wide(text) : text;
  }
  Result<IvsConfig> Load() {
    // A new tree for each load takes in all edits made so far. It is stored in the fixture, so it
    // stays alive after this call returns.
    tree_ = std::make_unique<config::FileTree>(files_);
    return loadConfig(*tree_, "built-in", "embedded");
  }
  // The refusal text of a failed load.
  std::string Refusal() {
    auto cfg = Load();
    if (cfg) return "loaded";
    EXPECT_TRUE(coverage::IsRefused(cfg.error())) << cfg.error().className();
    return cfg.error().message();
  }
  Strings Warnings() {
    auto cfg = Load();
    // A fatal assertion cannot be used here, since it returns without a value; the fallback list
    // lets the caller's comparison fail as well.
    EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
    return cfg ? cfg->Warnings : Strings{"not loaded"};
  }

  std::map<std::string, std::string> files_;
  std::unique_ptr<config::FileTree> tree_;
};

TEST_F(ConfigFolder, HwPathInCapitalsResolvesCaseInsensitively) {
  SetDat("FOLDER_FILE_1", "C:\\RAZ AZOVUZ AVUDAR-CIP4(PPF)\\RYOBI52X.HW");
  auto cfg = Load();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_TRUE(cfg->FileHashes.contains("ryobi52x.hw"));
  // SetDat changed the file's bytes, so its hash no longer matches. Other tests below get the same
  // warning for the same reason.
  EXPECT_EQ(cfg->Warnings,
            Strings{"config file diduvoz.dat differs from the verified copy in MANIFEST.txt" + kNotProven});
}

// Three kinds of failure have their own wording: the path is outside PLOTHOME or climbs out of it,
// a folder on the way is missing or is a file, or the last name does not exist. The last is found
// only when the file is read and therefore starts with "cannot read". Presses\..\..\x.hw goes one
// level down and two up, so it ends above the folder.
TEST_F(ConfigFolder, HwPathsThatCannotBeResolvedAreRefused) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"D:\\other\\x.hw",
       "folder hw file 'D:\\\\other\\\\x.hw' is not inside PLOTHOME: 'D:\\\\other\\\\x.hw' is not "
       "under 'C:\\\\Raz Azovuz Avudar-CIP4(PPF)'"},
      {kHome + "\\..\\x.hw",
       "folder hw file 'C:\\\\Raz Azovuz Avudar-CIP4(PPF)\\\\..\\\\x.hw' is not inside PLOTHOME: "
       "'C:\\\\Raz Azovuz Avudar-CIP4(PPF)\\\\..\\\\x.hw' leaves the configuration folder 'built-in'"},
      {kHome + "\\Presses\\..\\..\\x.hw",
       "folder hw file 'C:\\\\Raz Azovuz Avudar-CIP4(PPF)\\\\Presses\\\\..\\\\..\\\\x.hw' is not inside "
       "PLOTHOME: 'C:\\\\Raz Azovuz Avudar-CIP4(PPF)\\\\Presses\\\\..\\\\..\\\\x.hw' leaves the "
       "configuration folder 'built-in'"},
      {kHome + "\\missing.hw", "cannot read folder hw file 'built-in\\\\missing.hw': " + NoSuchFileText()},
      {kHome + "\\Presses\\nowhere\\x.hw",
       "folder hw file 'C:\\\\Raz Azovuz Avudar-CIP4(PPF)\\\\Presses\\\\nowhere\\\\x.hw' is not inside PLOTHOME: " +
           MissingFolderError("'built-in\\\\Presses\\\\nowhere'")},
      {kHome + "\\ryobi52x.hw\\deeper.hw",
       "folder hw file 'C:\\\\Raz Azovuz Avudar-CIP4(PPF)\\\\ryobi52x.hw\\\\deeper.hw' is not inside PLOTHOME: " +
           NotAFolderError("'built-in\\\\ryobi52x.hw'")},
  };
  for (const auto& c : cases) {
    SetDat("FOLDER_FILE_1", c.path);
    EXPECT_EQ(Refusal(), c.want);
  }
}

TEST_F(ConfigFolder, MissingKeysOfDiduvozDat) {
  struct Case {
    std::string key;
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {"PLOTHOME", std::nullopt, "diduvoz.dat has no PLOTHOME"},
      {"PLOTHOME", "", "diduvoz.dat has no PLOTHOME"},
      {"FOLDER_FILE_1", "", "diduvoz.dat has no FOLDER_NAME_1 / FOLDER_FILE_1 (folder monitoring)"},
      {"FOLDER_NAME_1", std::nullopt, "diduvoz.dat has no FOLDER_NAME_1 / FOLDER_FILE_1 (folder monitoring)"},
  };
  for (const auto& c : cases) {
    // Needed because a dropped line cannot be found by the next SetDat on the same key.
    files_ = config::Embedded().Files();
    SetDat(c.key, c.value);
    EXPECT_EQ(Refusal(), c.want) << c.key;
  }
  files_.erase("diduvoz.dat");
  EXPECT_EQ(Refusal(), "cannot read diduvoz.dat 'built-in\\\\diduvoz.dat': " + NoSuchFileText());
}

TEST_F(ConfigFolder, ZorevarOptionWithoutQuotesGivesAnEmptyPath) {
  // The option's path is taken from between quotes. Without them it is read as empty, and the
  // empty path is refused as lying outside PLOTHOME.
  Replace("ryobi52x.hw", "-zorevar \"" + kHome + "\\Presses\\Ryobi\\RyobiPress520.cfg\"",
          "-zorevar " + kHome + "\\Presses\\Ryobi\\RyobiPress520.cfg");
  EXPECT_EQ(Refusal(),
            "press cfg '' (from -zorevar) is not inside PLOTHOME: '' is not under "
            "'C:\\\\Raz Azovuz Avudar-CIP4(PPF)'");
  files_ = config::Embedded().Files();
  Replace("ryobi52x.hw", "\\Presses\\Ryobi\\RyobiPress520.cfg", "\\presses\\RYOBI\\ryobipress520.CFG");
  auto cfg = Load();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_TRUE(cfg->FileHashes.contains("Presses/Ryobi/RyobiPress520.cfg"));
}

TEST_F(ConfigFolder, GenerateInkDuctDataMustBeginWithOne) {
  Replace("diduvoz.cfg", "GENERATE_INK_DUCT_DATA\t1", "GENERATE_INK_DUCT_DATA\t0");
  EXPECT_EQ(Refusal(),
            "diduvoz.cfg GENERATE_INK_DUCT_DATA is not 1: ZorEvar would not count ink bits "
            "(FUN_0040a400); this case is not modelled");
  files_ = config::Embedded().Files();
  Replace("diduvoz.cfg", "GENERATE_INK_DUCT_DATA\t1", "# GENERATE_INK_DUCT_DATA\t1");
  EXPECT_EQ(Refusal(),
            "diduvoz.cfg GENERATE_INK_DUCT_DATA is not 1: ZorEvar would not count ink bits "
            "(FUN_0040a400); this case is not modelled")
      << "a missing value is refused like a wrong one";
  files_ = config::Embedded().Files();
  // Only the first character counts: 10 passes where 0 is refused. The changed bytes still give a
  // warning.
  Replace("diduvoz.cfg", "GENERATE_INK_DUCT_DATA\t1", "GENERATE_INK_DUCT_DATA\t10");
  EXPECT_EQ(Warnings(), Strings{"config file diduvoz.cfg differs from the verified copy in MANIFEST.txt" + kNotProven});
}

TEST_F(ConfigFolder, ChangedUnreadValueGivesExactlyOneWarning) {
  // The hash covers the whole file, so a change to a value that loading does not use also gives a
  // warning, one for the file.
  SetDat("PLOT_SPEED_1", "300");
  EXPECT_EQ(Warnings(), Strings{"config file diduvoz.dat differs from the verified copy in MANIFEST.txt" + kNotProven});
}

TEST_F(ConfigFolder, WithoutManifestOnlyThatIsSaid) {
  files_.erase("MANIFEST.txt");
  // This edit goes unnoticed, because without the manifest there is no hash to compare with.
  SetDat("PLOT_SPEED_1", "300");
  EXPECT_EQ(Warnings(), Strings{"config folder has no MANIFEST.txt: the configuration is not checked "
                                "against the verified copy; the output is not proven for it"});
}

TEST_F(ConfigFolder, WithoutSpecialsTheDefaultTableIsUsed) {
  // Unlike diduvoz.dat, whose absence is refused, this file has a built-in replacement; the result
  // still carries a warning.
  files_.erase("Specials.cfg");
  auto cfg = Load();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Specials, extract::kDefaultSpecials);
  EXPECT_EQ(cfg->Warnings, Strings{"config file Specials.cfg is listed in MANIFEST.txt but is missing; "
                                   "the built-in default is used" +
                                   kNotProven});
}

TEST_F(ConfigFolder, WarningsComeMissingFirstThenReadFilesInByteOrder) {
  files_.erase("Specials.cfg");
  Replace("diduvoz.cfg", "GENERATE_INK_DUCT_DATA\t1", "GENERATE_INK_DUCT_DATA\t10");
  // Without FILE at its start the line is ignored, so the hw file is read but not listed. The
  // manifest itself gives no warning for being changed.
  Replace("MANIFEST.txt", "FILE\tryobi52x.hw", "OLD\tryobi52x.hw");
  EXPECT_EQ(Warnings(), (Strings{"config file Specials.cfg is listed in MANIFEST.txt but is missing; the built-in "
                                 "default is used" +
                                     kNotProven,
                                 "config file diduvoz.cfg differs from the verified copy in MANIFEST.txt" + kNotProven,
                                 "config file ryobi52x.hw is not listed in MANIFEST.txt" + kNotProven}));
}

// The result is a pair: the path in the tree and the path shown in messages. Both take the
// spelling of names found in the tree, but only the first has its .. steps resolved. The last name
// may be missing, as new.cfg is; reading it is what then fails.
TEST_F(ConfigFolder, MapsWindowsPathsInsideTheFolder) {
  tree_ = std::make_unique<config::FileTree>(files_);
  configReader reader{*tree_, "built-in", {}};
  using Mapped = std::pair<std::string, std::string>;
  struct Case {
    std::string path;
    Mapped want;
  } cases[] = {
      {kHome + "\\presses\\Ryobi\\RyobiPress520.cfg",
       {"Presses/Ryobi/RyobiPress520.cfg", "built-in\\Presses\\Ryobi\\RyobiPress520.cfg"}},
      {"c:\\raz azovuz avudar-cip4(ppf)\\DIDUVOZ.CFG", {"diduvoz.cfg", "built-in\\diduvoz.cfg"}},
      {kHome + "\\Presses\\..\\cmnd.hw", {"cmnd.hw", "built-in\\Presses\\..\\cmnd.hw"}},
      {kHome + "\\new.cfg", {"new.cfg", "built-in\\new.cfg"}},
  };
  for (const auto& c : cases) {
    auto got = mapWindowsPath(reader, c.path, kHome + "\\\\");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // The text starts with the home folder's name but goes on with x, so comparing plain prefixes
  // would not be enough to keep it out.
  auto outside = mapWindowsPath(reader, kHome + "x\\a.cfg", kHome);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().className(), "ValueError");
}

TEST_F(ConfigFolder, LastOfSeveralNamesDifferingInCaseWins) {
  // Both Presses/Ryobi and Presses/ryobi now match RYOBI. As a missing last name is accepted,
  // choosing the first would give Presses/Ryobi/b.cfg rather than an error.
  files_["Presses/ryobi/b.cfg"] = "lower";
  tree_ = std::make_unique<config::FileTree>(files_);
  configReader reader{*tree_, "built-in", {}};
  auto got = mapWindowsPath(reader, kHome + "\\PRESSES\\RYOBI\\b.cfg", kHome);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, "Presses/ryobi/b.cfg") << "\"Ryobi\" sorts before \"ryobi\"";
  auto data = take(reader, got->first, got->second, "test");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(reader.FileHashes.at("Presses/ryobi/b.cfg"), common::Sha256Hex("lower"));
}

// Steps are worked out on the names alone: "a" with "b/../.." goes down one and up two and ends at
// ".", the top. Climbing one step further, or an absolute name, gives nullopt.
TEST(FsJoin, CleansAndNeverLeavesTheFolder) {
  using Opt = std::optional<std::string>;
  struct Case {
    std::string dir, name;
    Opt want;
  } cases[] = {
      {".", "", "."},
      {".", "a", "a"},
      {"a", "..", "."},
      {"a/b", "./c//d", "a/b/c/d"},
      {"a", "b/../..", "."},
      {".", "..", std::nullopt},
      {"a", "../../b", std::nullopt},
      {".", "/etc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fsJoin(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

// Strict means that overlong forms (C0 80, E0 80 80), surrogates (ED A0 80) and values above
// 10FFFF (F4 90 80 80) are refused, not only broken sequences.
TEST(Utf8TextFile, DecodesStrictlyInBlocks) {
  // Blocks are 8192 bytes long. With 8190 letters in front, E2 82 fills the first block and is
  // carried over, so the error at the following A is reported at 0-1 and not at 8190-8191. In the
  // same way FF at offset 8194 is reported at 2.
  const std::string fill(8190, 'a');
  struct Case {
    std::string bytes, want;  // want: the text, or the error message
    bool ok;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \u00E9 \U0001F600", true},
      {std::string(8191, 'a') + "\xC3\xA9", std::string(8191, 'a') + "\u00E9", true},
      {"\xFF", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte", false},
      {"a\xC0\x80", "'utf-8' codec can't decode byte 0xc0 in position 1: invalid start byte", false},
      {"a\xE0\x80\x80", "'utf-8' codec can't decode byte 0xe0 in position 1: invalid continuation byte", false},
      {"\xED\xA0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte", false},
      {"\xF4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte", false},
      {"\xE2\x82\x41", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte", false},
      {"\xF0\x9F\x98", "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data", false},
      {"ab\xE2", "'utf-8' codec can't decode byte 0xe2 in position 0: unexpected end of data", false},
      // Positions count from the start of the block, carried bytes included.
      {fill + "\xE2\x82"
              "A",
       "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte", false},
      {std::string(8192, 'a') + "ab\xFF", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte",
       false},
  };
  for (const auto& c : cases) {
    auto text = decodeUTF8TextFile(c.bytes);
    if (c.ok) {
      ASSERT_TRUE(text.has_value()) << text.error().message();
      EXPECT_EQ(*text, c.want);
    } else {
      ASSERT_FALSE(text.has_value()) << c.want;
      EXPECT_EQ(text.error().className(), "UnicodeDecodeError");
      EXPECT_EQ(text.error().message(), c.want);
    }
  }
}

TEST(Manifest, ReadsOnlyFileLinesOfFiveFields) {
  // Only a.cfg and d.cfg count. The b.cfg line starts with "file" in small letters, and c.cfg has
  // four fields instead of at least five. Fields after the fifth are ignored, and of the two lines
  // for d.cfg the later one wins.
  const std::string manifest =
      "free text\r\nFILE\ta.cfg\tread\t1\tsha-a\tC:\\a.cfg\rfile\tb.cfg\tread\t1\tsha-b\tC:\\b\n"
      "FILE\tc.cfg\tread\t1\n"
      "FILE\td.cfg\treference\t1\tsha-d\n"
      "FILE\td.cfg\tread\t2\tsha-d2\textra\tfields\n";
  config::FileTree tree(std::map<std::string, std::string>{{"MANIFEST.txt", manifest}});
  auto entries = manifestEntries(tree, "x");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at("a.cfg").sha, "sha-a");
  EXPECT_EQ(entries->at("d.cfg").role, "read");
  EXPECT_EQ(entries->at("d.cfg").sha, "sha-d2");

  // A tree without a manifest gives an empty map, not an error; the warning about it comes from
  // loading.
  EXPECT_TRUE(manifestEntries(config::FileTree(std::map<std::string, std::string>{}), "x")->empty());
  // This line has too few fields and would be skipped, so the error shows that the text is decoded
  // before its fields are looked at.
  auto bad = manifestEntries(config::FileTree(std::map<std::string, std::string>{{"MANIFEST.txt", "FILE\t\xFF"}}), "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().className(), "UnicodeDecodeError");
}

}  // namespace
}  // namespace inkhaven::convert
