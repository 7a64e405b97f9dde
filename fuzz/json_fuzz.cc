// libFuzzer target for the JSON reader. Every input must decode without
// memory errors; a decoded document must hold only valid UTF-8 text and
// objects with sorted unique keys; decoding the same bytes from a file must
// give the same value or the same error; and the stream decoder, fed the
// same bytes in chunks of a size taken from the input, must give that one
// value and then the end of input; decoded as a large document is, its
// top-level container keeping its scratch buffers at any size, the same
// value. Decoded with exact values, the same bytes must give the same
// tree, its numbers in canonical form and written as the bytes had them,
// its objects with a document order that is a permutation; only an
// out-of-range number may fail the plain decoding alone. Decoded in pieces
// of a size taken from the input, on three threads, after a pre-scan in
// small chunks, the bytes must give the same tree, or no value at all when
// the plain decoding fails; in pieces with exact values, the tree of the
// sequential exact decoding, its number texts and document orders too.
//
// Built by the KESTREL_FUZZ configuration (see fuzz/CMakeLists.txt).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/exact.h"
#include "json/parser.h"
#include "json/split.h"
#include "kestrel/json.h"
#include "text/utf8.h"

namespace {

using kestrel::Value;
using kestrel::ValueKind;

// Checks the invariants of a decoded tree and appends a dump to `out`.
void Walk(const Value& root, std::string& out) {
  std::vector<Value> todo{root};
  while (!todo.empty()) {
    Value v = todo.back();
    todo.pop_back();
    out += static_cast<char>('0' + static_cast<int>(v.kind()));
    switch (v.kind()) {
      case ValueKind::String:
        if (!kestrel::text::IsValid(v.AsString())) std::abort();
        out += v.AsString();
        break;
      case ValueKind::Float64:
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
        break;
      case ValueKind::Bool:
        out += v.AsBool() ? 't' : 'f';
        break;
      case ValueKind::Array:
        for (size_t i = 0; i < v.Len(); ++i) todo.push_back(v.Element(i));
        out += std::to_string(v.Len());
        break;
      case ValueKind::Object:
        for (size_t i = 0; i < v.ObjectSize(); ++i) {
          std::string_view key = v.StringKey(i);
          if (!kestrel::text::IsValid(key)) std::abort();
          if (i > 0 && !(v.StringKey(i - 1) < key)) std::abort();
          out += key;
          todo.push_back(v.StringValues()[i]);
        }
        break;
      default:
        break;
    }
  }
}

// A dump of an exact decoding that tells types, number texts and document
// orders apart.
void DumpExact(const Value& root, std::string& out) {
  std::vector<Value> todo{root};
  while (!todo.empty()) {
    Value v = todo.back();
    todo.pop_back();
    if (v.type() == kestrel::typedesc::JsonNumber()) {
      out += '#';
      out += kestrel::json::NumberText(v);
      out += '=';
      out += v.AsString();
      continue;
    }
    out += static_cast<char>('0' + static_cast<int>(v.kind()));
    switch (v.kind()) {
      case ValueKind::String:
        out += v.AsString();
        break;
      case ValueKind::Float64:
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
        break;
      case ValueKind::Bool:
        out += v.AsBool() ? 't' : 'f';
        break;
      case ValueKind::Array:
        out += v.type() == kestrel::typedesc::JsonArray() ? 'a' : '?';
        for (size_t i = 0; i < v.Len(); ++i) todo.push_back(v.Element(i));
        out += std::to_string(v.Len());
        break;
      case ValueKind::Object: {
        out += v.type() == kestrel::typedesc::JsonOrderedObject() ? 'o' : '?';
        out += std::to_string(v.ObjectSize());
        const uint32_t* order = kestrel::json::DocumentOrder(v);
        out += order != nullptr ? '<' : '=';
        for (size_t j = 0; order != nullptr && j < v.ObjectSize(); ++j) {
          out += std::to_string(order[j]) + ",";
        }
        for (size_t i = 0; i < v.ObjectSize(); ++i) {
          out += v.StringKey(i);
          out += ':';
          todo.push_back(v.StringValues()[i]);
        }
        break;
      }
      default:
        break;
    }
  }
}

// Checks an exact decoding of the text whose plain decoding is `plain` (a
// null arena when it failed): the same shape and strings, and numbers whose
// text converts to the plain value.
void CheckExact(const Value& exact, const Value* plain) {
  std::vector<std::pair<Value, Value>> todo{{exact, plain ? *plain : Value()}};
  while (!todo.empty()) {
    auto [e, p] = todo.back();
    todo.pop_back();
    if (e.type() == kestrel::typedesc::JsonNumber()) {
      std::string_view text = kestrel::json::NumberText(e);
      // The canonical form is the one of the text, and its own.
      std::string canonical, again;
      kestrel::json::internal::AppendCanonicalNumber(text, canonical);
      kestrel::json::internal::AppendCanonicalNumber(e.AsString(), again);
      if (canonical != e.AsString() || again != canonical) std::abort();
      if (plain && (p.kind() != ValueKind::Float64 ||
                    std::strtod(std::string(text).c_str(), nullptr) != p.AsFloat64())) {
        std::abort();
      }
      continue;
    }
    if (plain && e.kind() != p.kind()) std::abort();
    if (e.kind() == ValueKind::Array) {
      for (size_t i = 0; i < e.Len(); ++i)
        todo.push_back({e.Element(i), plain ? p.Element(i) : Value()});
    } else if (e.kind() == ValueKind::Object) {
      if (e.type() != kestrel::typedesc::JsonOrderedObject()) std::abort();
      size_t n = e.ObjectSize();
      if (plain && p.ObjectSize() != n) std::abort();
      if (const uint32_t* order = kestrel::json::DocumentOrder(e)) {
        std::vector<bool> seen(n);
        for (size_t j = 0; j < n; ++j) {
          if (order[j] >= n || seen[order[j]]) std::abort();
          seen[order[j]] = true;
        }
      }
      for (size_t i = 0; i < n; ++i) {
        if (plain && p.StringKey(i) != e.StringKey(i)) std::abort();
        todo.push_back({e.StringValues()[i], plain ? p.StringValues()[i] : Value()});
      }
    } else if (e.kind() == ValueKind::String) {
      if (plain && p.AsString() != e.AsString()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kestrel::json::DecodeResult doc = kestrel::json::Decode(input);
  std::string expected;
  if (doc.error.ok()) Walk(doc.doc.root, expected);
  kestrel::json::DecodeResult exact =
      kestrel::json::Decode(input, kestrel::json::DecodeOptions{.exact = true});
  std::string expected_exact;
  if (exact.error.ok()) DumpExact(exact.doc.root, expected_exact);
  {
    bool range_only = doc.error.Message().ends_with("is out of range for float64");
    if (exact.error.ok() != (doc.error.ok() || range_only)) std::abort();
    if (!exact.error.ok() && exact.error.Message() != doc.error.Message()) std::abort();
    if (exact.error.ok()) CheckExact(exact.doc.root, doc.error.ok() ? &doc.doc.root : nullptr);
  }

  {
    // Decoded as a large document would be (regions, shared short strings
    // and small arrays, blocks of strings): the same value or the same
    // error.
    using kestrel::json::internal::Parser;
    kestrel::Arena arena;
    Parser parser(arena, Parser::Mode::kDocument, input);
    parser.ReserveFor(size_t{64} << 20);
    // A top-level container of any size keeps its scratch buffers, and an
    // object nearly in key order is sorted in them.
    parser.SetAdoptMinimum(1);
    Value v;
    Parser::Status st = parser.Next(&v);
    if (st == Parser::Status::kValue) st = parser.Finish();
    if ((st == Parser::Status::kValue) != doc.error.ok()) std::abort();
    if (st != Parser::Status::kValue && parser.error().Message() != doc.error.Message()) {
      std::abort();
    }
    std::string got;
    if (st == Parser::Status::kValue) Walk(v, got);
    if (got != expected) std::abort();
  }

  int fd = memfd_create("json_fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return 0;
  }
  size_t chunk = size > 0 ? 1 + data[0] % 7 : 1;
  {
    // The same bytes as a regular file: the same value or the same error,
    // and never a read failure.
    kestrel::json::FileResult file =
        kestrel::json::DecodeFile("/proc/self/fd/" + std::to_string(fd), chunk);
    if (file.read_failed || file.error.Message() != doc.error.Message()) std::abort();
    std::string got;
    if (file.error.ok()) Walk(file.doc.root, got);
    if (got != expected) std::abort();
  }
  for (bool exact_values : {false, true}) {
    kestrel::json::internal::SplitOptions split;
    split.exact = exact_values;
    split.threads = 3;
    split.piece_bytes = size > 1 ? 1 + data[1] % 32 : 1;
    split.min_size = 0;
    // Objects' pieces merged on one thread or in ranges of a few members.
    split.merge_range = size > 3 ? data[3] % 4 : 0;
    // Pre-scanned in chunks of 64 to 256 bytes, so that chunk starts fall
    // inside strings and escapes.
    split.scan_chunk_bytes = 64 * (1 + (size > 2 ? data[2] % 4 : 0));
    kestrel::json::FileResult pieces;
    if (kestrel::json::internal::DecodeInPieces(fd, 0, static_cast<off_t>(size), split, &pieces)) {
      std::string got;
      if (exact_values) {
        if (!exact.error.ok()) std::abort();
        DumpExact(pieces.doc.root, got);
        if (got != expected_exact) std::abort();
      } else {
        if (!doc.error.ok()) std::abort();
        Walk(pieces.doc.root, got);
        if (got != expected) std::abort();
      }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  }
  if (!doc.error.ok()) {
    close(fd);
    return 0;
  }
  {
    kestrel::json::StreamDecoder stream(fd, chunk);
    Value v;
    if (!stream.Next(&v).ok()) std::abort();
    std::string got;
    Walk(v, got);
    if (got != expected) std::abort();
    if (!stream.Next(&v).Is(kestrel::json::StreamDecoder::EndOfInput())) std::abort();
  }
  close(fd);
  return 0;
}
