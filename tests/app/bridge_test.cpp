#include "app/bridge.hpp"

#include <tuple>

#include <gtest/gtest.h>

namespace inkhaven::app {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.Add("Connect", 2, [](const Json& args) -> Result<Json> {
      auto port = ArgText("Connect", args, 0);
      if (!port) return common::Fail(port.error());
      auto sim = ArgBool("Connect", args, 1);
      if (!sim) return common::Fail(sim.error());
      return Json{{"port", *port}, {"simulation", *sim}};
    });
    bridge.Add("SendToMachine", 1, [](const Json& args) -> Result<Json> {
      auto req = ArgObject("SendToMachine", args, 0);
      if (!req) return common::Fail(req.error());
      return Json(req->size());
    });
  }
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

TEST(BridgeParse, ReadsACallOrSaysWhyNot) {
  auto call = Bridge::ParseCall(R"({"id": 7, "op": "Connect", "args": ["COM5", true]})");
  ASSERT_TRUE(call) << call.error().message();
  EXPECT_EQ(call->id, Json(7));
  EXPECT_EQ(call->op, "Connect");
  EXPECT_EQ(call->args, Json::array({"COM5", true}));
  // No operation: the id is kept so that the answer can still reach the caller.
  auto nameless = Bridge::ParseCall(R"({"id": "a", "op": 3})");
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->id, Json("a"));
  EXPECT_EQ(nameless->op, "");
  EXPECT_TRUE(nameless->args.is_null());
  for (const char* bad : {"", "[1, 2]", "\"GetAppState\"", "{\"op\": "}) {
    EXPECT_FALSE(Bridge::ParseCall(bad)) << bad;
  }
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
  EXPECT_EQ(*ArgInt("Op", Json::array({3.0}), 0), 3);
  EXPECT_EQ(*ArgInt("Op", Json::array({-7}), 0), -7);
  EXPECT_FALSE(ArgInt("Op", Json::array({2.5}), 0));
  EXPECT_EQ(ArgInt("Op", Json::array({"1"}), 0).error().message(), "argument 1 of Op must be a whole number");
}

TEST(BridgeEvents, SinksGetEventsUntilUnsubscribed) {
  Bridge bridge;
  std::vector<std::string> seen;
  int id = bridge.Subscribe(
      [&](const std::string& name, const Json& payload) { seen.push_back(name + "=" + payload.dump()); });
  bridge.Emit("machine", Json{{"connected", true}});
  bridge.Emit("jobs", nullptr);
  bridge.Unsubscribe(id);
  bridge.Emit("tracked", Json::object());
  EXPECT_EQ(seen, (std::vector<std::string>{R"(machine={"connected":true})", "jobs=null"}));
}

}  // namespace
}  // namespace inkhaven::app
