// Reads a JSON array of [input, base-or-null] pairs from the file named first
// and writes, to the file named second, a JSON array with the href that
// Node's built-in URL gives each pair, or null where it throws.
import { readFileSync, writeFileSync } from "node:fs";

const [inPath, outPath] = process.argv.slice(2);
const pairs = JSON.parse(readFileSync(inPath, "utf8"));
const out = pairs.map(([input, base]) => {
  try {
    return (base === null ? new URL(input) : new URL(input, base)).href;
  } catch {
    return null;
  }
});
writeFileSync(outPath, JSON.stringify({ node: process.version, hrefs: out }));
