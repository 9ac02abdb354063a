// The operator page carried inside the program.
#pragma once

#include <map>
#include <string>

#include "http_server.hpp"

namespace inkhaven::shell {

// Path ("/", "/assets/app.js", ...) -> file of the embedded page.
std::map<std::string, PageFile> EmbeddedPage();

// The content security policy of the page, wherever it is shown: it may run
// only its own files, with no inline script and nothing from the network.
// Mantine writes style elements, and previews are data: images.
inline constexpr char kPageContentPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

}  // namespace inkhaven::shell
