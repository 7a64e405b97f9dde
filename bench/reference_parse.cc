// Parses each file named on the command line with simdjson's DOM parser
// and prints the seconds that took, all files together: the reference time
// that bench/e2e.sh compares the tool's wall time with.
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  auto start = std::chrono::steady_clock::now();
  // One parser per file, all kept alive, as a diff tool keeps both documents.
  std::vector<simdjson::dom::parser> parsers(argc - 1);
  size_t elements = 0;
  for (int i = 1; i < argc; ++i) {
    simdjson::padded_string json;
    if (simdjson::padded_string::load(argv[i]).get(json)) return 3;
    simdjson::dom::element doc;
    if (parsers[i - 1].parse(json).get(doc)) return 4;
    elements += doc.is_object() ? 1 : 0;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", secs);
  return elements > static_cast<size_t>(argc) ? 1 : 0;
}
