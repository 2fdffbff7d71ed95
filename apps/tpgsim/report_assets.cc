#include "report_assets.h"

namespace tpgsim {

const char* const kReportStyle = R"CSS(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.4em; margin: 0 0 .2em; }
h2 { font-size: 1.1em; margin: 1.4em 0 .4em; border-bottom: 1px solid #ddd; }
table { border-collapse: collapse; }
th, td { padding: .2em .7em; text-align: right; border-bottom: 1px solid #eee; }
th { background: #f4f4f4; }
td.text, th.text { text-align: left; }
.swatch { display: inline-block; width: .9em; height: .9em; margin-right: .4em;
  vertical-align: -.1em; border-radius: 2px; }
#totals td:first-child { text-align: left; }
.views { display: flex; flex-wrap: wrap; gap: 1em; }
.view { position: relative; }
.view canvas { border: 1px solid #ccc; background: #fcfcfc; display: block; }
.view .caption { font-size: .85em; color: #555; }
#tip { position: fixed; pointer-events: none; background: #fffbe6; border: 1px solid #cba;
  padding: .3em .5em; font: 12px/1.3 monospace; white-space: pre; display: none; z-index: 2;
  max-width: 60em; overflow: hidden; }
#timeline { border: 1px solid #ccc; background: #fcfcfc; }
#timeline text { font: 11px system-ui, sans-serif; }
pre { background: #f6f6f6; padding: .6em; overflow: auto; max-height: 20em; }
.alarm { color: #a00; font-weight: bold; }
ul.legend { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: 1em; }
)CSS";

const char* const kReportBody = R"HTML(<h1 id="title">Tool plan</h1>
<div id="subtitle"></div>
<div id="alarm" class="alarm"></div>
<h2>Tool plan</h2>
<table id="plan"><thead><tr><th>No</th><th class="text">Tool</th><th>Edge</th>
<th>Cutting time</th><th>Cuts</th><th>Line</th><th class="text">Program</th></tr></thead>
<tbody></tbody></table>
<h2>Times</h2>
<table id="totals"><tbody></tbody></table>
<h2>Timeline</h2>
<svg id="timeline" width="1000" height="120" role="img" aria-label="timeline of the run"></svg>
<h2>Toolpath</h2>
<ul class="legend" id="legend"></ul>
<div class="views">
<div class="view"><div class="caption">Top view (X right, Y up)</div><canvas id="top" width="560" height="420"></canvas></div>
<div class="view"><div class="caption">Side view (X right, Z up)</div><canvas id="side" width="560" height="420"></canvas></div>
</div>
<h2>Warnings</h2>
<ul id="warnings"></ul>
<h2>Machine</h2>
<div id="machine-name"></div>
<pre id="machine"></pre>
<div id="tip"></div>
)HTML";

const char* const kReportScript = R"JS(
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("report-data").textContent);
  const moves = JSON.parse(document.getElementById("report-moves").textContent);
  const $ = (id) => document.getElementById(id);
  const el = (tag, attrs, text) => {
    const e = document.createElement(tag);
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const mss = (s) => {
    const t = Math.round(s), h = Math.floor(t / 3600), m = Math.floor(t / 60) % 60, r = t % 60;
    const pad = (n) => String(n).padStart(2, "0");
    return h > 0 ? h + ":" + pad(m) + ":" + pad(r) : Math.floor(t / 60) + ":" + pad(r);
  };
  const toolName = (i) => (i === 0 ? "no tool" : data.tools[i].tool + " D" + data.tools[i].edge);

  // Heading, plan, totals.
  document.title = "Tool plan: " + data.program;
  $("title").textContent = "Tool plan: " + data.program;
  $("subtitle").textContent = "Machine: " + data.machine.name + " · " +
    data.totals.blocks + " blocks · total " + mss(data.totals.total_time);
  if (data.alarm) $("alarm").textContent = "Alarm: " + data.alarm;
  const body = $("plan").tBodies[0];
  data.plan.forEach((p, i) => {
    const tr = el("tr", { "class": "entry" });
    const index = data.tools.findIndex((t) => t.tool === p.tool && t.edge === p.edge);
    const name = el("td", { "class": "text" });
    name.appendChild(el("span", { "class": "swatch", "style": "background:" +
      (index >= 0 ? data.tools[index].colour : "#777") }));
    name.appendChild(document.createTextNode(p.tool));
    tr.appendChild(el("td", {}, String(i + 1)));
    tr.appendChild(name);
    tr.appendChild(el("td", {}, String(p.edge)));
    tr.appendChild(el("td", { "title": p.cutting_time + " s" }, mss(p.cutting_time)));
    tr.appendChild(el("td", {}, String(p.cut_count)));
    tr.appendChild(el("td", {}, String(p.line)));
    tr.appendChild(el("td", { "class": "text" }, p.program));
    body.appendChild(tr);
  });
  const totals = $("totals").tBodies[0];
  [["Main time (cutting)", "main_time"], ["Idle time", "idle_time"], ["Total time", "total_time"],
   ["Rapids", "rapid_time"], ["Feeds", "feed_time"], ["Dwells", "dwell_time"],
   ["Tool changes", "tool_change_time"], ["Spindle", "spindle_time"]].forEach(([label, key]) => {
    const tr = el("tr");
    tr.appendChild(el("td", {}, label));
    tr.appendChild(el("td", {}, mss(data.totals[key])));
    tr.appendChild(el("td", {}, data.totals[key].toFixed(3) + " s"));
    totals.appendChild(tr);
  });
  data.warnings.forEach((w) => $("warnings").appendChild(el("li", {}, w)));
  if (!data.warnings.length) $("warnings").appendChild(el("li", {}, "none"));
  $("machine-name").textContent = data.machine.name;
  $("machine").textContent = data.machine.text || "(the built-in machine)";

  const tip = $("tip");
  const showTip = (ev, text) => {
    tip.textContent = text;
    tip.style.display = "block";
    tip.style.left = Math.min(ev.clientX + 14, window.innerWidth - 300) + "px";
    tip.style.top = (ev.clientY + 14) + "px";
  };
  const hideTip = () => { tip.style.display = "none"; };

  // Timeline: tool stretches above, what the machine does below, a mark at each tool change.
  const svgNs = "http://www.w3.org/2000/svg";
  const svg = $("timeline");
  const W = svg.width.baseVal.value, left = 8, right = 8, span = Math.max(data.totals.total_time, 1e-9);
  const x = (t) => left + (W - left - right) * t / span;
  const kindColour = { "rapid": "#bbb", "feed": "#4a8", "dwell": "#fc3", "tool change": "#333",
    "spindle": "#9cf" };
  const bar = (cls, t0, d, y, h, fill, label) => {
    const r = document.createElementNS(svgNs, "rect");
    r.setAttribute("class", cls);
    r.setAttribute("x", x(t0));
    r.setAttribute("y", y);
    r.setAttribute("width", Math.max(x(t0 + d) - x(t0), 0.5));
    r.setAttribute("height", h);
    r.setAttribute("fill", fill);
    r.addEventListener("mousemove", (ev) => showTip(ev, label));
    r.addEventListener("mouseleave", hideTip);
    svg.appendChild(r);
  };
  data.stretches.forEach(([t0, d, tool]) => bar("stretch", t0, d, 22, 30,
    data.tools[tool].colour, toolName(tool) + "\n" + mss(t0) + " - " + mss(t0 + d)));
  data.activity.forEach(([t0, d, kind, tool]) => bar("activity", t0, d, 60, 18,
    kindColour[kind] || "#999", kind + " (" + toolName(tool) + ")\n" + mss(t0) + " + " + d.toFixed(3) + " s"));
  data.changes.forEach(([t, tool]) => {
    const line = document.createElementNS(svgNs, "line");
    line.setAttribute("class", "change");
    line.setAttribute("x1", x(t)); line.setAttribute("x2", x(t));
    line.setAttribute("y1", 16); line.setAttribute("y2", 82);
    line.setAttribute("stroke", "#333");
    svg.appendChild(line);
    const label = document.createElementNS(svgNs, "text");
    label.setAttribute("x", x(t) + 2); label.setAttribute("y", 13);
    label.textContent = mss(t) + " " + toolName(tool);
    svg.appendChild(label);
  });
  const legendKinds = document.createElementNS(svgNs, "text");
  legendKinds.setAttribute("x", left); legendKinds.setAttribute("y", 100);
  legendKinds.textContent = "lower bar: feed (green), rapid (grey), dwell (yellow), tool change (black), spindle (light blue) · total " + mss(span);
  svg.appendChild(legendKinds);

  // Toolpath: decode the moves once; draw each view; hover finds the nearest move.
  const P = moves.path, M = moves.meta, n = M.length / 5;
  const from = new Float64Array(n * 3), to = new Float64Array(n * 3);
  let k = 0, last = [0, 0, 0];
  for (let i = 0; i < n; i++) {
    if (P[k] === null) { last = [P[k + 1], P[k + 2], P[k + 3]]; k += 4; }
    from[3 * i] = last[0]; from[3 * i + 1] = last[1]; from[3 * i + 2] = last[2];
    to[3 * i] = P[k]; to[3 * i + 1] = P[k + 1]; to[3 * i + 2] = P[k + 2];
    last = [P[k], P[k + 1], P[k + 2]];
    k += 3;
  }
  const drawn = new Array(data.tools.length).fill(0);
  const view = (id, a, b) => {
    const canvas = $(id), g = canvas.getContext("2d");
    let lo = [Infinity, Infinity], hi = [-Infinity, -Infinity];
    for (let i = 0; i < n; i++) {
      for (const p of [from, to]) {
        lo[0] = Math.min(lo[0], p[3 * i + a]); hi[0] = Math.max(hi[0], p[3 * i + a]);
        lo[1] = Math.min(lo[1], p[3 * i + b]); hi[1] = Math.max(hi[1], p[3 * i + b]);
      }
    }
    if (!n) { lo = [0, 0]; hi = [1, 1]; }
    const pad = 12, Wc = canvas.width, Hc = canvas.height;
    const scale = Math.min((Wc - 2 * pad) / Math.max(hi[0] - lo[0], 1e-6),
                           (Hc - 2 * pad) / Math.max(hi[1] - lo[1], 1e-6));
    const sx = (v) => pad + (v - lo[0]) * scale;
    const sy = (v) => Hc - pad - (v - lo[1]) * scale;
    for (let pass = 0; pass < 2; pass++) {
      for (let tool = 0; tool < data.tools.length; tool++) {
        g.beginPath();
        let any = false;
        for (let i = 0; i < n; i++) {
          if (M[5 * i + 1] !== tool || M[5 * i] !== (pass === 0 ? 1 : 0)) continue;
          g.moveTo(sx(from[3 * i + a]), sy(from[3 * i + b]));
          g.lineTo(sx(to[3 * i + a]), sy(to[3 * i + b]));
          any = true;
          if (id === "top") drawn[tool]++;
        }
        if (!any) continue;
        g.strokeStyle = data.tools[tool].colour;
        g.globalAlpha = pass === 0 ? 0.55 : 1;
        g.lineWidth = pass === 0 ? 1 : 1.4;
        g.setLineDash(pass === 0 ? [5, 4] : []);
        g.stroke();
      }
    }
    // A grid of cells, each holding the moves that cross it, for hovering.
    const cell = 12, cols = Math.ceil(Wc / cell), rows = Math.ceil(Hc / cell);
    const grid = new Map();
    for (let i = 0; i < n; i++) {
      const x0 = sx(from[3 * i + a]), y0 = sy(from[3 * i + b]);
      const x1 = sx(to[3 * i + a]), y1 = sy(to[3 * i + b]);
      const steps = Math.min(Math.ceil(Math.hypot(x1 - x0, y1 - y0) / cell) + 1, cols + rows);
      for (let s = 0; s <= steps; s++) {
        const c = Math.floor((x0 + (x1 - x0) * s / steps) / cell), r = Math.floor((y0 + (y1 - y0) * s / steps) / cell);
        const key = r * cols + c;
        const list = grid.get(key);
        if (!list) grid.set(key, [i]); else if (list[list.length - 1] !== i && list.length < 64) list.push(i);
      }
    }
    const nearest = (px, py) => {
      let best = -1, bestD = 8;
      const c0 = Math.floor(px / cell), r0 = Math.floor(py / cell);
      for (let r = r0 - 1; r <= r0 + 1; r++) for (let c = c0 - 1; c <= c0 + 1; c++) {
        for (const i of grid.get(r * cols + c) || []) {
          const x0 = sx(from[3 * i + a]), y0 = sy(from[3 * i + b]);
          const dx = sx(to[3 * i + a]) - x0, dy = sy(to[3 * i + b]) - y0;
          const len2 = dx * dx + dy * dy;
          const t = len2 > 0 ? Math.max(0, Math.min(1, ((px - x0) * dx + (py - y0) * dy) / len2)) : 0;
          const d = Math.hypot(px - x0 - t * dx, py - y0 - t * dy);
          if (d < bestD) { bestD = d; best = i; }
        }
      }
      return best;
    };
    canvas.addEventListener("mousemove", (ev) => {
      const box = canvas.getBoundingClientRect();
      const i = nearest((ev.clientX - box.left) * canvas.width / box.width,
                        (ev.clientY - box.top) * canvas.height / box.height);
      if (i < 0) { hideTip(); return; }
      const prog = data.programs[M[5 * i + 2]] || data.program, line = M[5 * i + 3], lastLine = M[5 * i + 4];
      const text = data.texts[M[5 * i + 2] + ":" + line];
      showTip(ev, prog + ", line " + line + (lastLine > line ? "-" + lastLine : "") + "  " +
        (M[5 * i] ? "rapid" : "feed") + ", " + toolName(M[5 * i + 1]) +
        (text !== undefined ? "\n" + text : ""));
    });
    canvas.addEventListener("mouseleave", hideTip);
  };
  view("top", 0, 1);
  view("side", 0, 2);
  data.tools.forEach((t, i) => {
    if (i === 0 && drawn[0] === 0) return;
    const li = el("li", { "class": "tool", "data-tool": i === 0 ? "" : t.tool, "data-edge": String(t.edge),
      "data-drawn": String(drawn[i]) });
    li.appendChild(el("span", { "class": "swatch", "style": "background:" + t.colour }));
    li.appendChild(document.createTextNode(toolName(i) + " (" + drawn[i] + " moves drawn)"));
    $("legend").appendChild(li);
  });
  document.body.setAttribute("data-render-ms", String(Math.round(performance.now())));
  document.body.setAttribute("data-rendered", "1");
})();
)JS";

}  // namespace tpgsim
