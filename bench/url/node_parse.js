// Times Node's built-in URL over the same inputs as url_bench: new URL(input,
// base) and its href, per operation. Usage: node node_parse.js <inputs.json> <rounds>
'use strict';
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const rounds = Number(process.argv[3]);
let sink = 0;
function run(n) {
  for (let r = 0; r < n; ++r)
    for (const [input, base] of cases) {
      const u = base === null ? new URL(input) : new URL(input, base);
      sink += u.href.length;
    }
}
run(Math.max(1, rounds >> 2)); // warm-up
const start = process.hrtime.bigint();
run(rounds);
const ns = Number(process.hrtime.bigint() - start);
console.log((ns / (rounds * cases.length)).toFixed(1), sink > 0 ? '' : '!');
