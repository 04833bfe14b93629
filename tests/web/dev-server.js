#!/usr/bin/env node
// A stand-in for `kelva-zozure --serve --demo` while working on the page: serves web/ under a
// secret prefix with the program's headers and answers the three calls from a canned demo pass.
// The committed tests run against the real program; this is only a development aid
// (`node tests/web/dev-server.js [--demo-cloud-down]`, then open the printed address).
"use strict";

const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");
const states = require("./states");

const webDir = path.join(__dirname, "..", "..", "web");
const cloudDown = process.argv.includes("--demo-cloud-down");
const token = crypto.randomBytes(16).toString("hex");
const prefix = "/" + token + "/";
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml" };
const files = ["index.html", "app.js", "i18n.js", "style.css", "logo.svg"];

let running = false;
let done = null;

function startRun() {
  if (running) return;
  running = true;
  done = null;
  setTimeout(() => {
    const d = states.demoDone();
    d.at = new Date().toISOString().replace(/\.\d+Z$/, "Z");
    if (cloudDown) {
      d.results = d.results.map((r) =>
        r.id === "cloud" ? { id: "cloud", group: "kelva", status: "timeout", key: "blocked", values: { host: "cloud.kelva.example" }, ms: 40 } : r
      );
      d.kinds = Object.assign({ cloud: "dropped" }, d.kinds);
      d.cloudUp = false;
    }
    done = d;
    running = false;
  }, 600);
}

function text(res, status, body) {
  res.writeHead(status, { "Content-Type": "text/plain; charset=utf-8" });
  res.end(body + "\n");
}

const server = http.createServer((req, res) => {
  if (req.headers.host !== "127.0.0.1:" + server.address().port) return text(res, 403, "forbidden");
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader(
    "Content-Security-Policy",
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'"
  );
  const url = new URL(req.url, "http://x");
  if (!url.pathname.startsWith(prefix)) return text(res, 404, "404 page not found");
  const rest = url.pathname.slice(prefix.length);
  const command = req.method === "POST" && req.headers["x-kelva-zozure"] === "1";
  if (rest === "api/state") {
    res.writeHead(200, { "Content-Type": "application/json" });
    return res.end(JSON.stringify(states.stateWith({ running, done, total: 17 })));
  }
  if (rest === "api/run") {
    if (!command) return text(res, 403, "forbidden");
    startRun();
    res.writeHead(204);
    return res.end();
  }
  if (rest === "api/send") {
    if (!command) return text(res, 403, "forbidden");
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      let r;
      try {
        r = JSON.parse(body);
      } catch (_) {
        return text(res, 400, "bad request");
      }
      if (!done || !done.cloudUp) return text(res, 409, "no report to send");
      if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(String(r.email || ""))) return text(res, 400, "invalid email");
      const m = String(r.message || "").trim();
      if (m.length < 10 || m.length > 20000) return text(res, 400, "bad message");
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ publicId: "kvl-demo" }));
    });
    return;
  }
  const name = rest === "" ? "index.html" : rest;
  if (!files.includes(name)) return text(res, 404, "404 page not found");
  res.writeHead(200, { "Content-Type": types[path.extname(name)] });
  res.end(fs.readFileSync(path.join(webDir, name)));
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write("http://127.0.0.1:" + server.address().port + prefix + "\n");
  startRun();
});
