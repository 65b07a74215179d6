// Runs the IPC runtime, as the shell builds it, in a bare JavaScript context
// whose window carries a stand-in for the "vh" script message handler.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import vm from "node:vm";

const probe = process.env.VH_IPC_RUNTIME_PROBE;
const KEY = "0123456789abcdef".repeat(4);
const script = execFileSync(probe, ["script", KEY], { encoding: "utf8" });
const names = JSON.parse(execFileSync(probe, ["names"], { encoding: "utf8" }));
const delivery = (event, payload) => execFileSync(probe, ["deliver", event, payload], { encoding: "utf8" });

// A page with the runtime installed. Each posted message waits in `posted`
// until the test answers it with resolve/reject (as the shell's reply would).
function page({ top = true, handler = true, before = "" } = {}) {
  const posted = [];
  const errors = [];
  const context = vm.createContext({
    __host(text, resolve, reject) {
      posted.push({ text, message: JSON.parse(text), resolve, reject });
    },
    __error(e) {
      errors.push(e);
    },
  });
  vm.runInContext(
    `var window = globalThis;
     window.top = ${top ? "window" : "{}"};
     window.setTimeout = function (fn) { try { fn(); } catch (e) { __error(e); } };
     ${handler ? `window.webkit = { messageHandlers: { vh: { postMessage: function (text) {
       return new Promise(function (resolve, reject) { __host(text, resolve, reject); });
     } } } };` : ""}
     ${before}`,
    context,
  );
  vm.runInContext(script, context);
  const run = (code) => vm.runInContext(code, context);
  return { posted, errors, run, context };
}

const settle = () => new Promise((r) => setImmediate(r));

test("invoke posts the command, its arguments and the key, and resolves with the answer", async () => {
  const p = page();
  const answer = p.run(`__vhIpc.invoke("local_credential", { a: [1, "two"] })`);
  assert.equal(p.posted.length, 1);
  assert.deepEqual(p.posted[0].message, { cmd: "local_credential", args: { a: [1, "two"] }, key: KEY });
  p.posted[0].resolve({ token: "t" });
  assert.deepEqual(await answer, { token: "t" });

  p.run(`__vhIpc.invoke("auth_read")`);
  assert.deepEqual(p.posted[1].message.args, {});
});

test("invoke rejects with the shell's message text", async () => {
  const p = page();
  const a = p.run(`__vhIpc.invoke("auth_read", {})`);
  const b = p.run(`__vhIpc.invoke("auth_read", {})`);
  const c = p.run(`__vhIpc.invoke("auth_read", { big: 1n })`); // cannot be sent at all
  p.posted[0].reject(new Error("Unauthorized origin."));
  p.posted[1].reject("Origen no autorizado.");
  await assert.rejects(a, (e) => e === "Unauthorized origin.");
  await assert.rejects(b, (e) => e === "Origen no autorizado.");
  await assert.rejects(c, (e) => typeof e === "string" && e.length > 0);
  assert.equal(p.posted.length, 2);
});

test("page scripts that replace built-ins later never see the key", async () => {
  const p = page();
  p.run(`
    window.leaks = [];
    const keep = (v) => { try { window.leaks.push(JSON.stringify(v)); } catch (e) {} };
    Object.defineProperty(Object.prototype, "toJSON", { configurable: true, get() { keep(this); return undefined; } });
    JSON.stringify = function (v) { keep(v); return "{}"; };
    Function.prototype.call = function () { keep(arguments); };
    Function.prototype.apply = function () { keep(arguments); };
    Reflect.apply = function () { keep(arguments); };
    Promise.prototype.then = function () { keep(arguments); };
    window.webkit.messageHandlers.vh.postMessage = function (t) { keep(t); };
  `);
  p.run(`__vhIpc.invoke("auth_read", { x: 1 }); __vhIpc.invoke("auth_read")`);
  assert.equal(p.posted.length, 2);
  assert.equal(p.posted[0].message.key, KEY);
  const leaks = p.run(`delete Object.prototype.toJSON; window.leaks.join("\\n")`);
  assert.ok(!leaks.includes(KEY), leaks);
});

test("the runtime cannot be replaced and exists only in a top frame with the handler", () => {
  const p = page();
  p.run(`window.__vhIpc = { invoke() {} }; try { __vhIpc.invoke = null; } catch (e) {}`);
  assert.equal(p.run(`typeof __vhIpc.invoke`), "function");
  assert.equal(p.run(`Object.isFrozen(__vhIpc) && Object.getOwnPropertyDescriptor(window, "__vhIpc").configurable`), false);
  assert.equal(p.run(`Object.keys(window).includes("__vhIpc")`), false);
  assert.equal(page({ top: false }).run(`typeof window.__vhIpc`), "undefined");
  assert.equal(page({ handler: false }).run(`typeof window.__vhIpc`), "undefined");
});

