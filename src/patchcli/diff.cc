// kestrel-patch diff: compare, prune, and print the patch.
#include "kestrel/diff.h"

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/fatal.h"
#include "cli/inputs.h"
#include "cli/prune.h"
#include "cli/status.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "patchcli/app.h"
#include "term/writer.h"

namespace kestrel::patchcli {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  term::WriteAll(2, message);
  std::exit(cli::Code(cli::Status::kFailure));
}

}  // namespace

void RunDiff(const DiffConfig& cfg) {
  auto [lhs, rhs] = cli::ParseFiles(cfg.Left, cfg.Right, json::DecodeOptions{.exact = true});
  std::vector<diff::ConfigOpt> opts;
  if (!cfg.ByPosition) opts.push_back(diff::UseSliceMyersPairing());
  for (const DiffConfig::KeyRule& k : cfg.Keys) opts.push_back(diff::UseKey(k.pattern, k.field));
  for (const std::string& u : cfg.Unordered) opts.push_back(diff::UseUnordered(u));
  // Why an array could not be matched so, once per pattern: the first
  // array it selected that failed, which the others mostly resemble.
  std::set<std::string> warned;
  opts.push_back(diff::UseArrayWarnings([&warned](const diff::ArrayWarning& w) {
    if (!warned.insert(std::string(w.pattern)).second) return;
    std::string field = w.field.empty() ? std::string() : "=" + std::string(w.field);
    term::WriteAll(2, "Warning: " + std::string(w.path.empty() ? "the document" : w.path) + " (" +
                          std::string(w.pattern) + field +
                          ") compared the ordinary way: " + std::string(w.reason) + "\n");
  }));
  auto [built, err] = diff::Diff(lhs.root, rhs.root, opts);
  if (err) Fail("Error: diff failed: " + err.Message() + "\n");
  auto [root, prune_err] = cli::pruneIgnore(std::move(built), cfg.IgnoreExcess,
                                            /*ignore_values=*/false,
                                            /*stream_ignore_excess=*/false, cfg.Ignore);
  if (prune_err) Fail("Error: ignoring failed: " + prune_err.Message() + "\n");

  patch::WriteOptions write;
  write.compact = cfg.Compact;
  // The patch goes out in pieces as it is written, once it is known to
  // exist: nothing is written before an error.
  FdSink out(1);
  bool written;
  if (cfg.Merge) {
    Arena arena;
    Value merge_patch;
    Error merge_err = patch::MakeMergePatch(*root, arena, &merge_patch);
    if (merge_err)
      Fail("Error: no merge patch can express the change: " + merge_err.Message() + "\n");
    written = patch::WriteJson(merge_patch, write, out);
  } else {
    std::vector<patch::Operation> ops;
    Error make_err = patch::MakePatch(*root, {.check = cfg.Check}, &ops);
    if (make_err) Fail("Error: cannot make the patch: " + make_err.Message() + "\n");
    written = patch::WritePatch(ops, write, out);
  }
  if (!written || !term::WriteAll(1, "\n")) cli::ExitWriteFailed(errno);
  cli::Status status =
      root->Diff() == diff::Identical ? cli::Status::kIdentical : cli::Status::kDiffer;
  // The documents and the tree die with the process.
  std::exit(cli::Code(status));
}

}  // namespace kestrel::patchcli
