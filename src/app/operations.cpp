/*
 * Binds the names the page calls to methods of App. A handler reads its arguments by position from
 * the JSON list, calls the app and turns what comes back into JSON; the first step that fails ends
 * the call with its error, so the app is not reached with half-checked arguments. The number
 * beside a name is the count of arguments its handler reads. Operations with nothing to report
 * answer with an empty Json, and the two job lists go through AddText because the app already
 * builds their JSON as text.
 */
#include "app/operations.hpp"

#include "app/views.hpp"

namespace inkhaven::app {
namespace {

// Whole numbers that must fit an int (units, keys, changes).
Result<int> ArgSmallInt(std::string_view op, const Json& args, size_t index) {
  INK_ASSIGN_OR_RETURN(auto v, ArgInt(op, args, index));
  // The limits are tested before the cast, so narrowing cannot change the value: 1000000 passes,
  // 1000001 is refused. Whether the unit or key exists is not looked at here; a unit of 0 goes
  // through to the app. The message counts arguments from 1, so index 0 is reported as argument 1.
  if (v < -1000000 || v > 1000000) return common::Failf("argument {} of {} is out of range", index + 1, op);
  return static_cast<int>(v);
}

Json StateResult(const std::pair<press::State, std::optional<Error>>& r) { return press::ToJson(r.first); }

void RegisterSettings(Bridge& b, App& app) {
  b.Add("GetDefaultSettings", 0, [&app](const Json&) -> Result<Json> { return ToJson(app.GetDefaultSettings()); });
  b.Add("SaveSettings", 1, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto obj, ArgObject("SaveSettings", args, 0));
    // The page sends a complete Settings value; members it lacks keep their defaults.
    INK_ASSIGN_OR_RETURN(auto s, SettingsFromJson(obj, DefaultSettings()));
    SettingsOutcome out = app.SaveSettings(std::move(s));
    // The outcome carries settings and an optional error. When the error is set the page gets it
    // alone, otherwise the settings as the app returns them, which need not equal what the page
    // sent.
    if (out.err) return common::Fail(*out.err);
    return ToJson(out.settings);
  });
  b.Add("ChooseFolder", 2, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto title, ArgText("ChooseFolder", args, 0));
    INK_ASSIGN_OR_RETURN(auto dir, ArgText("ChooseFolder", args, 1));
    INK_ASSIGN_OR_RETURN(auto chosen, app.ChooseFolder(title, dir));
    return Json(chosen);
  });
}

// Connect and ReadNow give a state paired with an optional error, and the state is not sent when
// there is an error. Disconnect gives a state alone, so its handler has no failure to pass on.
void RegisterPress(Bridge& b, App& app) {
  b.Add("GetAppState", 0, [&app](const Json&) -> Result<Json> { return ToJson(app.GetAppState()); });
  b.Add("ListPorts", 0, [&app](const Json&) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto ports, app.ListPorts());
    // Started as an array so that a machine without ports answers with [] and not with an empty
    // Json.
    Json out = Json::array();
    for (const auto& p : ports) out.push_back(p);
    return out;
  });
  b.Add("Connect", 2, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto port, ArgText("Connect", args, 0));
    INK_ASSIGN_OR_RETURN(auto simulation, ArgBool("Connect", args, 1));
    auto r = app.Connect(port, simulation);
    if (r.second) return common::Fail(*r.second);
    return StateResult(r);
  });
  b.Add("Disconnect", 0, [&app](const Json&) -> Result<Json> { return press::ToJson(app.Disconnect()); });
  b.Add("ReadNow", 0, [&app](const Json&) -> Result<Json> {
    auto r = app.ReadNow();
    if (r.second) return common::Fail(*r.second);
    return StateResult(r);
  });
  b.Add("SimulateOperator", 3, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto unit, ArgSmallInt("SimulateOperator", args, 0));
    INK_ASSIGN_OR_RETURN(auto key, ArgSmallInt("SimulateOperator", args, 1));
    INK_ASSIGN_OR_RETURN(auto change, ArgSmallInt("SimulateOperator", args, 2));
    INK_RETURN_IF_ERROR(app.SimulateOperator(unit, key, change));
    return Json();
  });
  b.Add("SimulateRestart", 0, [&app](const Json&) -> Result<Json> {
    INK_RETURN_IF_ERROR(app.SimulateRestart());
    return Json();
  });
  b.Add("SetRollerModes", 1, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto list, ArgList("SetRollerModes", args, 0));
    std::vector<press::RollerRequest> requests;
    // All items are decoded before the app is called: if the third of four is malformed, the first
    // two are not applied either.
    for (const Json& item : list) {
      INK_ASSIGN_OR_RETURN(auto req, press::RollerRequestFromJson(item));
      requests.push_back(req);
    }
    INK_ASSIGN_OR_RETURN(auto outcome, app.SetRollerModes(requests));
    return press::ToJson(outcome);
  });
}

