#include "app/bridge.hpp"

#include <tuple>

#include <gtest/gtest.h>

namespace inkhaven::app {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Arguments are read in order and the first error ends the handler. With [5, true] the reader
    // for index 0 fails, so the message speaks of argument 1 and the simulation flag is never
    // looked at.
    bridge.Add("Connect", 2, [](const Json& args) -> Result<Json> {
      auto port = ArgText("Connect", args, 0);
      if (!port) return common::Fail(port.error());
      auto sim = ArgBool("Connect", args, 1);
      if (!sim) return common::Fail(sim.error());
      return Json{{"port", *port}, {"simulation", *sim}};
    });
    // The answer is the number of members in the object, which lets a test tell an empty object
    // (0) from a refused argument.
    bridge.Add("SendToMachine", 1, [](const Json& args) -> Result<Json> {
      auto req = ArgObject("SendToMachine", args, 0);
      if (!req) return common::Fail(req.error());
      return Json(req->size());
    });
  }
  // Success gives an empty text. Every expected message here is non-empty, so a call that wrongly
  // succeeds still fails the comparison.
  std::string ErrorOf(std::string_view op, const Json& args) {
    auto r = bridge.Call(op, args);
    return r ? "" : r.error().message();
  }
  Bridge bridge;
};

TEST_F(BridgeTest, CallsWithCheckedArguments) {
  auto r = bridge.Call("Connect", Json::array({"/dev/ttyUSB0", true}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["port"], "/dev/ttyUSB0");
  EXPECT_EQ(*bridge.Call("SendToMachine", Json::array({nullptr})), 0) << "null object reads as empty";
}

TEST_F(BridgeTest, ArgumentErrorsNameTheOperation) {
  // A null argument list counts as an empty one and gives "got 0", while an object in its place is
  // refused as not being a list. The count comes before the kinds: ["COM5"] is reported as one
  // argument too few, not as a missing flag.
  struct Case {
    const char* op;
    Json args;
    const char* want;
  } cases[] = {
      {"SendToMachine", Json::array(), "SendToMachine expects 1 argument, got 0"},
      {"SendToMachine", nullptr, "SendToMachine expects 1 argument, got 0"},
      {"Connect", Json::array({"COM5"}), "Connect expects 2 arguments, got 1"},
      {"Connect", Json::array({5, true}), "argument 1 of Connect must be a text"},
      {"Connect", Json::array({"COM5", "yes"}), "argument 2 of Connect must be true or false"},
      {"SendToMachine", Json::array({Json::array()}), "argument 1 of SendToMachine must be an object"},
      {"Connect", Json::object(), "the arguments of Connect must be a list"},
      {"Nope", Json::array(), "The backend has no method Nope. Update the app."},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.op, c.args), c.want) << c.op << " " << c.args.dump();
}

// A handler that answers with JSON text and one that answers with a value
// are called alike: the same checks, the same result either way.
TEST_F(BridgeTest, TextAndValueHandlersAnswerAlike) {
  bridge.AddText("ListJobs", 1, [](const Json& args) -> Result<std::string> {
    auto sim = ArgBool("ListJobs", args, 0);
    if (!sim) return common::Fail(sim.error());
    return std::string(*sim ? R"([{"id":"a","name":"caf\u00e9"}])" : "[]");
  });
  auto value = bridge.Call("ListJobs", Json::array({true}));
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ((*value)[0]["name"], "caf\u00e9");
  EXPECT_EQ(*bridge.CallText("ListJobs", Json::array({true})), R"([{"id":"a","name":"caf\u00e9"}])");
  EXPECT_EQ(*bridge.CallText("Connect", Json::array({"COM5", false})), R"({"port":"COM5","simulation":false})");
  // Only the first row spells out the tuple type. The element type of the list is deduced from it,
  // and the braced rows after it are converted to that type.
  for (const auto& [op, args, want] : {std::tuple<const char*, Json, const char*>{
                                           "ListJobs", Json::array({"yes"}), "argument 1 of ListJobs must be true or false"},
                                       {"ListJobs", Json::array(), "ListJobs expects 1 argument, got 0"},
                                       {"Connect", Json::array({1, true}), "argument 1 of Connect must be a text"},
                                       {"Nope", nullptr, "The backend has no method Nope. Update the app."}}) {
    EXPECT_EQ(bridge.CallText(op, args).error().message(), want) << op;
    EXPECT_EQ(ErrorOf(op, args), want) << op;
  }
}

