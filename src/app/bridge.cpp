#include "app/bridge.hpp"

#include <cmath>

#include <fmt/format.h>

namespace inkhaven::app {
namespace {

common::Error WrongType(std::string_view op, size_t index, std::string_view what) {
  return common::Errorf("argument {} of {} must be {}", index + 1, op, what);
}

// The argument list as given, or an empty one for null; never a copy (a
// dropped PPF's argument is megabytes long).
const Json& ArgsOf(const Json& args) {
  static const Json none = Json::array();
  return args.is_array() ? args : none;
}

const Json& At(const Json& args, size_t index) {
  static const Json null_value;
  if (!args.is_array() || index >= args.size()) return null_value;
  return args[index];
}

}  // namespace

void Bridge::Add(std::string op, size_t arg_count, Handler handler) {
  ops_.insert_or_assign(std::move(op), Entry{arg_count, std::move(handler), nullptr});
}

void Bridge::AddText(std::string op, size_t arg_count, TextHandler handler) {
  ops_.insert_or_assign(std::move(op), Entry{arg_count, nullptr, std::move(handler)});
}

bool Bridge::Has(std::string_view op) const { return ops_.find(op) != ops_.end(); }

std::vector<std::string> Bridge::Operations() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : ops_) out.push_back(name);
  return out;
}

Result<Bridge::Request> Bridge::ParseCall(std::string_view text) {
  auto message = common::ParseJson(text);
  if (!message) return common::Fail(message.error());
  if (!message->is_object()) return common::Failf("a call must be a JSON object");
  Request request;
  if (auto id = message->find("id"); id != message->end()) request.id = std::move(*id);
  if (auto op = message->find("op"); op != message->end() && op->is_string()) request.op = op->get<std::string>();
  if (auto args = message->find("args"); args != message->end()) request.args = std::move(*args);
  return request;
}

Result<const Bridge::Entry*> Bridge::Find(std::string_view op, const Json& args) const {
  auto it = ops_.find(op);
  if (it == ops_.end()) {
    return common::Failf("The backend has no method {}. Update the app.", op);
  }
  if (!args.is_null() && !args.is_array()) {
    return common::Failf("the arguments of {} must be a list", op);
  }
  size_t got = args.is_array() ? args.size() : 0;
  if (got != it->second.arg_count) {
    return common::Failf("{} expects {} argument{}, got {}", op, it->second.arg_count,
                         it->second.arg_count == 1 ? "" : "s", got);
  }
  return &it->second;
}

Result<Json> Bridge::Call(std::string_view op, const Json& args) const {
  INK_ASSIGN_OR_RETURN(const Entry* e, Find(op, args));
  const Json& list = ArgsOf(args);
  if (e->handler) return e->handler(list);
  INK_ASSIGN_OR_RETURN(const std::string text, e->text(list));
  return common::ParseJson(text);
}

Result<std::string> Bridge::CallText(std::string_view op, const Json& args) const {
  INK_ASSIGN_OR_RETURN(const Entry* e, Find(op, args));
  const Json& list = ArgsOf(args);
  if (e->text) return e->text(list);
  INK_ASSIGN_OR_RETURN(const Json result, e->handler(list));
  return common::DumpJson(result);
}

int Bridge::Subscribe(Sink sink) {
  std::lock_guard lock(sinks_mu_);
  int id = next_sink_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void Bridge::Unsubscribe(int id) {
  std::lock_guard lock(sinks_mu_);
  sinks_.erase(id);
}

void Bridge::Emit(const std::string& event, const Json& payload) const {
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(sinks_mu_);
    for (const auto& [_, s] : sinks_) sinks.push_back(s);
  }
  for (const auto& s : sinks) s(event, payload);
}

Result<std::string> ArgText(std::string_view op, const Json& args, size_t index) {
  const Json& v = At(args, index);
  if (!v.is_string()) return common::Fail(WrongType(op, index, "a text"));
  return v.get<std::string>();
}

Result<bool> ArgBool(std::string_view op, const Json& args, size_t index) {
  const Json& v = At(args, index);
  if (!v.is_boolean()) return common::Fail(WrongType(op, index, "true or false"));
  return v.get<bool>();
}

Result<int64_t> ArgInt(std::string_view op, const Json& args, size_t index) {
  const Json& v = At(args, index);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
  }
  return common::Fail(WrongType(op, index, "a whole number"));
}

Result<Json> ArgObject(std::string_view op, const Json& args, size_t index) {
  const Json& v = At(args, index);
  if (v.is_null()) return Json::object();
  if (!v.is_object()) return common::Fail(WrongType(op, index, "an object"));
  return v;
}

Result<Json> ArgList(std::string_view op, const Json& args, size_t index) {
  const Json& v = At(args, index);
  if (v.is_null()) return Json::array();
  if (!v.is_array()) return common::Fail(WrongType(op, index, "a list"));
  return v;
}

}  // namespace inkhaven::app
