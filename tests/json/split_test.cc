#include "json/split.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/json.h"
#include "text/quote.h"

namespace kestrel::json::internal {
namespace {

// A compact dump of a decoded value; of exact values also their types,
// number texts and document orders.
void Dump(const Value& v, std::string& out) {
  if (v.type() == typedesc::JsonNumber()) {
    out += NumberText(v);
    out += '=';
    out += v.AsString();
    return;
  }
  switch (v.kind()) {
    case ValueKind::Null:
      out += "null";
      break;
    case ValueKind::Bool:
      out += v.AsBool() ? "true" : "false";
      break;
    case ValueKind::Float64: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", v.AsFloat64());
      out += buf;
      break;
    }
    case ValueKind::String:
      text::AppendQuoted(out, v.AsString());
      break;
    case ValueKind::Array:
      if (v.type() != typedesc::JsonArray()) out += "?";
      out += '[';
      for (size_t i = 0; i < v.Len(); ++i) {
        if (i > 0) out += ',';
        Dump(v.Element(i), out);
      }
      out += ']';
      break;
    case ValueKind::Object:
      if (v.type() == typedesc::JsonOrderedObject()) {
        out += "ordered";
        if (const uint32_t* order = DocumentOrder(v)) {
          out += '<';
          for (size_t j = 0; j < v.ObjectSize(); ++j) out += std::to_string(order[j]) + ' ';
          out += '>';
        }
      } else if (v.type() != typedesc::JsonObject()) {
        out += "?";
      }
      out += '{';
      for (size_t i = 0; i < v.ObjectSize(); ++i) {
        if (i > 0) out += ',';
        text::AppendQuoted(out, v.StringKey(i));
        out += ':';
        Dump(v.StringValues()[i], out);
      }
      out += '}';
      break;
    default:
      ADD_FAILURE() << "unexpected kind";
  }
}

// The bytes as an unnamed regular file.
int FileOf(const std::string& text) {
  int fd = ::memfd_create("split_test", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

// Decodes `text` in pieces of `piece_bytes` on three threads, pre-scanned
// in chunks of `chunk_bytes`: the dump, or "" when it was not split or a
// piece failed. With `exact`, exact values.
std::string InPieces(const std::string& text, size_t piece_bytes, uint64_t chunk_bytes = 64,
                     bool exact = false, size_t merge_range = 1) {
  int fd = FileOf(text);
  SplitOptions options;
  options.threads = 3;
  options.piece_bytes = piece_bytes;
  options.min_size = 0;
  options.scan_chunk_bytes = chunk_bytes;
  options.exact = exact;
  options.merge_range = merge_range;
  FileResult result;
  std::string out;
  if (DecodeInPieces(fd, 0, static_cast<off_t>(text.size()), options, &result)) {
    EXPECT_TRUE(result.error.ok());
    EXPECT_NE(result.doc.arena, nullptr);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size()));
    Dump(result.doc.root, out);
  } else {
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size())) << "offset moved";
  }
  ::close(fd);
  return out;
}

std::string Sequential(const std::string& text, bool exact = false) {
  DecodeResult r = Decode(text, DecodeOptions{.exact = exact});
  std::string out;
  if (r.error.ok()) Dump(r.doc.root, out);
  return out;
}

constexpr size_t kPieceSizes[] = {1, 2, 5, 16, 64};

