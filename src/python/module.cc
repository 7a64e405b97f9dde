// The Python module: the engine, the report, the rendering, the changes and
// the patches over Python values, JSON text and files.
//
// Python values are converted to exact engine values (numbers by their
// decimal value, objects in insertion order) with the GIL held; the engine
// then runs on that C++ data with the GIL released.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/cpus.h"
#include "cli/patterns.h"
#include "cli/prune.h"
#include "kestrel/arena.h"
#include "kestrel/builder.h"
#include "kestrel/changes.h"
#include "kestrel/diff.h"
#include "kestrel/json.h"
#include "kestrel/output.h"
#include "kestrel/patch.h"
#include "kestrel/report.h"
#include "kestrel/type.h"
#include "kestrel/version.h"
#include "python/apply.h"
#include "python/convert.h"

namespace py = pybind11;

namespace kestrel::python {
namespace {

// The module's exception types, made once at import.
PyObject* error_type = nullptr;
PyObject* parse_error_type = nullptr;
PyObject* patch_error_type = nullptr;
// collections.namedtuple("Change", "path kind left right")
PyObject* change_type = nullptr;

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// A new reference, or throws the pending Python exception.
py::object Own(PyObject* obj) {
  if (obj == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(obj);
}

py::str Text(std::string_view s) {
  return Own(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// The reader's types are made before two decoders run at once, so that
// both only ever read them.
void MakeReaderTypes() {
  typedesc::Bool();
  typedesc::String();
  typedesc::Float64();
  typedesc::JsonArray();
  typedesc::JsonObject();
  typedesc::JsonNumber();
  typedesc::JsonOrderedObject();
}

const json::DecodeOptions kExact{.exact = true};

struct Options {
  cli::ignorePatterns ignore;
  bool ignore_excess = false;
  bool ignore_values = false;
  bool myers = false;
  std::vector<std::pair<std::string, std::string>> keys;  // (pattern, field)
  std::vector<std::string> unordered;
};

// The texts of a str or of an iterable of str (one pattern may be given
// alone, not only in a sequence).
std::vector<std::string> Texts(const py::object& obj, const char* what) {
  py::tuple items =
      py::isinstance<py::str>(obj) ? py::make_tuple(obj) : py::tuple(py::iterable(obj));
  std::vector<std::string> texts;
  for (py::handle item : items) {
    if (!py::isinstance<py::str>(item)) {
      Raise(PyExc_TypeError, std::string(what) + ": an item of type " +
                                 Py_TYPE(item.ptr())->tp_name + " (expected str)");
    }
    texts.push_back(item.cast<std::string>());
  }
  return texts;
}

Options MakeOptions(const py::object& ignore, bool ignore_excess, bool ignore_values, bool myers,
                    const py::object& key, const py::object& unordered) {
  Options options;
  options.ignore_excess = ignore_excess;
  options.ignore_values = ignore_values;
  options.myers = myers;
  for (const std::string& text : Texts(ignore, "ignore")) {
    if (Error err = options.ignore.UnmarshalFlag(text)) {
      Raise(error_type, "ignore: invalid pattern " + text + ": " + err.Message());
    }
  }
  if (!key.is_none()) {
    if (!PyDict_Check(key.ptr())) {
      Raise(PyExc_TypeError, std::string("key: expected a dict {pattern: field}, not ") +
                                 Py_TYPE(key.ptr())->tp_name);
    }
    for (auto [pattern, field] : py::reinterpret_borrow<py::dict>(key)) {
      if (!py::isinstance<py::str>(pattern) || !py::isinstance<py::str>(field)) {
        Raise(PyExc_TypeError, "key: patterns and fields are str");
      }
      options.keys.emplace_back(pattern.cast<std::string>(), field.cast<std::string>());
    }
  }
  options.unordered = Texts(unordered, "unordered");
  // The patterns of both are those of ignore, and are refused alike.
  cli::ignorePatterns check;
  for (const auto& [pattern, field] : options.keys) {
    if (Error err = check.UnmarshalFlag(pattern)) {
      Raise(error_type, "key: invalid pattern " + pattern + ": " + err.Message());
    }
  }
  for (const std::string& pattern : options.unordered) {
    if (Error err = check.UnmarshalFlag(pattern)) {
      Raise(error_type, "unordered: invalid pattern " + pattern + ": " + err.Message());
    }
  }
  return options;
}

// Why arrays selected by `key` or `unordered` were compared the ordinary
// way, once per pattern, as Python warnings.
struct Warnings {
  std::set<std::string> patterns;
  std::vector<std::string> pending;

  void Emit() {
    std::vector<std::string> messages = std::move(pending);
    pending.clear();
    for (const std::string& m : messages) {
      if (PyErr_WarnEx(PyExc_UserWarning, m.c_str(), 2) != 0) throw py::error_already_set();
    }
  }
};

// True iff a change of `root` holds a placeholder of ToValuePair.
bool ReportsPlaceholder(diff::Differ& root) {
  bool found = false;
  Error err = diff::ForEachChange(root, [&found](const diff::Change& c) {
    if (!found) found = HoldsPlaceholder(c.lhs) || HoldsPlaceholder(c.rhs);
  });
  return found || static_cast<bool>(err);
}

// Compares and prunes. With `leaked`, the values may hold placeholders: a
// tree whose changes hold one is dropped and *leaked set. Runs without the
// GIL.
std::pair<std::unique_ptr<diff::Differ>, Error> Compare(const Value& lhs, const Value& rhs,
                                                        const Options& options, bool pairing,
                                                        Warnings& warnings,
                                                        bool* leaked = nullptr) {
  std::vector<diff::ConfigOpt> opts;
  if (pairing) {
    opts.push_back(diff::UseSliceMyersPairing());
  } else if (options.myers) {
    opts.push_back(diff::UseSliceMyers());
  }
  for (const auto& [pattern, field] : options.keys) opts.push_back(diff::UseKey(pattern, field));
  for (const std::string& pattern : options.unordered) opts.push_back(diff::UseUnordered(pattern));
  if (!options.keys.empty() || !options.unordered.empty()) {
    opts.push_back(diff::UseArrayWarnings([&warnings](const diff::ArrayWarning& w) {
      if (!warnings.patterns.insert(std::string(w.pattern)).second) return;
      std::string field = w.field.empty() ? std::string() : "=" + std::string(w.field);
      warnings.pending.push_back(std::string(w.path.empty() ? "the document" : w.path) + " (" +
                                 std::string(w.pattern) + field +
                                 ") compared the ordinary way: " + std::string(w.reason));
    }));
  }
  auto [built, err] = diff::Diff(lhs, rhs, opts);
  if (err) return {nullptr, err};
  if (leaked != nullptr) {
    // Before pruning, which could hide a placeholder compared with another
    // part than its counterpart.
    *leaked = ReportsPlaceholder(*built);
    if (*leaked) return {nullptr, Error()};
  }
  return cli::pruneIgnore(std::move(built), options.ignore_excess, options.ignore_values,
                          /*stream_ignore_excess=*/false, options.ignore);
}

// The outcome of a comparison: the two documents and their tree. Values
// made by ToValuePair keep the Python documents, which are converted in
// full when a tree shows a placeholder and for the rendering, which shows
// all of both.
class Result {
 public:
  Result(std::unique_ptr<Arena> arena, Document left, Document right, Value lhs, Value rhs,
         Options options)
      : arena_(std::move(arena)),
        left_(std::move(left)),
        right_(std::move(right)),
        lhs_(lhs),
        rhs_(rhs),
        options_(std::move(options)) {}

  // The Python documents `lhs` and `rhs` were made from with ToValuePair.
  void KeepSources(py::object left, py::object right) {
    left_src_ = std::move(left);
    right_src_ = std::move(right);
    placeholders_ = true;
  }

  // Builds the tree; the GIL is released meanwhile.
  void Build() {
    Error err;
    while (true) {
      bool leaked = false;
      {
        py::gil_scoped_release release;
        std::lock_guard lock(mu_);
        auto [root, e] = Compare(lhs_, rhs_, options_, /*pairing=*/false, warnings_,
                                 placeholders_ ? &leaked : nullptr);
        root_ = std::move(root);
        root_placeholders_ = placeholders_;
        err = e;
      }
      if (!leaked) break;
      MakeWhole();
    }
    if (err) Raise(error_type, "diff failed: " + err.Message());
    warnings_.Emit();
    identical_ = root_->Diff() == diff::Identical;
  }

  bool identical() const { return identical_; }

  py::list Report() {
    // One buffer of lines, as the tool writes it, then a str per line.
    std::string text;
    {
      py::gil_scoped_release release;
      std::lock_guard lock(mu_);
      diff::ReportEach(root_.get(), diff::Output(), [&text](std::string_view entry) {
        text.append(entry);
        text.push_back('\n');
      });
    }
    Py_ssize_t n = static_cast<Py_ssize_t>(std::count(text.begin(), text.end(), '\n'));
    PyObject* list = PyList_New(n);
    if (list == nullptr) throw py::error_already_set();
    py::list lines = py::reinterpret_steal<py::list>(list);
    const char* p = text.data();
    for (Py_ssize_t i = 0; i < n; ++i) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p));
      PyObject* line = PyUnicode_DecodeUTF8(p, nl - p, "replace");
      if (line == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(lines.ptr(), i, line);  // steals it
      p = nl + 1;
    }
    return lines;
  }

  py::str Render(const std::string& indent, bool json, bool types) {
    if (json && types) Raise(PyExc_ValueError, "render: json and types cannot go together");
    diff::Output output;
    output.Indent = indent;
    output.JSON = json;
    output.JSONValues = json;
    output.ShowTypes = types;
    MakeWhole();
    std::string text;
    Error err;
    {
      py::gil_scoped_release release;
      std::lock_guard lock(mu_);
      // A tree of placeholders renders them: the rendering has a tree of
      // its own, of the documents in full.
      if (root_placeholders_) err = WholeRoot();
      if (!err) text = (root_placeholders_ ? whole_root_ : root_)->StringIndent("", "", output);
    }
    if (err) Raise(error_type, "diff failed: " + err.Message());
    return Text(text);
  }

  py::list Changes() {
    struct Copied {
      std::vector<std::pair<bool, std::string>> path;  // (is_index, key) ...
      std::vector<size_t> indices;
      diff::ChangeKind kind;
      Value lhs, rhs;
    };
    std::vector<Copied> copied;
    {
      py::gil_scoped_release release;
      std::lock_guard lock(mu_);
      diff::ForEachChange(*root_, [&](const diff::Change& c) {
        Copied& out = copied.emplace_back();
        for (const diff::PathSegment& s : c.path) {
          out.path.emplace_back(s.is_index, s.is_index ? std::string() : std::string(s.key));
          out.indices.push_back(s.index);
        }
        out.kind = c.kind;
        out.lhs = c.lhs;
        out.rhs = c.rhs;
      });
    }
    py::list changes;
    for (const Copied& c : copied) {
      py::tuple path(c.path.size());
      for (size_t i = 0; i < c.path.size(); ++i) {
        path[i] = c.path[i].first ? py::object(py::int_(c.indices[i]))
                                  : py::object(Text(c.path[i].second));
      }
      py::object left = c.kind == diff::ChangeKind::kAdded ? py::none() : Own(FromValue(c.lhs));
      py::object right = c.kind == diff::ChangeKind::kRemoved ? py::none() : Own(FromValue(c.rhs));
      changes.append(Own(PyObject_CallFunctionObjArgs(change_type, path.ptr(),
                                                      Text(diff::ChangeKindName(c.kind)).ptr(),
                                                      left.ptr(), right.ptr(), nullptr)));
    }
    return changes;
  }

  py::list Patch(bool check) {
    std::vector<patch::Operation> ops;
    Error err;
    while (true) {
      bool leaked = false;
      {
        py::gil_scoped_release release;
        std::lock_guard lock(mu_);
        // Patches come from the alignment that pairs removed elements with
        // added ones, whatever the report's alignment; that tree is made on
        // the first call.
        if (!patch_root_) {
          auto [root, e] = Compare(lhs_, rhs_, options_, /*pairing=*/true, warnings_,
                                   placeholders_ ? &leaked : nullptr);
          if (e) err = e;
          patch_root_ = std::move(root);
        }
        if (!err && !leaked) err = patch::MakePatch(*patch_root_, {.check = check}, &ops);
      }
      if (!leaked) break;
      MakeWhole();
    }
    warnings_.Emit();
    if (err) Raise(error_type, "cannot make the patch: " + err.Message());
    py::list out;
    py::str op_key("op"), path_key("path"), from_key("from"), value_key("value");
    for (const patch::Operation& op : ops) {
      py::dict d;
      d[op_key] = Text(patch::OpName(op.op));
      d[path_key] = Text(op.path);
      if (op.op == patch::OpKind::kMove || op.op == patch::OpKind::kCopy)
        d[from_key] = Text(op.from);
      if (op.op == patch::OpKind::kAdd || op.op == patch::OpKind::kReplace ||
          op.op == patch::OpKind::kTest) {
        d[value_key] = Own(FromValue(op.value));
      }
      out.append(std::move(d));
    }
    return out;
  }

  py::object MergePatch() {
    Error err;
    json::DecodeResult decoded;
    bool whole = false;
    while (true) {
      bool leaked = false;
      {
        py::gil_scoped_release release;
        std::lock_guard lock(mu_);
        std::string text;
        patch::WriteOptions write;
        write.compact = true;
        diff::Differ* root = root_.get();
        if (whole) {
          err = WholeRoot();
          root = whole_root_.get();
        }
        if (!err) err = patch::AppendMergePatch(*root, write, text);
        // A merge patch sets a changed array whole, placeholders and all;
        // they are written as the bytes they are or as the character that
        // stands for bytes that are not UTF-8.
        leaked = !err && !whole && root_placeholders_ &&
                 (text.find('\xff') != std::string::npos ||
                  text.find("\xef\xbf\xbd") != std::string::npos ||
                  text.find("\\ufffd") != std::string::npos);
        if (!err && !leaked) decoded = json::Decode(text, kExact);
        if (!err && !leaked && decoded.error) err = decoded.error;
      }
      if (!leaked) break;
      MakeWhole();
      whole = true;
    }
    if (err) Raise(error_type, "no merge patch can express the change: " + err.Message());
    return Own(FromValue(decoded.doc.root));
  }

 private:
  // Makes whole_root_, the tree of the documents in full, once. Needs mu_
  // and MakeWhole first.
  Error WholeRoot() {
    if (whole_root_) return Error();
    auto [root, e] = Compare(lhs_, rhs_, options_, /*pairing=*/false, warnings_);
    whole_root_ = std::move(root);
    return e;
  }

  // With the GIL: the values of the documents in full, once; the trees
  // made before keep the values they refer to.
  void MakeWhole() {
    if (!placeholders_) return;
    auto arena = std::make_unique<Arena>();
    Value lhs, rhs;
    if (!ToValue(left_src_.ptr(), *arena, "left", &lhs) ||
        !ToValue(right_src_.ptr(), *arena, "right", &rhs)) {
      throw py::error_already_set();
    }
    {
      py::gil_scoped_release release;
      std::lock_guard lock(mu_);
      whole_arenas_.push_back(std::move(arena));
      lhs_ = lhs;
      rhs_ = rhs;
      placeholders_ = false;
    }
    left_src_ = py::object();
    right_src_ = py::object();
  }

  // The documents first: they outlive the trees, which refer to them.
  std::unique_ptr<Arena> arena_;
  std::vector<std::unique_ptr<Arena>> whole_arenas_;
  Document left_, right_;
  Value lhs_, rhs_;
  py::object left_src_, right_src_;
  bool placeholders_ = false;       // lhs_ and rhs_ hold placeholders
  bool root_placeholders_ = false;  // root_ was made from such values
  Options options_;
  Warnings warnings_;
  std::mutex mu_;  // one engine call on the trees at a time
  std::unique_ptr<diff::Differ> root_;
  std::unique_ptr<diff::Differ> patch_root_;
  std::unique_ptr<diff::Differ> whole_root_;  // for the rendering, with root_placeholders_
  bool identical_ = false;
};

std::unique_ptr<Result> DiffValues(const py::object& left, const py::object& right,
                                   const py::object& ignore, bool ignore_excess, bool ignore_values,
                                   bool myers, const py::object& key, const py::object& unordered) {
  Options options = MakeOptions(ignore, ignore_excess, ignore_values, myers, key, unordered);
  auto arena = std::make_unique<Arena>();
  Value lhs, rhs;
  // Only the differences are converted, unless arrays are matched by key
  // or as multisets: those compare elements in ways the placeholders of
  // equal parts do not follow.
  bool partial = options.keys.empty() && options.unordered.empty();
  if (partial && !ToValuePair(left.ptr(), right.ptr(), *arena, &lhs, &rhs)) {
    // Converted in full, which raises the error as it is told for one side.
    PyErr_Clear();
    partial = false;
    arena = std::make_unique<Arena>();
  }
  if (!partial && (!ToValue(left.ptr(), *arena, "left", &lhs) ||
                   !ToValue(right.ptr(), *arena, "right", &rhs))) {
    throw py::error_already_set();
  }
  auto result = std::make_unique<Result>(std::move(arena), Document(), Document(), lhs, rhs,
                                         std::move(options));
  if (partial) result->KeepSources(left, right);
  result->Build();
  return result;
}

// The bytes of a str (UTF-8) or bytes-like object; `keep` holds what they
// live in.
std::string_view BytesOf(const py::object& text, const char* what, py::object& keep) {
  if (PyUnicode_Check(text.ptr())) {
    Py_ssize_t n;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
    if (bytes == nullptr) throw py::error_already_set();
    keep = text;
    return {bytes, static_cast<size_t>(n)};
  }
  if (PyBytes_Check(text.ptr())) {
    keep = text;
    return {PyBytes_AS_STRING(text.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(text.ptr()))};
  }
  Raise(PyExc_TypeError,
        std::string(what) + ": expected str or bytes, not " + Py_TYPE(text.ptr())->tp_name);
}

// Runs `left` on a thread of its own and `right` on this one when both are
// large enough to be worth it.
template <typename F, typename G>
void Both(bool parallel, F&& left, G&& right) {
  if (!parallel) {
    left();
    right();
    return;
  }
  MakeReaderTypes();
  std::thread worker;
  try {
    worker = std::thread(left);
  } catch (const std::system_error&) {
    left();
    right();
    return;
  }
  right();
  worker.join();
}

constexpr size_t kParallelBytes = 1 << 20;

std::unique_ptr<Result> DiffJson(const py::object& left, const py::object& right,
                                 const py::object& ignore, bool ignore_excess, bool ignore_values,
                                 bool myers, const py::object& key, const py::object& unordered) {
  Options options = MakeOptions(ignore, ignore_excess, ignore_values, myers, key, unordered);
  py::object keep_left, keep_right;
  std::string_view lbytes = BytesOf(left, "left", keep_left);
  std::string_view rbytes = BytesOf(right, "right", keep_right);
  json::DecodeResult l, r;
  {
    py::gil_scoped_release release;
    Both(
        lbytes.size() + rbytes.size() >= kParallelBytes, [&] { l = json::Decode(lbytes, kExact); },
        [&] { r = json::Decode(rbytes, kExact); });
  }
  if (l.error) Raise(parse_error_type, "cannot parse the left text: " + l.error.Message());
  if (r.error) Raise(parse_error_type, "cannot parse the right text: " + r.error.Message());
  Value lhs = l.doc.root, rhs = r.doc.root;
  auto result = std::make_unique<Result>(nullptr, std::move(l.doc), std::move(r.doc), lhs, rhs,
                                         std::move(options));
  result->Build();
  return result;
}

std::string PathOf(const py::object& path) {
  return py::str(Own(PyOS_FSPath(path.ptr()))).cast<std::string>();
}

void RaiseFileError(const std::string& path, const json::FileResult& result) {
  // A read error leads with the path already.
  if (result.read_failed) Raise(error_type, "cannot read: " + result.error.Message());
  Raise(parse_error_type, "cannot parse " + path + ": " + result.error.Message());
}

std::unique_ptr<Result> DiffFiles(const py::object& left, const py::object& right,
                                  const py::object& ignore, bool ignore_excess, bool ignore_values,
                                  bool myers, const py::object& key, const py::object& unordered) {
  Options options = MakeOptions(ignore, ignore_excess, ignore_values, myers, key, unordered);
  std::string lpath = PathOf(left), rpath = PathOf(right);
  json::FileResult l, r;
  {
    // The two files decode side by side, each on its share of the CPUs.
    size_t cpus = UsableCpus();
    json::DecodeOptions lopt = kExact, ropt = kExact;
    lopt.threads = (cpus + 1) / 2;
    ropt.threads = std::max<size_t>(1, cpus / 2);
    py::gil_scoped_release release;
    Both(
        true, [&] { l = json::DecodeFile(lpath, lopt); },
        [&] { r = json::DecodeFile(rpath, ropt); });
  }
  if (l.error) RaiseFileError(lpath, l);
  if (r.error) RaiseFileError(rpath, r);
  Value lhs = l.doc.root, rhs = r.doc.root;
  auto result = std::make_unique<Result>(nullptr, std::move(l.doc), std::move(r.doc), lhs, rhs,
                                         std::move(options));
  result->Build();
  return result;
}

// The "path" of operation `index` of the patch as given, or None.
py::object OperationPath(const py::object& patch, size_t index) {
  if (!PyList_Check(patch.ptr()) && !PyTuple_Check(patch.ptr())) return py::none();
  py::sequence ops = py::reinterpret_borrow<py::sequence>(patch);
  if (index >= ops.size()) return py::none();
  py::object op = ops[index];
  if (!PyDict_Check(op.ptr())) return py::none();
  PyObject* path = PyDict_GetItemString(op.ptr(), "path");  // borrowed
  if (path == nullptr || !PyUnicode_Check(path)) return py::none();
  return py::reinterpret_borrow<py::object>(path);
}

[[noreturn]] void RaisePatchError(const Error& err, const py::object& patch_obj) {
  const patch::PatchError* detail = err.As<patch::PatchError>();
  if (detail == nullptr) Raise(error_type, err.Message());
  py::object exc = Own(PyObject_CallFunction(patch_error_type, "s", err.Message().c_str()));
  exc.attr("index") = py::int_(detail->operation);
  exc.attr("path") = OperationPath(patch_obj, detail->operation);
  exc.attr("invalid") = py::bool_(detail->kind == patch::PatchError::Kind::kInvalid);
  PyErr_SetObject(patch_error_type, exc.ptr());
  throw py::error_already_set();
}

py::object Apply(const py::object& document, const py::object& patch_obj, bool merge) {
  if (!merge) {
    // On the Python objects, unless they hold values that only the
    // conversion below takes (or tells what is wrong with).
    Applied applied = ApplyToObjects(document.ptr(), patch_obj.ptr());
    if (applied.result != nullptr) return Own(applied.result);
    if (applied.error) RaisePatchError(applied.error, patch_obj);
    if (!applied.convert) throw py::error_already_set();
  }
  Arena arena;
  Value doc, patch_value;
  if (!ToValue(document.ptr(), arena, "document", &doc) ||
      !ToValue(patch_obj.ptr(), arena, "patch", &patch_value)) {
    throw py::error_already_set();
  }
  Value out;
  Error err;
  {
    py::gil_scoped_release release;
    err = merge ? patch::ApplyMergePatch(doc, patch_value, arena, &out)
                : patch::ApplyPatch(doc, patch_value, arena, &out);
  }
  if (err) RaisePatchError(err, patch_obj);
  return Own(FromValue(out));
}

PyObject* NewError(const char* name, const char* doc, PyObject* base) {
  PyObject* type = PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
  if (type == nullptr) throw py::error_already_set();
  return type;
}

constexpr const char* kDiffOptionsDoc = R"(
    ignore: glob patterns of paths to leave out (".a.b", ".items[].id",
        "*.timestamp"), as the tool's -i: index segments match "[]".
    ignore_excess: leave out what only the right side has.
    ignore_values: leave out changed scalar values (types still count).
    myers: align arrays by a shortest edit script instead of by position.
    key: {pattern: field}: arrays at matching paths pair their elements by
        the value of that member (".users": "id"), reporting moves.
    unordered: patterns of arrays compared as multisets (order ignored).
        An array that cannot be matched so (an element without the member,
        a key twice) is compared the ordinary way, with a UserWarning.

Returns a Result. Raises kestrel.Error for an invalid pattern.)";

}  // namespace
}  // namespace kestrel::python

