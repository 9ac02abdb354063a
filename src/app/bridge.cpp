#include "app/bridge.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/codec.hpp"

namespace inkhaven::app {
namespace {

common::Error WrongType(std::string_view op, size_t index, std::string_view what) {
  return common::Errorf("argument {} of {} must be {}", index + 1, op, what);
}

const Json& At(const Json& args, size_t index) {
  static const Json null_value;
  if (!args.is_array() || index >= args.size()) return null_value;
  return args[index];
}

// Texts at least this long, of printable ASCII without escapes (a file's
// Base64), are taken out of a call's text before the JSON reader sees it and
// put back into the value it builds: the reader would grow two buffers of
// each, a character at a time, four times the text's size in all.
constexpr size_t kLongText = 64 * 1024;

// A call's text with its long texts emptied ("" in their place), and where
// they are: by their order among all the texts (keys too) of the call.
struct LongTexts {
  std::string text;
  std::vector<std::pair<size_t, std::string_view>> taken;  // (order, content)
};

LongTexts TakeLongTexts(std::string_view text) {
  LongTexts out;
  size_t order = 0;
  size_t copied = 0;  // text[..copied) is in out.text
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    // A text starts at i; find its end and whether it is plain.
    size_t j = i + 1;
    bool plain = true;
    while (j < text.size() && text[j] != '"') {
      const unsigned char ch = static_cast<unsigned char>(text[j]);
      if (ch == '\\') {
        plain = false;
        ++j;
      } else if (ch < 0x20 || ch > 0x7E) {
        plain = false;
      }
      ++j;
    }
    if (j >= text.size()) break;  // unterminated: the reader says so
    const size_t length = j - i - 1;
    if (plain && length >= kLongText) {
      out.text.append(text.substr(copied, i + 1 - copied));
      out.taken.emplace_back(order, text.substr(i + 1, length));
      copied = j;
    }
    ++order;
    i = j;
  }
  if (out.taken.empty()) return out;
  out.text.append(text.substr(copied));
  return out;
}

// Builds the value of a call's text as the JSON reader hands over its pieces,
// keeping the nesting within `max_depth`: a list or object that would go
// deeper is skipped as a whole (only its depth is followed, so that the text
// after it is still read) and the call is marked too deep. Texts are moved
// out of the reader, not copied.
class CallBuilder {
 public:
  // The reader calls these by the names of its event interface.
  // NOLINTBEGIN(readability-identifier-naming)
  using string_t = Json::string_t;

  // `taken`: texts to put back in place of the emptied ones (TakeLongTexts).
  CallBuilder(int max_depth, const std::vector<std::pair<size_t, std::string_view>>* taken)
      : maxDepth_(max_depth), taken_(taken) {}