TEST(DecodeInPiecesTest, SameValuesAsSequential) {
  const std::vector<std::string> docs = {
      "[1,2,3,4,5,6,7,8,9,10]",
      " [ \"a\" , \"b,c\" , \"d\\\"],[\" , {\"k\":[1,2]} , [[],{}] , null , true , -1.5e3 ] \n",
      // Keys repeated across pieces: the last in document order wins.
      "{\"b\":1,\"a\":2,\"c\":3,\"a\":4,\"d\":5,\"b\":6,\"e\":7,\"a\":8}",
      "{\"k01\":1,\"k02\":2,\"k03\":3,\"k04\":4,\"k05\":5,\"k06\":6,\"k07\":7,\"k08\":8}",
      // The bulk one level down, and two levels down, with members around.
      "{\"meta\":{\"v\":1},\"users\":[{\"id\":1,\"n\":\"x\"},{\"id\":2,\"n\":\"y\"},"
      "{\"id\":3,\"n\":\"z\"},{\"id\":4,\"n\":\"w\"},{\"id\":5,\"n\":\"v\"}],\"z\":0}",
      "[[{\"a\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24]}]]",
      "{\"users\" : [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20], \"users\":[]}",
      "{\"a\\\"b\":[\"\\\\\",\"\\\\\\\"\",3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]}",
      // Members out of key order within the pieces and across them, some
      // repeated, and numbers written in more than one way: exact values
      // keep the document order and the texts.
      "{\"z\":1.50,\"y\":{\"q\":1e2,\"p\":100},\"x\":-0.0,\"b\":2,\"a\":3,\"c\":4,\"y\":5E-1,"
      "\"a\":[1.0,10e-1,{\"k\":0,\"j\":1}],\"d\":6}",
      "{\"a\":1,\"b\":2,\"c\":3,\"e\":4,\"d\":5,\"f\":6,\"h\":7,\"g\":8,\"i\":9,\"j\":10}",
      "{\"m\":{},\"list\":[{\"b\":1,\"a\":2},{\"a\":1,\"b\":2},{\"d\":1.10,\"c\":[]},3.0e0,"
      "{\"b\":1,\"a\":2},{\"b\":1,\"b\":2}],\"a\":0.5,\"m\":[]}",
  };
  for (bool exact : {false, true}) {
    for (const std::string& doc : docs) {
      std::string expected = Sequential(doc, exact);
      ASSERT_FALSE(expected.empty()) << doc;
      for (size_t piece : kPieceSizes) {
        for (uint64_t chunk : {64, 128, 0}) {
          EXPECT_EQ(InPieces(doc, piece, chunk, exact), expected)
              << doc << " pieces of " << piece << ", chunks of " << chunk << ", exact " << exact;
        }
      }
    }
  }
}

TEST(DecodeInPiecesTest, WideObjectsMergeAsTheSequentialDecodingSortsThem) {
  // A wide object whose pieces' key runs interleave (keys added between
  // sorted ones), whose keys repeat across pieces (the last in document
  // order wins, also in a range of its own), with objects nested in its
  // members; at the top and one level down. Merged on one thread and in
  // ranges of a few members.
  std::string members;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) members += ',';
    char key[16];
    std::snprintf(key, sizeof key, "k%04d", i);
    members += "\"" + std::string(key) + "\":";
    if (i % 7 == 0) {
      members += "{\"z\":" + std::to_string(i) + ",\"a\":[1,{\"y\":2,\"b\":3}]}";
    } else {
      members += std::to_string(i) + ".5";
    }
    if (i % 13 == 5) members += ",\"added_" + std::to_string(300 - i) + "\":\"s\"";
    // Repeats of earlier keys, some of them more than once.
    if (i % 41 == 40) members += ",\"k0003\":" + std::to_string(-i);
    if (i % 97 == 96) members += ",\"added_295\":null,\"k0150\":{}";
  }
  const std::string docs[] = {
      "{" + members + "}",
      "{\"meta\":{\"b\":1,\"a\":2},\"wide\":{" + members + "},\"after\":[1,2]}",
  };
  for (bool exact : {false, true}) {
    for (const std::string& doc : docs) {
      std::string expected = Sequential(doc, exact);
      ASSERT_FALSE(expected.empty());
      for (size_t piece : {7, 100, 1000}) {
        for (size_t range : {1, 5, 64, 0}) {
          EXPECT_EQ(InPieces(doc, piece, 128, exact, range), expected)
              << doc.substr(0, 20) << " pieces of " << piece << ", ranges of " << range
              << ", exact " << exact;
        }
      }
    }
  }
}

TEST(DecodeInPiecesTest, ChunksOfThePreScanStartAnywhereInAString) {
  // Strings full of brackets, quotes and runs of backslashes, shifted so
  // that a chunk starts at every byte of them: inside or outside a string,
  // just after an escaping backslash or an escaped one.
  const std::string strings =
      "\"]]}}\\\\\\\\\\\"[[{{,\",\"\\\\\",[1,{\"k\":\"\\\"\\\\\"}],\"\\\\\\\\\"";
  for (size_t shift = 0; shift < 64; ++shift) {
    std::string doc = "[" + std::string(shift, ' ') + "0";
    for (int i = 0; i < 6; ++i) doc += "," + strings;
    doc += "]";
    std::string expected = Sequential(doc);
    ASSERT_FALSE(expected.empty()) << doc;
    EXPECT_EQ(InPieces(doc, 16), expected) << doc;
  }
}