void RegisterJobs(Bridge& b, App& app) {
  b.Add("OpenPPF", 0, [&app](const Json&) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto p, app.OpenPPF());
    // No value means the operator chose no file; that is not an error, so the page gets an empty
    // Json.
    if (!p) return Json();
    return ToJson(*p);
  });
  b.Add("PreparePPFFile", 1, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto path, ArgText("PreparePPFFile", args, 0));
    INK_ASSIGN_OR_RETURN(auto p, app.PreparePPFFile(path));
    return ToJson(p);
  });
  // The arguments are not const here, unlike in the other handlers, because taking the text out
  // changes them.
  b.Add("PreparePPFData", 2, [&app](Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto name, ArgText("PreparePPFData", args, 0));
    // The file's content is the largest thing a call carries: moved, not copied.
    INK_ASSIGN_OR_RETURN(auto data, TakeArgText("PreparePPFData", args, 1));
    INK_ASSIGN_OR_RETURN(auto p, app.PreparePPFData(name, std::move(data)));
    return ToJson(p);
  });
  b.Add("SendToMachine", 1, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto obj, ArgObject("SendToMachine", args, 0));
    INK_ASSIGN_OR_RETURN(auto req, SendJobRequestFromJson(obj));
    INK_ASSIGN_OR_RETURN(auto result, app.SendToMachine(req));
    return ToJson(result);
  });
  b.AddText("ListJobs", 1, [&app](const Json& args) -> Result<std::string> {
    INK_ASSIGN_OR_RETURN(auto simulation, ArgBool("ListJobs", args, 0));
    return app.ListJobsText(simulation);
  });
  // The page's own form of the job list (views.hpp): the changes since the
  // listing it holds.
  b.AddText("ListJobRows", 3, [&app](const Json& args) -> Result<std::string> {
    INK_ASSIGN_OR_RETURN(auto simulation, ArgBool("ListJobRows", args, 0));
    INK_ASSIGN_OR_RETURN(auto since, ArgInt("ListJobRows", args, 1));
    INK_ASSIGN_OR_RETURN(auto shownActive, ArgText("ListJobRows", args, 2));
    // Tested before the cast to unsigned, where -1 would turn into 18446744073709551615 and pass
    // for a very late listing number.
    if (since < 0) return common::Failf("argument 2 of ListJobRows is out of range");
    return app.ListJobRows(simulation, static_cast<uint64_t>(since), shownActive);
  });
  b.Add("GetJob", 2, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto id, ArgText("GetJob", args, 0));
    INK_ASSIGN_OR_RETURN(auto simulation, ArgBool("GetJob", args, 1));
    INK_ASSIGN_OR_RETURN(auto detail, app.GetJob(id, simulation));
    return ToJson(detail);
  });
  b.Add("OpenJobFolder", 2, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto id, ArgText("OpenJobFolder", args, 0));
    INK_ASSIGN_OR_RETURN(auto simulation, ArgBool("OpenJobFolder", args, 1));
    INK_RETURN_IF_ERROR(app.OpenJobFolder(id, simulation));
    return Json();
  });
  b.Add("OpenDataFolder", 0, [&app](const Json&) -> Result<Json> {
    INK_RETURN_IF_ERROR(app.OpenDataFolder());
    return Json();
  });
  b.Add("RepeatJob", 2, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto id, ArgText("RepeatJob", args, 0));
    INK_ASSIGN_OR_RETURN(auto simulation, ArgBool("RepeatJob", args, 1));
    INK_ASSIGN_OR_RETURN(auto p, app.RepeatJob(id, simulation));
    // As in OpenPPF, an empty optional is an answer of its own and not a failure.
    if (!p) return Json();
    return ToJson(*p);
  });
  b.Add("RepeatJobData", 4, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto id, ArgText("RepeatJobData", args, 0));
    INK_ASSIGN_OR_RETURN(auto simulation, ArgBool("RepeatJobData", args, 1));
    INK_ASSIGN_OR_RETURN(auto name, ArgText("RepeatJobData", args, 2));
    INK_ASSIGN_OR_RETURN(auto data, ArgText("RepeatJobData", args, 3));
    INK_ASSIGN_OR_RETURN(auto p, app.RepeatJobData(id, simulation, name, data));
    return ToJson(p);
  });
  b.Add("SaveCSV", 2, [&app](const Json& args) -> Result<Json> {
    INK_ASSIGN_OR_RETURN(auto name, ArgText("SaveCSV", args, 0));
    INK_ASSIGN_OR_RETURN(auto text, ArgText("SaveCSV", args, 1));
    INK_ASSIGN_OR_RETURN(auto path, app.SaveCSV(name, text));
    return Json(path);
  });
  b.Add("GetLearning", 0, [&app](const Json&) -> Result<Json> { return ToJson(app.GetLearning()); });
}

#undef INK_TRY

}  // namespace

// No name occurs in more than one of the three groups, so none depends on another having run
// first.
void RegisterOperations(Bridge& bridge, App& app) {
  RegisterSettings(bridge, app);
  RegisterPress(bridge, app);
  RegisterJobs(bridge, app);
}

}  // namespace inkhaven::app