TEST(BridgeArgs, WholeNumbers) {
  // A number written as 3.0 counts as whole because nothing is lost by reading it as 3. 2.5 is
  // refused rather than rounded, and the text "1" is not converted.
  EXPECT_EQ(*ArgInt("Op", Json::array({3.0}), 0), 3);
  EXPECT_EQ(*ArgInt("Op", Json::array({-7}), 0), -7);
  EXPECT_FALSE(ArgInt("Op", Json::array({2.5}), 0));
  EXPECT_EQ(ArgInt("Op", Json::array({"1"}), 0).error().message(), "argument 1 of Op must be a whole number");
}

// A call's text is read with its nesting limited while it is read: deeper
// lists or objects are refused, never built, and the caller's id is still
// found for the answer, also when it comes after the deep part.
TEST(BridgeParseCall, ReadsCallsAndRefusesDeepNesting) {
  // nested(2) gives "[[]]". Inside a call object nested(63) reaches level 64 and is read;
  // nested(64) reaches level 65 and is refused.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string tooDeep = "the call is nested more than 64 levels deep";
  struct Case {
    std::string text;
    // Null stands for a call that carries no id, or whose text yields none.
    Json id;
    std::string op;     // when read
    std::string error;  // when refused: the error, or the start of it
  } cases[] = {
      {R"({"id":7,"op":"Connect","args":["COM5",true]})", 7, "Connect", ""},
      {R"({"op":"ListJobs"})", nullptr, "ListJobs", ""},
      // The call object, its argument list and 62 more levels: 64 in all.
      {R"({"op":"Echo","args":)" + nested(63) + "}", nullptr, "Echo", ""},
      {R"({"op":"Echo","args":)" + nested(64) + "}", nullptr, "", tooDeep},
      {R"({"id":"x","op":"Echo","args":[{"a":)" + nested(100000) + "}]}", "x", "", tooDeep},
      {R"({"op":"Echo","args":)" + nested(100000) + R"(,"id":3})", 3, "", tooDeep},
      {R"({"id":4,"args":[]})", 4, "", "the call names no operation"},
      {R"({"id":"a","op":3})", "a", "", "the call names no operation"},
      {R"({"id":5,"op":"Echo","args":[)", 5, "", "the call could not be read: "},
      {"[1,2]", nullptr, "", "the call must be a JSON object"},
      {"not json", nullptr, "", "the call could not be read: "},
      {"", nullptr, "", "the call could not be read: "},
      {R"("GetAppState")", nullptr, "", "the call must be a JSON object"},
      {R"({"op": )", nullptr, "", "the call could not be read: "},
  };
  for (const auto& c : cases) {
    // Some texts run to more than 200,000 characters, so failure messages show only the first 60.
    std::string shown = c.text.substr(0, 60);
    ParsedCall parsed = Bridge::ParseCall(c.text);
    // The id is compared before the outcome is looked at, because a refused call must also be
    // answered under the id it came with.
    EXPECT_EQ(parsed.id, c.id) << shown;
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.request) << shown << ": " << parsed.request.error().message();
      EXPECT_EQ(parsed.request->op, c.op) << shown;
      // Indexing the temporary, non-const value adds a null member when "args" is absent. The
      // ListJobs case therefore expects null arguments, not an empty list.
      EXPECT_EQ(parsed.request->args, Json::parse(c.text)["args"]) << shown;
    } else {
      ASSERT_FALSE(parsed.request) << shown;
      // Only the start is compared, since the reader's own wording follows "the call could not be
      // read: ".
      EXPECT_EQ(parsed.request.error().message().substr(0, c.error.size()), c.error) << shown;
    }
  }
}

