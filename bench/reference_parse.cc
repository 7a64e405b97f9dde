// Parses each file named on the command line with simdjson and prints the
// seconds that took, all files together: the reference time that
// bench/e2e.sh compares the tool's wall time with.
//
//   reference_parse FILE...          the DOM parser, one whole document per file
//   reference_parse --many FILE...   parse_many: a stream of documents per file
//                                    (the yardstick of --stream and --stream-lines)
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool many = argc > 1 && std::strcmp(argv[1], "--many") == 0;
  int first = many ? 2 : 1;
  auto start = std::chrono::steady_clock::now();
  // One parser per file, all kept alive, as a diff tool keeps both documents.
  std::vector<simdjson::dom::parser> parsers(argc - first);
  size_t elements = 0;
  for (int i = first; i < argc; ++i) {
    simdjson::padded_string json;
    if (simdjson::padded_string::load(argv[i]).get(json)) return 3;
    if (many) {
      simdjson::dom::document_stream docs;
      if (parsers[i - first].parse_many(json).get(docs)) return 4;
      for (auto doc : docs) {
        simdjson::dom::element e;
        if (doc.get(e)) return 4;
        elements += e.is_object() ? 1 : 0;
      }
    } else {
      simdjson::dom::element doc;
      if (parsers[i - first].parse(json).get(doc)) return 4;
      elements += doc.is_object() ? 1 : 0;
    }
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", secs);
  // Uses the count, so that the parse cannot be optimised away.
  return elements == static_cast<size_t>(-1) ? 1 : 0;
}
