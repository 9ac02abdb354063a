// The operator page carried inside the program.
#pragma once

#include <map>
#include <string>

#include "http_server.hpp"

namespace inkhaven::shell {

// Path ("/", "/assets/app.js", ...) -> file of the embedded page.
std::map<std::string, PageFile> EmbeddedPage();

}  // namespace inkhaven::shell
