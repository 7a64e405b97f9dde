// The option lists of the man pages and of README.md against the tools'
// option tables, so that none drifts from what the tools accept: the same
// options in the same order, the same short letters, a value exactly where
// the option takes one; and the man pages' synopses name the positional
// arguments. kestrel-patch's documents list the options of every command
// once, and each command's own options under the command.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/config.h"
#include "flags/flags.h"
#include "gtest/gtest.h"
#include "patchcli/config.h"

namespace kestrel::cli {
namespace {

// One option as a document lists it, written back in one form to compare:
// "-i, --ignore=VALUE" or "--json".
std::string Form(char short_name, const std::string& long_name, bool takes_value) {
  std::string form;
  if (short_name != 0) form += std::string("-") + short_name + ", ";
  form += "--" + long_name;
  if (takes_value) form += "=VALUE";
  return form;
}

std::vector<std::string> Forms(const flags::Parser& parser) {
  std::vector<std::string> forms;
  for (const flags::Group* group : parser.AllGroups()) {
    for (const flags::Option& option : group->options) {
      forms.push_back(Form(option.short_name, option.long_name, option.TakesValue()));
    }
  }
  return forms;
}

std::vector<std::string> TableForms() {
  config cfg;
  return Forms(NewParser(cfg, "kestrel"));
}

// kestrel-patch: the options of the program without a command, which
// every command takes too.
std::vector<std::string> PatchCommonForms() {
  std::string command;
  return Forms(patchcli::NewToolParser(&command, "kestrel-patch"));
}

// The options of one command of kestrel-patch but the common ones, in the
// order of its table.
std::vector<std::string> PatchCommandForms(std::string_view name) {
  patchcli::DiffConfig diff;
  patchcli::ApplyConfig apply;
  std::vector<std::string> all = Forms(
      name == patchcli::kDiffCommand ? patchcli::NewDiffParser(diff, "kestrel-patch diff")
                                     : patchcli::NewApplyParser(apply, "kestrel-patch apply"));
  std::vector<std::string> common = PatchCommonForms();
  std::vector<std::string> own;
  for (const std::string& form : all) {
    if (std::find(common.begin(), common.end(), form) == common.end()) own.push_back(form);
  }
  return own;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of a roff line without font changes, with \- as a dash.
std::string Plain(std::string line) {
  line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(line, std::regex(R"(\\-)"), "-");
}

// The option a heading such as "-i, --ignore=GLOB" or "`--json`" names, in
// the form of Form(); empty when it names none.
std::string FormOf(const std::string& heading) {
  static const std::regex kOption(R"(^(-([A-Za-z]), )?--([a-z][a-z-]*)(=([A-Z_]+))?$)");
  std::smatch m;
  if (!std::regex_match(heading, m, kOption)) return "";
  char short_name = m[2].matched ? m[2].str()[0] : 0;
  return Form(short_name, m[3].str(), m[4].matched);
}

TEST(DocsTest, ManPageListsTheOptionTable) {
  std::vector<std::string> lines = Lines(ReadFile(KESTREL_MAN_PAGE));
  std::vector<std::string> listed;
  bool in_options = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH", 0) == 0) in_options = lines[i] == ".SH OPTIONS";
    // Every entry of the section is a .TP paragraph led by the option.
    if (in_options && lines[i] == ".TP" && i + 1 < lines.size()) {
      std::string heading = Plain(lines[i + 1]);
      std::string form = FormOf(heading);
      EXPECT_NE(form, "") << "not an option heading: " << lines[i + 1];
      listed.push_back(form);
    }
  }
  EXPECT_EQ(listed, TableForms());
}

TEST(DocsTest, ManPageSynopsisNamesThePositionalArguments) {
  config cfg;
  flags::Parser parser = NewParser(cfg, "kestrel");
  std::string names;
  for (std::string_view name : parser.PositionalNames()) {
    names += (names.empty() ? "" : " ") + std::string(name);
  }
  std::string text = ReadFile(KESTREL_MAN_PAGE);
  size_t synopsis = text.find(".SH SYNOPSIS\n");
  ASSERT_NE(synopsis, std::string::npos);
  EXPECT_NE(text.find(".I " + names + "\n", synopsis), std::string::npos) << names;
}

TEST(DocsTest, ReadmeTableListsTheOptionTable) {
  // The rows of the table under "## Options" start with the option in
  // backticks: | `-i`, `--ignore=GLOB` | ... |
  std::vector<std::string> lines = Lines(ReadFile(KESTREL_README));
  std::vector<std::string> listed;
  bool in_options = false;
  for (const std::string& line : lines) {
    if (line.rfind("## ", 0) == 0) in_options = line == "## Options";
    if (!in_options || line.rfind("| `-", 0) != 0) continue;
    std::string cell = line.substr(2, line.find(" |", 2) - 2);
    std::string heading = std::regex_replace(cell, std::regex("`"), "");
    std::string form = FormOf(heading);
    EXPECT_NE(form, "") << "not an option: " << line;
    listed.push_back(form);
  }
  EXPECT_EQ(listed, TableForms());
}

// The option headings of each subsection (.SS) of the man page's OPTIONS
// section, by the subsection's title.
std::map<std::string, std::vector<std::string>> ManPageOptionsBySubsection(
    const std::string& path) {
  std::vector<std::string> lines = Lines(ReadFile(path));
  std::map<std::string, std::vector<std::string>> listed;
  bool in_options = false;
  std::string subsection;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH", 0) == 0) in_options = lines[i] == ".SH OPTIONS";
    if (lines[i].rfind(".SS ", 0) == 0) subsection = Plain(lines[i].substr(4));
    if (in_options && lines[i] == ".TP" && i + 1 < lines.size()) {
      std::string form = FormOf(Plain(lines[i + 1]));
      EXPECT_NE(form, "") << "not an option heading: " << lines[i + 1];
      listed[subsection].push_back(form);
    }
  }
  return listed;
}

TEST(DocsTest, PatchManPageListsTheOptionTables) {
  std::map<std::string, std::vector<std::string>> listed =
      ManPageOptionsBySubsection(KESTREL_PATCH_MAN_PAGE);
  EXPECT_EQ(listed["Every command"], PatchCommonForms());
  for (const patchcli::CommandSummary& c : patchcli::kCommands) {
    std::string title = "kestrel-patch " + std::string(c.name);
    EXPECT_EQ(listed[title], PatchCommandForms(c.name)) << title;
  }
  EXPECT_EQ(listed.size(), std::size(patchcli::kCommands) + 1);
}

TEST(DocsTest, PatchManPageSynopsisNamesTheCommandsAndTheirArguments) {
  std::string text = ReadFile(KESTREL_PATCH_MAN_PAGE);
  size_t synopsis = text.find(".SH SYNOPSIS\n");
  ASSERT_NE(synopsis, std::string::npos);
  patchcli::DiffConfig diff;
  patchcli::ApplyConfig apply;
  for (const flags::Parser& parser : {patchcli::NewDiffParser(diff, "kestrel-patch diff"),
                                      patchcli::NewApplyParser(apply, "kestrel-patch apply")}) {
    std::string names;
    for (std::string_view name : parser.PositionalNames()) {
      names += (names.empty() ? "" : " ") + std::string(name);
    }
    EXPECT_NE(text.find(".I " + names + "\n", synopsis), std::string::npos) << names;
  }
  for (const patchcli::CommandSummary& c : patchcli::kCommands) {
    EXPECT_NE(text.find(".B kestrel\\-patch " + std::string(c.name) + "\n", synopsis),
              std::string::npos)
        << c.name;
  }
}

TEST(DocsTest, ReadmeTablesListThePatchCommandsOptions) {
  // Under "## kestrel-patch", a "### kestrel-patch COMMAND" subsection per
  // command whose table rows start with the option in backticks.
  std::vector<std::string> lines = Lines(ReadFile(KESTREL_README));
  std::map<std::string, std::vector<std::string>> listed;
  bool in_tool = false;
  std::string command;
  for (const std::string& line : lines) {
    if (line.rfind("## ", 0) == 0) in_tool = line == "## kestrel-patch";
    if (line.rfind("### ", 0) == 0) command = line.substr(4);
    if (!in_tool || line.rfind("| `-", 0) != 0) continue;
    std::string cell = line.substr(2, line.find(" |", 2) - 2);
    std::string form = FormOf(std::regex_replace(cell, std::regex("`"), ""));
    EXPECT_NE(form, "") << "not an option: " << line;
    listed[command].push_back(form);
  }
  for (const patchcli::CommandSummary& c : patchcli::kCommands) {
    std::string title = "kestrel-patch " + std::string(c.name);
    EXPECT_EQ(listed[title], PatchCommandForms(c.name)) << title;
  }
  EXPECT_EQ(listed.size(), std::size(patchcli::kCommands));
}

}  // namespace
}  // namespace kestrel::cli
