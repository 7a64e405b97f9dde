// Program flow after both inputs are decoded: compare, prune, print, and
// choose the exit status.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "cli/app.h"
#include "cli/fatal.h"
#include "cli/prune.h"
#include "cli/status.h"
#include "kestrel/diff.h"
#include "kestrel/report.h"
#include "term/writer.h"

namespace kestrel::cli {
namespace {

[[noreturn]] void Fail(const std::string& message, Status status) {
  term::WriteAll(2, message);
  std::exit(Code(status));
}

// Standard output as a rendering's sink.
class FdSink final : public diff::Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(std::string_view data) override {
    if (term::WriteAll(fd_, data)) return true;
    error_ = errno;
    return false;
  }
  // The errno value of the failed write.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace

diff::Output OutputOf(const config& cfg) {
  diff::Output out;
  out.Indent = cfg.Indent;
  out.ShowTypes = cfg.ShowTypes;
  out.Colorized = cfg.Colorized;
  out.JSON = cfg.JSON;
  out.JSONValues = cfg.JSONValues;
  out.TerminalSafe = cfg.TerminalSafe;
  return out;
}

void Compare(const config& cfg, Document lhs, Document rhs) {
  Compare(cfg, lhs.root, rhs.root, {});
}

void Compare(const config& cfg, const Value& lhs, const Value& rhs,
             const std::vector<int>& close_when_identical) {
  std::vector<diff::ConfigOpt> opts;
  if (cfg.UseSliceMyers) opts.push_back(diff::UseSliceMyers());
  auto [built, err] = diff::Diff(lhs, rhs, opts);
  if (err) Fail("Error: diff failed: " + err.Message() + "\n", Status::kFailure);

  auto [root, prune_err] = pruneIgnore(std::move(built), cfg.IgnoreExcess, cfg.IgnoreValues,
                                       cfg.StreamIgnoreExcess, cfg.Ignore);
  if (prune_err) Fail("Error: ignoring failed: " + prune_err.Message() + "\n", Status::kFailure);

  diff::Output output = OutputOf(cfg);
  if (cfg.OutputReport) {
    // Entries go out as they are made. The report's walk cannot fail, so no
    // partial report can precede its error message.
    term::Writer out(1);
    Error report_err = diff::ReportEach(root.get(), output, [&](std::string_view entry) {
      out.Write(entry);
      out.Write("\n");
      if (out.error() != 0) ExitWriteFailed(out.error());
    });
    if (report_err)
      Fail("Error: Failed to generate report: " + report_err.Message() + "\n", Status::kFailure);
    if (!out.Flush()) ExitWriteFailed(out.error());
  } else {
    // The rendering goes out in pieces as it is made; it stops at the first
    // piece that cannot be written.
    FdSink out(1);
    if (!diff::WriteIndent(out, *root, "", "", output) || !out.Write("\n")) {
      ExitWriteFailed(out.error());
    }
  }
  Status status = root->Diff() == diff::Identical ? Status::kIdentical : Status::kDiffer;
  if (status == Status::kIdentical) {
    for (int fd : close_when_identical) ::close(fd);
  }
  // The documents and the tree die with the process: freeing them one by one
  // would only cost time.
  std::exit(Code(status));
}

}  // namespace kestrel::cli
