// The npm peers as a user calls them, for bench/peers/run.sh:
//
//   node node_peer.mjs NODE_DIR PEER diff LEFT RIGHT   prints PEER's JSON Patch
//   node node_peer.mjs NODE_DIR PEER apply DOC PATCH   prints the patched DOC
//
// PEER is fast-json-patch (compare, applyPatch), jsondiffpatch (diff with
// the default options, its jsonpatch formatter's format and patch) or
// jsondiffpatch-hash (the same with objectHash = the element's JSON text,
// so that array elements are matched by content). NODE_DIR is where
// bench/peers/setup.sh installed them.
import { readFileSync, writeSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [dir, peer, mode, first, second] = process.argv.slice(2);
if (!second || !["diff", "apply"].includes(mode)) {
  console.error("usage: node node_peer.mjs NODE_DIR PEER diff LEFT RIGHT | apply DOC PATCH");
  process.exit(2);
}
const load = (path) => JSON.parse(readFileSync(path, "utf8"));
const from = (file) => import(pathToFileURL(join(dir, "node_modules", file)).href);
// Writes all of it: a large string in one write to a pipe may be partial.
const print = (value) => {
  const bytes = Buffer.from(JSON.stringify(value) + "\n", "utf8");
  for (let at = 0; at < bytes.length; ) at += writeSync(1, bytes, at, bytes.length - at);
};

const a = load(first);
const b = load(second);
if (peer === "fast-json-patch") {
  const fjp = await from("fast-json-patch/index.mjs");
  if (mode === "diff") print(fjp.compare(a, b));
  else print(fjp.applyPatch(a, b, /*validate=*/ false, /*mutate=*/ true).newDocument);
} else if (peer === "jsondiffpatch" || peer === "jsondiffpatch-hash") {
  const jdp = await from("jsondiffpatch/lib/index.js");
  const formatter = await from("jsondiffpatch/lib/formatters/jsonpatch.js");
  if (mode === "diff") {
    const options = peer === "jsondiffpatch-hash" ? { objectHash: (o) => JSON.stringify(o) } : {};
    const delta = jdp.create(options).diff(a, b);
    print(delta === undefined ? [] : formatter.format(delta));
  } else {
    formatter.patch(a, b);
    print(a);
  }
} else {
  console.error(`unknown peer: ${peer}`);
  process.exit(2);
}