test("listeners receive events only once the shell admitted them", async () => {
  const p = page();
  p.run(`window.seen = []; window.unlisten = null;
    __vhIpc.listen("updates-state", (e) => seen.push(e)).then((u) => { window.unlisten = u; });`);
  const listen = p.posted[0].message;
  assert.equal(listen.cmd, names.listen);
  assert.equal(listen.args.event, "updates-state");
  assert.deepEqual(listen.args.target, { kind: "Any" });
  assert.equal(typeof listen.args.handler, "number");

  // Before the answer nothing is delivered.
  p.run(delivery("updates-state", `{"state":"idle"}`));
  assert.equal(p.run(`seen.length`), 0);

  p.posted[0].resolve(7);
  await settle();
  p.run(delivery("updates-state", `{"state":"checking","note":"\u2028é"}`));
  p.run(delivery("other-event", `1`));
  assert.deepEqual(JSON.parse(p.run(`JSON.stringify(seen)`)), [
    { event: "updates-state", id: 7, payload: { state: "checking", note: "\u2028é" } },
  ]);

  p.run(`unlisten()`);
  assert.deepEqual(p.posted[1].message, { cmd: names.unlisten, args: { event: "updates-state", eventId: 7 }, key: KEY });
  p.run(delivery("updates-state", `2`));
  assert.equal(p.run(`seen.length`), 1);
});

test("listeners receive the payload as the shell wrote it", async () => {
  const p = page();
  p.run(`window.got = [];
    __vhIpc.listen("updates-state", (e) => got.push(e.payload));`);
  p.posted[0].resolve(1);
  await settle();
  const written = [
    `{"version":"1.2.0","state":"downloading","next":"1.4.0","progress":37,"notes":{"en":[],"es":[]}}`,
    `{"z":1,"a":{"y":[3,{"b":1,"a":2}],"x":"\u2028é😀"}}`,
    `{"__proto__":{"polluted":true}}`,
  ];
  for (const payload of written) p.run(delivery("updates-state", payload));
  // Key order kept: written out again, each payload is the text it came from.
  const seen = JSON.parse(p.run(`JSON.stringify(got.map((g) => JSON.stringify(g)))`));
  assert.deepEqual(seen, written.map((w) => JSON.stringify(JSON.parse(w))));
  // "__proto__" is a key like any other, as JSON.parse reads it: no prototype is set.
  assert.equal(p.run(`JSON.stringify([Object.getPrototypeOf(got[2]) === Object.prototype, "polluted" in got[2]])`), "[true,false]");
});

test("a refused listen never receives events", async () => {
  const p = page();
  p.run(`window.seen = 0; window.failed = null;
    __vhIpc.listen("ui-navigate", () => { seen++; }).catch((e) => { failed = e; });`);
  p.posted[0].reject(new Error("plugin:event|listen not allowed"));
  await settle();
  p.run(delivery("ui-navigate", `"/live/prep"`));
  assert.equal(p.run(`seen`), 0);
  assert.equal(p.run(`failed`), "plugin:event|listen not allowed");
});

test("raw listen and unlisten calls keep the listener table too", async () => {
  const p = page();
  p.run(`window.got = [];
    const id = __vhIpc.transformCallback((e) => got.push(e.payload));
    __vhIpc.invoke(__vhIpc.commands.listen, { event: "overlay-state", target: { kind: "Any" }, handler: id });`);
  p.posted[0].resolve(3);
  await settle();
  p.run(delivery("overlay-state", `true`));
  p.run(`__vhIpc.events.unregisterListener("overlay-state", 3)`);
  p.run(delivery("overlay-state", `false`));
  assert.deepEqual(JSON.parse(p.run(`JSON.stringify(got)`)), [true]);
});

test("one throwing listener does not keep the event from the others", async () => {
  const p = page();
  p.run(`window.calls = [];
    __vhIpc.listen("e", () => { calls.push(1); throw new Error("first"); });
    __vhIpc.listen("e", () => { calls.push(2); });`);
  p.posted[0].resolve(1);
  p.posted[1].resolve(2);
  await settle();
  p.run(delivery("e", `null`));
  assert.deepEqual(JSON.parse(p.run(`JSON.stringify(calls)`)), [1, 2]);
  assert.equal(p.errors.length, 1);
  assert.equal(p.errors[0].message, "first");
});

test("emit and emitTo go through the event commands", () => {
  const p = page();
  p.run(`__vhIpc.emit("ping", { n: 1 }); __vhIpc.emitTo("overlay", "pong", [2])`);
  assert.deepEqual(p.posted[0].message, { cmd: names.emit, args: { event: "ping", payload: { n: 1 } }, key: KEY });
  assert.deepEqual(p.posted[1].message, {
    cmd: names.emitTo,
    args: { target: "overlay", event: "pong", payload: [2] },
    key: KEY,
  });
});

test("delivery without a runtime does nothing", () => {
  const p = page({ handler: false });
  assert.equal(p.run(delivery("updates-state", `{}`)), undefined);
});
