#include "cli/inputs.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "kestrel/type.h"
#include "term/writer.h"

namespace kestrel::cli {
namespace {

// Returns the exit status for a file that failed to decode and sets
// `message`; returns 0 for a file that decoded.
int FileFailure(const std::string& path, const json::FileResult& result, std::string& message) {
  if (result.read_failed) {
    message = "Error: cannot read " + path + "\n";
    return 3;
  }
  if (result.error) {
    message = "Error: cannot parse " + path + ": " + result.error.Message() + "\n";
    return 4;
  }
  return 0;
}

// What the thread decoding the right file hands back. Shared, so that it
// outlives the caller's frame when the thread is left behind.
struct Decoded {
  json::FileResult result;
  std::exception_ptr failure;  // what decoding threw, if anything
};

}  // namespace

Document DocumentOf(const std::string& path, json::FileResult result) {
  std::string message;
  if (int status = FileFailure(path, result, message)) {
    term::WriteAll(2, message);
    std::exit(status);
  }
  return std::move(result.doc);
}

std::pair<Document, Document> parseFiles(const std::string& lhs, const std::string& rhs) {
  // The reader's types are made here, once, so that the two decoders only
  // ever read them.
  types::Bool();
  types::Float64();
  types::String();
  types::JsonArray();
  types::JsonObject();

  auto right = std::make_shared<Decoded>();
  std::thread worker;
  try {
    worker = std::thread([right, rhs] {
      try {
        right->result = json::DecodeFile(rhs);
      } catch (...) {
        right->failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: one file after the other.
    Document left = DocumentOf(lhs, json::DecodeFile(lhs));
    return {std::move(left), DocumentOf(rhs, json::DecodeFile(rhs))};
  }

  json::FileResult left;
  try {
    left = json::DecodeFile(lhs);
  } catch (...) {
    worker.detach();
    throw;
  }
  std::string message;
  if (int status = FileFailure(lhs, left, message)) {
    // The right file may never end, so the thread is not waited for; _Exit
    // ends the process without running exit handlers that could race with
    // it. Nothing else is buffered: every output goes through write(2).
    term::WriteAll(2, message);
    std::_Exit(status);
  }
  worker.join();
  if (right->failure) std::rethrow_exception(right->failure);
  return {std::move(left.doc), DocumentOf(rhs, std::move(right->result))};
}

}  // namespace kestrel::cli
