// The stages of applying a patch, timed one by one: decoding the document
// (DecodeFile, with exact values unless --plain), decoding the patch, ApplyPatch (or
// ApplyMergePatch), and writing the result (AppendJson into one string, indented or compact), then
// the total. Compare the total with bench/reference_parse on the same document: the target of an
// application is 1.5 times that parse.
//
//   patch_apply_bench [--merge] [--compact] [--plain] [--runs N] DOCUMENT PATCH
//
// Prints one line per stage, the best of N runs (default 3): seconds, and
// for the decode and write stages the throughput in MB/s of the document.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrel/json.h"
#include "kestrel/patch.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool merge = false;
  bool compact = false;
  bool plain = false;
  int runs = 3;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    if (std::strcmp(argv[arg], "--merge") == 0) {
      merge = true;
    } else if (std::strcmp(argv[arg], "--compact") == 0) {
      compact = true;
    } else if (std::strcmp(argv[arg], "--plain") == 0) {
      plain = true;
    } else if (std::strcmp(argv[arg], "--runs") == 0 && arg + 1 < argc) {
      runs = std::atoi(argv[++arg]);
    } else {
      break;
    }
  }
  if (argc - arg != 2) {
    std::fprintf(stderr,
                 "usage: patch_apply_bench [--merge] [--compact] [--plain] [--runs N] DOC PATCH\n");
    return 2;
  }
  const char* names[] = {"decode document", "decode patch", "apply", "write", "total"};
  double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};
  size_t out_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    double t[5];
    double start = Now();
    kestrel::json::DecodeOptions decode;
    decode.exact = !plain;
    kestrel::json::FileResult doc = kestrel::json::DecodeFile(argv[arg], decode);
    t[0] = Now();
    kestrel::json::FileResult patch = kestrel::json::DecodeFile(argv[arg + 1], decode);
    t[1] = Now();
    if (!doc.error.ok() || !patch.error.ok()) {
      std::fprintf(stderr, "%s\n", (doc.error.ok() ? patch.error : doc.error).Message().c_str());
      return 4;
    }
    kestrel::Value result;
    kestrel::Error e =
        merge
            ? kestrel::patch::ApplyMergePatch(doc.doc.root, patch.doc.root, *doc.doc.arena, &result)
            : kestrel::patch::ApplyPatch(doc.doc.root, patch.doc.root, *doc.doc.arena, &result);
    t[2] = Now();
    if (e) {
      std::fprintf(stderr, "%s\n", e.Message().c_str());
      return 5;
    }
    std::string out;
    kestrel::patch::WriteOptions options;
    options.compact = compact;
    kestrel::patch::AppendJson(result, options, out);
    t[3] = Now();

    out_bytes = out.size();
    t[4] = t[3];
    double prev = start;
    for (int i = 0; i < 4; ++i) {
      best[i] = std::min(best[i], t[i] - prev);
      prev = t[i];
    }
    best[4] = std::min(best[4], t[4] - start);
  }
  for (int i = 0; i < 5; ++i) std::printf("%-16s %8.3f s\n", names[i], best[i]);
  std::printf("%-16s %8.1f MB/s (%zu bytes)\n", "write speed", out_bytes / best[3] / 1e6,
              out_bytes);
  return 0;
}
