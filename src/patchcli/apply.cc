// kestrel-patch apply: decode, apply, and write the result.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/fatal.h"
#include "cli/inputs.h"
#include "cli/status.h"
#include "kestrel/arena.h"
#include "kestrel/json.h"
#include "kestrel/patch.h"
#include "patchcli/app.h"
#include "patchcli/replace.h"
#include "term/writer.h"

namespace kestrel::patchcli {
namespace {

[[noreturn]] void Fail(const std::string& message, cli::Status status) {
  term::WriteAll(2, message);
  std::exit(cli::Code(status));
}

}  // namespace

void RunApply(const ApplyConfig& cfg) {
  // Only a regular file can be replaced; anything else (a pipe, a device)
  // is refused before it is read. One that cannot be found is the reading's
  // failure, reported as for any input.
  struct stat st;
  if (cfg.InPlace && ::stat(cfg.Document.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Fail("Error: cannot replace " + cfg.Document + ": not a regular file\n", cli::Status::kFailure);
  }
  auto [doc, patch_doc] =
      cli::ParseFiles(cfg.Document, cfg.Patch, json::DecodeOptions{.exact = true});
  Arena arena;
  Value result;
  Error err = cfg.Merge ? patch::ApplyMergePatch(doc.root, patch_doc.root, arena, &result)
                        : patch::ApplyPatch(doc.root, patch_doc.root, arena, &result);
  if (err) {
    // A patch that is no patch document is refused as a file that holds no
    // JSON is; one that does not fit this document is the command's failure.
    const patch::PatchError* detail = err.As<patch::PatchError>();
    if (detail != nullptr && detail->kind == patch::PatchError::Kind::kInvalid) {
      Fail("Error: " + cfg.Patch + " is not a patch document: " + err.Message() + "\n",
           cli::Status::kInvalidInput);
    }
    Fail("Error: cannot apply " + cfg.Patch + ": " + err.Message() + "\n", cli::Status::kFailure);
  }

  patch::WriteOptions write;
  write.indent = cfg.Indent;
  write.compact = cfg.Compact;
  // The document goes out in pieces as it is written, never held whole.
  auto write_document = [&](int fd) {
    FdSink sink(fd);
    return patch::WriteJson(result, write, sink) && term::WriteAll(fd, "\n");
  };
  if (cfg.InPlace) {
    if (Error replace_err = ReplaceFile(cfg.Document, write_document)) {
      Fail("Error: cannot replace " + cfg.Document + ": " + replace_err.Message() + "\n",
           cli::Status::kFailure);
    }
  } else if (!write_document(1)) {
    cli::ExitWriteFailed(errno);
  }
  // The documents die with the process.
  std::exit(cli::Code(cli::Status::kIdentical));
}

}  // namespace kestrel::patchcli
