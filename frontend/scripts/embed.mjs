// Writes the built page (dist/) as C++ source that the program carries:
//   node scripts/embed.mjs DIST OUT.inc
// OUT.inc holds one string literal per file and the table kPageAssets of
// {path, content type, data, size}; "/" is index.html.
import { readdirSync, readFileSync, statSync, writeFileSync, renameSync } from "node:fs";
import { join, relative, sep } from "node:path";

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error("usage: node scripts/embed.mjs DIST OUT.inc");
  process.exit(2);
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

// Octal escapes are always three digits, so no following character can extend them.
function literal(bytes) {
  const lines = [];
  let line = "";
  for (const b of bytes) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += "\\" + b.toString(8).padStart(3, "0");
    if (line.length >= 120) {
      lines.push('"' + line + '"');
      line = "";
    }
  }
  lines.push('"' + line + '"');
  return lines.join("\n");
}

const files = walk(dist).sort();
let text = "// Generated from the built page by frontend/scripts/embed.mjs. Do not edit.\n\n";
const rows = [];
files.forEach((file, i) => {
  const rel = "/" + relative(dist, file).split(sep).join("/");
  const ext = rel.slice(rel.lastIndexOf("."));
  const bytes = readFileSync(file);
  text += `static const char kPageFile${i}[] =\n${literal(bytes)};\n\n`;
  const type = TYPES[ext] ?? "application/octet-stream";
  rows.push(`  {"${rel === "/index.html" ? "/" : rel}", "${type}", kPageFile${i}, sizeof(kPageFile${i}) - 1},`);
});
text += "static const PageAsset kPageAssets[] = {\n" + rows.join("\n") + "\n};\n";
writeFileSync(out + ".tmp", text);
renameSync(out + ".tmp", out);