// The arguments come out as the JSON reader reads them, long texts (which
// are read apart from the rest) included, wherever they stand.
TEST(BridgeParseCall, ArgumentsArriveWhole) {
  const std::string plain(200 * 1024, 'x');
  const std::string b64 = std::string(300 * 1024, 'Q') + "+/9=";
  const std::string escaped = std::string(100 * 1024, 'a') + R"(\"\u00e9\n)" + std::string(100 * 1024, 'b');
  const std::string utf8 = std::string(100 * 1024, 'c') + "\xc3\xa9";
  const std::string args[] = {
      R"(["a.ppf",")" + b64 + R"("])",
      R"([{"keys":[[1,2],[]],"n":-3.5,"u":18446744073709551615,"t":null,"s":"\"q\""},")" + plain + R"("])",
      R"([")" + plain + R"(",")" + escaped + R"(",")" + utf8 + R"(",")" + b64 + R"("])",
      R"([{")" + plain + R"(":")" + b64 + R"(","k":")" + plain + R"("},"short"])",
  };
  for (const auto& a : args) {
    ParsedCall parsed = Bridge::ParseCall(R"({"op":"Op","args":)" + a + "}");
    ASSERT_TRUE(parsed.request) << parsed.request.error().message();
    // The comparison sits inside EXPECT_TRUE, so a mismatch prints the first 80 characters and not
    // two values of several hundred kilobytes.
    EXPECT_TRUE(parsed.request->args == Json::parse(a)) << a.substr(0, 80);
  }
  // Long texts read apart are accepted or refused as the JSON reader would.
  const std::string other(70 * 1024, 'z');
  const std::string texts[] = {
      R"({"args": [ ")" + b64 + R"(" , {"x": [")" + other + R"(", "short"]}], "op": "Two"})",
      R"({")" + other + R"(": 1, "pad": ")" + b64 + R"("})",
      R"(["a\"b)" + b64 + R"(", "\\)" + other + R"("])",
      R"(["\u00000", ")" + b64 + R"("])",
      R"({"args": [")" + b64 + R"("] )",
      "[\"" + b64 + "\n\"]",
      "[\"" + b64 + "\" \"x\"]",
  };
  for (const auto& a : texts) {
    ParsedCall parsed = Bridge::ParseCall(R"({"op":"Op","args":)" + a + "}");
    // accept only tests the syntax and does not throw, so parse is called just for the texts known
    // to be readable.
    const bool readable = Json::accept(a);
    ASSERT_EQ(static_cast<bool>(parsed.request), readable) << a.substr(0, 60);
    if (readable) {
      EXPECT_TRUE(parsed.request->args == Json::parse(a)) << a.substr(0, 60);
    }
  }
  EXPECT_TRUE(Bridge::ParseCall(R"({"op":"GetAppState"})").request->args.is_null());
  // A long text that never ends is an unreadable call, as it is to the reader.
  EXPECT_FALSE(Bridge::ParseCall(R"({"op":"Op","args":[")" + plain).request);
}

// The file form gives the call the JSON form would carry: the arguments of
// the list, then the bytes in Base64; only a whole list is taken as the
// arguments, and nothing in it can change the operation.
TEST(BridgeParseFileCall, IsTheJsonFormWithTheBytesLast) {
  const std::string bytes("PPF\0\xff\x01 b\xc3\xa9ta", 12);
  struct Case {
    std::string op, args;
    Json want;  // the arguments, or the error text
    bool ok;
  } cases[] = {
      {"Join", R"(["B\u00e9ta.ppf"])", Json::array({"B\u00e9ta.ppf", "UFBGAP8BIGLDqXRh"}), true},
      {"Echo", "[]", Json::array({"UFBGAP8BIGLDqXRh"}), true},
      {"Op \"q\"", "[1,[2]]", Json::array({1, Json::array({2}), "UFBGAP8BIGLDqXRh"}), true},
      {"Join", R"(["x"],"op":"Fail")", Json::array({"x", "UFBGAP8BIGLDqXRh"}), true},
      {"Join", "{}", "the call's arguments must be a list", false},
      {"Join", "null", "the call's arguments must be a list", false},
      {"Join", "[", "the call could not be read", false},
      {"Join", "", "the call could not be read", false},
  };
  for (const auto& c : cases) {
    ParsedCall parsed = Bridge::ParseFileCall(c.op, c.args, bytes);
    ASSERT_EQ(static_cast<bool>(parsed.request), c.ok) << c.args;
    if (c.ok) {
      EXPECT_EQ(parsed.request->op, c.op) << c.args;
      EXPECT_EQ(parsed.request->args, c.want) << c.args;
    } else {
      EXPECT_NE(parsed.request.error().message().find(c.want.get<std::string>()), std::string::npos)
          << c.args << ": " << parsed.request.error().message();
    }
  }
  // An empty file is an empty text.
  EXPECT_EQ(Bridge::ParseFileCall("Echo", "[]", "").request->args, Json::array({""}));
}

TEST(BridgeEvents, SinksGetEventsUntilUnsubscribed) {
  Bridge bridge;
  std::vector<std::string> seen;
  int id = bridge.Subscribe(
      [&](const std::string& name, const Json& payload) { seen.push_back(name + "=" + payload.dump()); });
  // Nothing waits between Emit and the comparison, so a sink must have run by the time Emit
  // returns. The third event comes after Unsubscribe and must leave no trace.
  bridge.Emit("machine", Json{{"connected", true}});
  bridge.Emit("jobs", nullptr);
  bridge.Unsubscribe(id);
  bridge.Emit("tracked", Json::object());
  EXPECT_EQ(seen, (std::vector<std::string>{R"(machine={"connected":true})", "jobs=null"}));
}

}  // namespace
}  // namespace inkhaven::app
