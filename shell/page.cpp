#include "page.hpp"

namespace inkhaven::shell {

// Until the operator page is built into the program, a small page that shows
// the backend answers, so that the bridge can be tried from a browser.
std::map<std::string, PageFile> EmbeddedPage() {
  static const char* kIndex = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Inkhaven</title></head>
<body style="font-family: sans-serif; margin: 2em">
<h1>Inkhaven</h1>
<p>Ink keys for the Ryobi 524HXX.</p>
<pre id="state">Starting…</pre>
<script>
const token = new URLSearchParams(location.search).get("token") || "";
async function call(op, ...args) {
  const r = await fetch("/api/call", {method: "POST", headers: {"X-Inkhaven-Token": token,
    "Content-Type": "application/json"}, body: JSON.stringify({op, args})});
  const body = await r.json();
  if (body.error !== undefined) throw new Error(body.error);
  return body.result;
}
call("GetAppState").catch(() => call("GetDefaultSettings"))
  .then(s => document.getElementById("state").textContent = JSON.stringify(s, null, 2))
  .catch(e => document.getElementById("state").textContent = "The app could not start: " + e.message);
</script>
</body></html>
)html";
  return {{"/", {"text/html; charset=utf-8", kIndex}}};
}

}  // namespace inkhaven::shell
