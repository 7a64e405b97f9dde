// The option lists of the man page and of README.md against the tool's
// option table, so that neither drifts from what the tool accepts: the same
// options in the same order, the same short letters, a value exactly where
// the option takes one; and the man page's synopsis names the positional
// arguments.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/config.h"
#include "flags/flags.h"
#include "gtest/gtest.h"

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

std::vector<std::string> TableForms() {
  config cfg;
  flags::Parser parser = NewParser(cfg, "kestrel");
  std::vector<std::string> forms;
  for (const flags::Group* group : parser.AllGroups()) {
    for (const flags::Option& option : group->options) {
      forms.push_back(Form(option.short_name, option.long_name, option.TakesValue()));
    }
  }
  return forms;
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

}  // namespace
}  // namespace kestrel::cli
