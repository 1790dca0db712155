// The npm tiktoken package on the text of tokenizer_bench.cpp: the fixture's case texts joined with
// "\n", repeated to at least 1 MiB. Warm, best of five. Run: node bench/agent-graph/tiktoken_bench.js
"use strict";
const fs = require("fs");
const path = require("path");
const { get_encoding } = require(path.join(__dirname, "../../deps/node_modules/tiktoken"));

const fixture = JSON.parse(fs.readFileSync(path.join(__dirname, "../../tests/agent-graph/fixtures/token_counts.json"), "utf8"));
const enc = get_encoding("cl100k_base");

// withLongRuns false: the cases named "long_..." left out (as BM_CalDravoTokenCount/0).
function measure(withLongRuns) {
  const round = fixture.cases.filter((c) => withLongRuns || !c.name.startsWith("long_")).map((c) => c.text).join("\n") + "\n";
  const parts = [];
  let bytes = 0;
  while (bytes < (1 << 20)) {
    parts.push(round);
    bytes += Buffer.byteLength(round, "utf8");
  }
  const text = parts.join("");
  let tokens = enc.encode(text, "all").length;  // warm-up
  let best = Infinity;
  for (let i = 0; i < 5; i++) {
    const t0 = process.hrtime.bigint();
    tokens = enc.encode(text, "all").length;
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  console.log(`tiktoken (npm), long runs ${withLongRuns ? "in" : "out"}: ${bytes} bytes, ${tokens} tokens, ` +
              `best ${(best * 1e3).toFixed(1)} ms: ${(bytes / best / (1 << 20)).toFixed(1)} MiB/s, ` +
              `${(tokens / best / 1e6).toFixed(2)} M tokens/s`);
}

measure(true);
measure(false);
enc.free();