TEST(DecodeInPiecesTest, BrokenInputIsNeverSplit) {
  // Broken anywhere, in one piece or several, or in a way the pre-scan
  // misreads: the pieces never stand in for the sequential decoding.
  const std::vector<std::string> docs = {
      "[1,2,3,4,x,6,7,8,9,y]",
      "[1,2,3,,5,6,7,8]",
      "[,1,2,3,4,5,6,7]",
      "[1,2,3,4,5,6,7,]",
      "[1,2,3,4,5,6,7,8] x",
      "x [1,2,3,4,5,6,7,8]",
      "[1,2,3,4,5,6,7,8}",
      "{\"a\":1,\"b\":2,\"c\" 3,\"d\":4,\"e\":5}",
      "{\"a\":1,\"b\":2,3,\"d\":4,\"e\":5,\"f\":6}",
      "[\"abc,\"def\",\"ghi\",\"jkl\",\"mno\"]",
      "[\"abc\",\"def\",\"ghi\",\"jkl\",\"mno]",
      "[1,2,3,4,5,6,7,8,1e999,9,10]",
      "[1,2,3,4,5,6,7,8,9,10],[1]",
      "[1,2],[3,4],[5,6],[7,8]",
      "{\"users\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20] 1}",
      "{\"users\" 1:[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]}",
      "[1 [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]]",
      "[[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]]]",
  };
  for (const std::string& doc : docs) {
    std::string expected = Sequential(doc);
    for (size_t piece : kPieceSizes) {
      for (uint64_t chunk : {64, 0}) {
        EXPECT_EQ(InPieces(doc, piece, chunk), expected)
            << doc << " pieces of " << piece << ", chunks of " << chunk;
      }
    }
  }
}

TEST(DecodeInPiecesTest, DepthCountsTheContainersAroundThePiece) {
  // 9999 levels around a run of arrays: one more level is too deep in
  // pieces as it is in the whole document.
  for (size_t extra : {0, 1}) {
    std::string doc(9998, '[');
    doc += "[1,2,3,4,5,6," + std::string(extra + 1, '[') + std::string(extra + 1, ']') + ",8]";
    doc += std::string(9998, ']');
    EXPECT_EQ(InPieces(doc, 2), Sequential(doc)) << "extra " << extra;
  }
}

TEST(DecodeInPiecesTest, LargeFileGivesTheSequentialErrorWordForWord) {
  // Broken in two pieces of a file large enough to split: DecodeFd reports
  // the first error, as the sequential decoding does; whole, it gives the
  // sequential value, with exact values too. The bulk is an array of
  // records in one file, and in the other a wide object whose keys come
  // out of order now and then and repeat across its pieces.
  std::string records = "{\"meta\":{\"z\":1,\"a\":2},\"users\":[";
  for (int i = 0; records.size() < kMinSplitSize + (1 << 20); ++i) {
    if (i > 0) records += ',';
    records += "{\"name\":\"user " + std::to_string(i) + "\",\"id\":" + std::to_string(i) + ".0}";
  }
  records += "],\"count\":1e0}";
  std::string wide = "{";
  for (int i = 0; wide.size() < kMinSplitSize + (1 << 20); ++i) {
    if (i > 0) wide += ',';
    char key[16];
    std::snprintf(key, sizeof key, "k%07d", i % 1000 == 999 ? i / 7 : i);
    wide += "\"" + std::string(key) + "\":" + std::to_string(i);
    if (i % 500 == 0) wide += ",\"added_" + std::to_string(i) + "\":{\"b\":[],\"a\":1.50}";
  }
  wide += "}";
  for (const std::string& doc : {records, wide}) {
    std::string broken = doc;
    // Commas between members, so that the bytes break the syntax wherever
    // the members' texts fall.
    broken[doc.find(",\"", doc.size() / 3)] = '@';
    broken[doc.find(",\"", 2 * doc.size() / 3)] = '#';
    for (bool exact : {false, true}) {
      DecodeOptions options{.exact = exact};
      int fd = FileOf(doc);
      ::lseek(fd, 0, SEEK_SET);
      FileResult r = DecodeFd(fd, options, kDefaultChunkSize);
      ASSERT_TRUE(r.error.ok()) << r.error.Message();
      std::string got;
      Dump(r.doc.root, got);
      EXPECT_EQ(got, Sequential(doc, exact)) << doc.substr(0, 20) << " exact " << exact;
      ::close(fd);

      fd = FileOf(broken);
      ::lseek(fd, 0, SEEK_SET);
      r = DecodeFd(fd, options, kDefaultChunkSize);
      EXPECT_EQ(r.error.Message(), Decode(broken, options).error.Message());
      EXPECT_FALSE(r.error.ok());
      ::close(fd);
    }
  }
}

}  // namespace
}  // namespace kestrel::json::internal