PYBIND11_MODULE(_kestrel, m) {
  using namespace kestrel::python;
  m.doc() =
      "Structural comparison of JSON documents, with JSON Patch (RFC 6902) and\n"
      "merge patch (RFC 7396) documents made from the comparison and applied.";
  m.attr("__version__") = KESTREL_VERSION;

  error_type =
      NewError("kestrel.Error", "The base of every error kestrel raises.", PyExc_Exception);
  parse_error_type =
      NewError("kestrel.ParseError", "JSON text that does not parse; the message is the reader's.",
               error_type);
  patch_error_type =
      NewError("kestrel.PatchError",
               "A patch that does not apply. Attributes: index (the failing operation,\n"
               "counted from 0), path (its \"path\", or None), invalid (True when the\n"
               "patch is not a patch document at all).",
               error_type);
  m.attr("Error") = py::handle(error_type);
  m.attr("ParseError") = py::handle(parse_error_type);
  m.attr("PatchError") = py::handle(patch_error_type);
  py::object namedtuple = py::module_::import("collections").attr("namedtuple");
  py::object change = namedtuple("Change", "path kind left right", py::arg("module") = "kestrel");
  change.attr("__doc__") =
      "One difference: path (a tuple of keys and indices from the root), kind\n"
      "(\"added\", \"removed\", \"changed\", \"type changed\" or \"moved\"), left\n"
      "and right (the two values; the absent side of an addition or removal is\n"
      "None).";
  change_type = change.release().ptr();
  m.attr("Change") = py::handle(change_type);

  py::class_<Result>(m, "Result", "The comparison of two documents. False when they are identical.")
      .def_property_readonly("identical", &Result::identical,
                             "True when the two documents are identical.")
      .def("__bool__", [](const Result& r) { return !r.identical(); })
      .def("__repr__",
           [](const Result& r) {
             return std::string("<kestrel.Result ") + (r.identical() ? "identical" : "differ") +
                    ">";
           })
      .def("report", &Result::Report,
           "The report: the lines that `kestrel -r` prints, one difference per\n"
           "entry (a changed value takes a '-' line and a '+' line).")
      .def("render", &Result::Render, py::kw_only(), py::arg("indent") = "\t",
           py::arg("json") = false, py::arg("types") = false,
           "The annotated rendering of both documents, as `kestrel` prints it: every\n"
           "line led by '-', '+' or a space. json: JSON layout and values (as\n"
           "--json); types: typed values (as -t); not both.")
      .def("changes", &Result::Changes,
           "The differences as data, in the report's order: a list of\n"
           "kestrel.Change(path, kind, left, right).")
      .def("patch", &Result::Patch, py::kw_only(), py::arg("check") = false,
           "The JSON Patch (RFC 6902) that turns the left document into the right\n"
           "one, as `kestrel-patch diff` makes it: a list of operation dicts.\n"
           "check: a test of the old value before every remove and replace.")
      .def("merge_patch", &Result::MergePatch,
           "The merge patch (RFC 7396) that turns the left document into the right\n"
           "one. Raises kestrel.Error when none can (a value changed to null).");

  m.def("diff", &DiffValues, py::arg("left"), py::arg("right"), py::kw_only(),
        py::arg("ignore") = py::tuple(), py::arg("ignore_excess") = false,
        py::arg("ignore_values") = false, py::arg("myers") = false, py::arg("key") = py::none(),
        py::arg("unordered") = py::tuple(),
        (std::string("Compares two Python values: dict, list, tuple (as a list), str, int,\n"
                     "float, bool and None. Numbers compare by exact value (1 == 1.0, but\n"
                     "2**64 + 1 != 2**64) and a bool is never a number. Any other value\n"
                     "raises TypeError, a float nan or inf ValueError, naming its path.\n"
                     "Only where the two differ are they converted: an object found on both\n"
                     "sides at one place is not looked into. The result keeps both and reads\n"
                     "them again when it needs all of them (render()): change them once done\n"
                     "with it.\n") +
         kDiffOptionsDoc)
            .c_str());
  m.def("diff_json", &DiffJson, py::arg("left"), py::arg("right"), py::kw_only(),
        py::arg("ignore") = py::tuple(), py::arg("ignore_excess") = false,
        py::arg("ignore_values") = false, py::arg("myers") = false, py::arg("key") = py::none(),
        py::arg("unordered") = py::tuple(),
        (std::string("Compares two JSON texts (str or bytes), read by kestrel's own reader\n"
                     "with exact numbers, as diff() compares values. Raises\n"
                     "kestrel.ParseError for text that is not JSON.\n") +
         kDiffOptionsDoc)
            .c_str());
  m.def("diff_files", &DiffFiles, py::arg("left"), py::arg("right"), py::kw_only(),
        py::arg("ignore") = py::tuple(), py::arg("ignore_excess") = false,
        py::arg("ignore_values") = false, py::arg("myers") = false, py::arg("key") = py::none(),
        py::arg("unordered") = py::tuple(),
        (std::string("Compares two JSON files (paths), read by kestrel's own reader, both\n"
                     "at once. Raises kestrel.ParseError for a file that is not JSON and\n"
                     "kestrel.Error for one that cannot be read.\n") +
         kDiffOptionsDoc)
            .c_str());
  m.def(
      "apply",
      [](const py::object& doc, const py::object& patch) { return Apply(doc, patch, false); },
      py::arg("document"), py::arg("patch"),
      "Applies a JSON Patch (RFC 6902; a list of operation dicts) to a document\n"
      "and returns the new document; the one given is not changed. Raises\n"
      "kestrel.PatchError, naming the failing operation's index and path.");
  m.def(
      "apply_merge",
      [](const py::object& doc, const py::object& patch) { return Apply(doc, patch, true); },
      py::arg("document"), py::arg("patch"),
      "Applies a merge patch (RFC 7396) to a document and returns the new\n"
      "document; the one given is not changed.");
}
