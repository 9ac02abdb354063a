// The operations of App by the names the page calls them with.
#pragma once

#include "app/app.hpp"
#include "app/bridge.hpp"

namespace inkhaven::app {

// Adds every bound operation of `app` to `bridge`. `app` must outlive the bridge's use.
void RegisterOperations(Bridge& bridge, App& app);

}  // namespace inkhaven::app