  bool null() { return Value(Json()); }
  bool boolean(bool v) { return Value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return Value(Json(v)); }
  bool string(string_t& v) {
    PutBack(v);
    return Value(Json(std::move(v)));
  }
  bool binary(Json::binary_t& v) { return Value(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& k) {
    PutBack(k);
    if (skipping_ == 0) key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error_ = e.what();
    return false;
  }
  // NOLINTEND(readability-identifier-naming)

  Json& root() { return root_; }
  bool tooDeep() const { return tooDeep_; }
  const std::string& error() const { return error_; }
  // The top-level "id" seen so far, kept apart so that a call refused
  // halfway can still be answered.
  const Json& id() const { return id_; }

 private:
  // Every text of the call passes here in order; an emptied one gets its
  // content back.
  void PutBack(string_t& v) {
    if (taken_ != nullptr && nextTaken_ < taken_->size() && (*taken_)[nextTaken_].first == texts_) {
      v.assign((*taken_)[nextTaken_].second);
      ++nextTaken_;
    }
    ++texts_;
  }

  // Places `v` in the list or object being built (or as the whole value) and
  // returns where it now is.
  Json* Place(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    if (open_.size() == 1 && key_ == "id" && (v.is_string() || v.is_number())) id_ = v;
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool Value(Json v) {
    if (skipping_ == 0) Place(std::move(v));
    return true;
  }

  bool Open(Json container) {
    if (skipping_ > 0 || static_cast<int>(open_.size()) >= maxDepth_) {
      tooDeep_ = true;
      ++skipping_;
      return true;
    }
    open_.push_back(Place(std::move(container)));
    return true;
  }

  bool Close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  const int maxDepth_;
  const std::vector<std::pair<size_t, std::string_view>>* const taken_;
  size_t texts_ = 0;       // texts (keys and values) seen so far
  size_t nextTaken_ = 0;  // the next of taken_ to put back
  Json root_;
  Json id_;
  std::vector<Json*> open_;  // the lists and objects being built, outermost first
  string_t key_;
  size_t skipping_ = 0;  // depth inside a skipped list or object
  bool tooDeep_ = false;
  std::string error_;
};

}  // namespace

ParsedCall Bridge::ParseCall(std::string_view text) {
  LongTexts longTexts = TakeLongTexts(text);
  const bool took = !longTexts.taken.empty();
  CallBuilder builder(kMaxCallDepth, took ? &longTexts.taken : nullptr);
  const std::string_view read_text = took ? std::string_view(longTexts.text) : text;
  bool read = false;
  try {
    read = Json::sax_parse(read_text.begin(), read_text.end(), &builder);
  } catch (const Json::exception& e) {
    return {builder.id(), common::Failf("the call could not be read: {}", e.what())};
  }
  if (!read) return {builder.id(), common::Failf("the call could not be read: {}", builder.error())};
  if (builder.tooDeep()) {
    return {builder.id(), common::Failf("the call is nested more than {} levels deep", kMaxCallDepth)};
  }
  Json& call = builder.root();
  if (!call.is_object()) return {Json(), common::Failf("the call must be a JSON object")};
  auto op = call.find("op");
  if (op == call.end() || !op->is_string()) return {builder.id(), common::Failf("the call names no operation")};
  CallRequest request{op->get<std::string>(), Json()};
  if (auto args = call.find("args"); args != call.end()) request.args = std::move(*args);
  return {builder.id(), std::move(request)};
}

ParsedCall Bridge::ParseFileCall(std::string_view op, std::string_view argsText, std::string_view bytes) {
  // The operation goes last so that nothing in the arguments can stand in for
  // it (the last of two equal keys is the one read); a list that is not one
  // whole JSON value fails to parse or leaves the operation changed.
  const std::string opText = common::DumpJson(Json(std::string(op)));
  std::string text;
  text.reserve(argsText.size() + opText.size() + 16);
  text += "{\"args\":";
  text += argsText;
  text += ",\"op\":";
  text += opText;
  text += '}';
  ParsedCall parsed = ParseCall(text);
  if (!parsed.request) return parsed;
  Json& list = parsed.request->args;
  if (!list.is_array() || parsed.request->op != op) {
    parsed.request = common::Failf("the call's arguments must be a list");
    return parsed;
  }
  list.push_back(common::Base64Encode(bytes));
  return parsed;
}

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

Result<const Bridge::Entry*> Bridge::Find(std::string_view op, const Json& args) const {
  auto it = ops_.find(op);
  if (it == ops_.end()) {
    return common::Failf("The backend has no method {}. Update the app.", op);
  }
  if (!args.is_null() && !args.is_array()) {
    return common::Failf("the arguments of {} must be a list", op);
  }
  size_t got = args.is_array() ? args.size() : 0;
  if (got != it->second.argCount) {
    return common::Failf("{} expects {} argument{}, got {}", op, it->second.argCount,
                         it->second.argCount == 1 ? "" : "s", got);
  }
  return &it->second;
}

Result<Json> Bridge::Call(std::string_view op, Json args) const {
  INK_ASSIGN_OR_RETURN(const Entry* e, Find(op, args));
  if (!args.is_array()) args = Json::array();
  if (e->handler) return e->handler(args);
  INK_ASSIGN_OR_RETURN(const std::string text, e->text(args));
  return common::ParseJson(text);
}

Result<std::string> Bridge::CallText(std::string_view op, Json args) const {
  INK_ASSIGN_OR_RETURN(const Entry* e, Find(op, args));
  if (!args.is_array()) args = Json::array();
  if (e->text) return e->text(args);
  INK_ASSIGN_OR_RETURN(const Json result, e->handler(args));
  return common::DumpJson(result);
}

int Bridge::Subscribe(Sink sink) {
  common::MutexLock lock(sinksMu_);
  int id = nextSink_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void Bridge::Unsubscribe(int id) {
  common::MutexLock lock(sinksMu_);
  sinks_.erase(id);
}

void Bridge::Emit(const std::string& event, const Json& payload) const {
  std::vector<Sink> sinks;
  {
    common::MutexLock lock(sinksMu_);
    for (const auto& [_, s] : sinks_) sinks.push_back(s);
  }
  for (const auto& s : sinks) s(event, payload);
}

Result<std::string> ArgText(std::string_view op, const Json& args, size_t index) {
  const Json& v = At(args, index);
  if (!v.is_string()) return common::Fail(WrongType(op, index, "a text"));
  return v.get<std::string>();
}

Result<std::string> TakeArgText(std::string_view op, Json& args, size_t index) {
  if (!args.is_array() || index >= args.size() || !args[index].is_string()) {
    return common::Fail(WrongType(op, index, "a text"));
  }
  return std::move(args[index].get_ref<std::string&>());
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
