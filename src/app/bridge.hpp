// The one table that every front door (window, HTTP bridge, command line)
// calls the application through: operation name -> handler taking the JSON
// argument list, plus the event sink for "machine", "tracked" and "jobs".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace inkhaven::app {

using common::Json;
using common::Result;

// One call as a front door receives it: {"op": "...", "args": [...]}.
struct CallRequest {
  std::string op;
  Json args;  // a list, or null when the call gave none
};

// What ParseCall made of a call's text. `id` is the caller's "id" from the
// top level (a text or a number), null when there was none; a door that
// answers by id can answer a refused call with it.
struct ParsedCall {
  Json id;
  Result<CallRequest> request;
};

class Bridge {
 public:
  // The deepest nesting a call may have, the call object itself counting as
  // one level. The operations take at most a list of lists inside an object
  // inside the argument list; the limit leaves ample room above that.
  static constexpr int kMaxCallDepth = 64;

  // Reads a call's text. Nesting deeper than kMaxCallDepth is refused while
  // the text is read, before any value is built at that depth, so that no
  // later copy, comparison or destruction recurses without bound. Every door
  // reads its calls here and then hands `args` on to Call without copying
  // them. Memory: the text and about once more its size for the value.
  static ParsedCall ParseCall(std::string_view text);

  // Reads a call in the file form, where a door gets a file's bytes as they
  // are and the rest of the call beside them: `op`, and `argsText` (a JSON
  // list, the arguments before the file's; "[]" when the door was given
  // none). The result is the call the JSON form carries, the bytes in Base64
  // as its last argument. Nothing in `argsText` can stand in for `op`; a text
  // that is not one whole JSON list is refused. `bytes` need not outlive the
  // call.
  static ParsedCall ParseFileCall(std::string_view op, std::string_view argsText, std::string_view bytes);

  // A handler gets exactly the number of arguments it was registered with;
  // it returns the JSON result or an error whose text the page shows as is.
  // It may take what it needs out of `args` (a large text, moved), which
  // nobody reads after it.
  using Handler = std::function<Result<Json>(Json& args)>;
  using Sink = std::function<void(const std::string& event, const Json& payload)>;
  // A handler that gives its result as JSON text: for results too large to
  // build as a Json value at every call, such as the job list of a history
  // of years, whose rows are kept as text between calls.
  using TextHandler = std::function<Result<std::string>(const Json& args)>;

  Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers `op` taking `arg_count` arguments. A second registration of the
  // same name replaces the first.
  void Add(std::string op, size_t arg_count, Handler handler);
  void AddText(std::string op, size_t arg_count, TextHandler handler);
  bool Has(std::string_view op) const;
  std::vector<std::string> Operations() const;

  // Runs `op` with `args` (a JSON array; null counts as no arguments). Wrong
  // argument counts and unknown operations are errors worded for the page.
  // Doors move the arguments in: they are the handler's.
  Result<Json> Call(std::string_view op, Json args) const;
  // The same, with the result as compact JSON text: what the front doors
  // send on.
  Result<std::string> CallText(std::string_view op, Json args) const;

  // Event delivery: every subscribed sink gets every event, in order of
  // subscription. Sinks run on the emitting thread and must not block long.
  int Subscribe(Sink sink);
  void Unsubscribe(int id);
  void Emit(const std::string& event, const Json& payload) const;

 private:
  struct Entry {
    size_t argCount;
    Handler handler;       // one of the two is set
    TextHandler text;
  };
  // The entry of `op` once its arguments are checked, or the error for the page.
  Result<const Entry*> Find(std::string_view op, const Json& args) const;
  std::map<std::string, Entry, std::less<>> ops_;
  mutable common::Mutex sinksMu_;
  std::map<int, Sink> sinks_;
  int nextSink_ = 1;
};

// Argument readers for handlers: argument `index` (0-based) of `op`, or the
// error "argument N of OP must be a text" (N counted from 1).
Result<std::string> ArgText(std::string_view op, const Json& args, size_t index);
// The same text moved out of `args`, for a large one (a file's content).
Result<std::string> TakeArgText(std::string_view op, Json& args, size_t index);
Result<bool> ArgBool(std::string_view op, const Json& args, size_t index);
Result<int64_t> ArgInt(std::string_view op, const Json& args, size_t index);
// An object (null is accepted and read as an empty object).
Result<Json> ArgObject(std::string_view op, const Json& args, size_t index);
// A list (null is accepted and read as an empty list).
Result<Json> ArgList(std::string_view op, const Json& args, size_t index);

}  // namespace inkhaven::app
