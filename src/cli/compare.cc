// Program flow after both inputs are decoded: compare, prune, print, and
// choose the exit status.
#include <cstdlib>
#include <string>

#include "cli/app.h"
#include "cli/prune.h"
#include "kestrel/diff.h"
#include "kestrel/report.h"
#include "term/writer.h"

namespace kestrel::cli {
namespace {

[[noreturn]] void Fail(const std::string& message, int status) {
  term::WriteAll(2, message);
  std::exit(status);
}

// Standard output as a rendering's sink.
class FdSink final : public diff::Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(std::string_view data) override { return term::WriteAll(fd_, data); }

 private:
  int fd_;
};

diff::Output OutputOf(const config& cfg) {
  diff::Output out;
  out.Indent = cfg.Indent;
  out.ShowTypes = cfg.ShowTypes;
  out.Colorized = cfg.Colorized;
  out.JSON = cfg.JSON;
  out.JSONValues = cfg.JSONValues;
  return out;
}

}  // namespace

void Compare(const config& cfg, Document lhs, Document rhs) {
  std::vector<diff::ConfigOpt> opts;
  if (cfg.UseSliceMyers) opts.push_back(diff::UseSliceMyers());
  auto [built, err] = diff::Diff(lhs.root, rhs.root, opts);
  if (err) Fail("Error: diff failed: " + err.Message() + "\n", 5);

  auto [root, prune_err] = pruneIgnore(std::move(built), cfg.IgnoreExcess, cfg.IgnoreValues,
                                       cfg.StreamIgnoreExcess, cfg.Ignore);
  if (prune_err) Fail("Error: ignoring failed: " + prune_err.Message() + "\n", 5);

  diff::Output output = OutputOf(cfg);
  if (cfg.OutputReport) {
    // Entries go out as they are made. The report's walk cannot fail, so no
    // partial report can precede its error message.
    term::Writer out(1);
    Error report_err = diff::ReportEach(root.get(), output, [&](std::string_view entry) {
      out.Write(entry);
      out.Write("\n");
    });
    if (report_err) Fail("Error: Failed to generate report: " + report_err.Message() + "\n", 5);
    out.Flush();
  } else {
    // The rendering goes out in pieces as it is made.
    FdSink out(1);
    diff::WriteIndent(out, *root, "", "", output);
    out.Write("\n");
  }
  int status = root->Diff() == diff::Identical ? 0 : 6;
  // The documents and the tree die with the process: freeing them one by one
  // would only cost time.
  std::exit(status);
}

}  // namespace kestrel::cli
