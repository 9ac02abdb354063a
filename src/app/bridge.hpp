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

#include "common/error.hpp"
#include "common/json.hpp"

namespace inkhaven::app {

using common::Json;
using common::Result;

class Bridge {
 public:
  // One call from the page: {"id": .., "op": "..", "args": [..]}. `id` is
  // whatever the page sent (null when it sent none) and goes back with the
  // answer.
  struct Request {
    Json id;
    std::string op;
    Json args;
  };
  // A handler gets exactly the number of arguments it was registered with;
  // it returns the JSON result or an error whose text the page shows as is.
  using Handler = std::function<Result<Json>(const Json& args)>;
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

  // Reads the text of one call from the page. A text that is not a JSON
  // object fails; an object without a text "op" gives a request whose `op`
  // is empty, so that the caller can still answer its `id`.
  static Result<Request> ParseCall(std::string_view text);

  // Runs `op` with `args` (a JSON array; null counts as no arguments). Wrong
  // argument counts and unknown operations are errors worded for the page.
  Result<Json> Call(std::string_view op, const Json& args) const;
  // The same, with the result as compact JSON text: what the front doors
  // send on.
  Result<std::string> CallText(std::string_view op, const Json& args) const;

  // Event delivery: every subscribed sink gets every event, in order of
  // subscription. Sinks run on the emitting thread and must not block long.
  int Subscribe(Sink sink);
  void Unsubscribe(int id);
  void Emit(const std::string& event, const Json& payload) const;

 private:
  struct Entry {
    size_t arg_count;
    Handler handler;       // one of the two is set
    TextHandler text;
  };
  // The entry of `op` once its arguments are checked, or the error for the page.
  Result<const Entry*> Find(std::string_view op, const Json& args) const;
  std::map<std::string, Entry, std::less<>> ops_;
  mutable std::mutex sinks_mu_;
  std::map<int, Sink> sinks_;
  int next_sink_ = 1;
};

// Argument readers for handlers: argument `index` (0-based) of `op`, or the
// error "argument N of OP must be a text" (N counted from 1).
Result<std::string> ArgText(std::string_view op, const Json& args, size_t index);
Result<bool> ArgBool(std::string_view op, const Json& args, size_t index);
Result<int64_t> ArgInt(std::string_view op, const Json& args, size_t index);
// An object (null is accepted and read as an empty object).
Result<Json> ArgObject(std::string_view op, const Json& args, size_t index);
// A list (null is accepted and read as an empty list).
Result<Json> ArgList(std::string_view op, const Json& args, size_t index);

}  // namespace inkhaven::app
