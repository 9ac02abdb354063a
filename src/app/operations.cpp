#include "app/operations.hpp"

namespace inkhaven::app {
namespace {

// Unwraps a Result<T> inside a handler: on failure the handler returns the error.
#define INK_TRY(var, expr)            \
  auto var##_r = (expr);              \
  if (!var##_r) return common::Fail(var##_r.error()); \
  auto& var = *var##_r

void RegisterSettings(Bridge& b, App& app) {
  b.Add("GetDefaultSettings", 0, [&app](const Json&) -> Result<Json> { return ToJson(app.GetDefaultSettings()); });
  b.Add("SaveSettings", 1, [&app](const Json& args) -> Result<Json> {
    INK_TRY(obj, ArgObject("SaveSettings", args, 0));
    // The page sends a complete Settings value; members it lacks keep their defaults.
    INK_TRY(s, SettingsFromJson(obj, DefaultSettings()));
    SettingsOutcome out = app.SaveSettings(std::move(s));
    if (out.err) return common::Fail(*out.err);
    return ToJson(out.settings);
  });
  b.Add("ChooseFolder", 2, [&app](const Json& args) -> Result<Json> {
    INK_TRY(title, ArgText("ChooseFolder", args, 0));
    INK_TRY(dir, ArgText("ChooseFolder", args, 1));
    INK_TRY(chosen, app.ChooseFolder(title, dir));
    return Json(chosen);
  });
}

#undef INK_TRY

}  // namespace

void RegisterOperations(Bridge& bridge, App& app) { RegisterSettings(bridge, app); }

}  // namespace inkhaven::app
