// Helpers of the patch tests: documents decoded from text and kept alive
// for the test's length, and values written back as compact JSON.
#ifndef KESTREL_TESTS_PATCH_TESTING_H_
#define KESTREL_TESTS_PATCH_TESTING_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/json.h"
#include "kestrel/patch.h"

namespace kestrel::patch::testing {

class Documents {
 public:
  // Decodes `text`, which must be valid JSON, with exact values.
  Value Parse(std::string_view text) {
    json::DecodeResult r = json::Decode(text, {.exact = true});
    EXPECT_TRUE(r.error.ok()) << r.error.Message() << " in " << text;
    if (!r.error.ok()) return Value();
    Value root = r.doc.root;
    docs_.push_back(std::move(r.doc));
    return root;
  }
  Arena& arena() { return arena_; }

 private:
  std::vector<Document> docs_;
  Arena arena_;
};

inline std::string Compact(const Value& v) {
  std::string out;
  WriteOptions options;
  options.compact = true;
  AppendJson(v, options, out);
  return out;
}

}  // namespace kestrel::patch::testing

#endif  // KESTREL_TESTS_PATCH_TESTING_H_
