// The operator page carried inside the program.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "http_server.hpp"

namespace inkhaven::shell {

// Path ("/", "/assets/app.js", ...) -> file of the embedded page.
std::map<std::string, PageFile> EmbeddedPage();

// The page may run only its own files: no inline script, nothing from the
// network. Mantine writes style elements, and previews are data: images.
inline constexpr char kContentPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The page file at `path` ("/" and "/index.html" name the same page), or null.
const PageFile* FindPageFile(const std::map<std::string, PageFile>& files, std::string_view path);

}  // namespace inkhaven::shell
